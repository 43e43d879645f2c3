#pragma once
// Reply parsers of the connections that write their HTTP/1.0 requests by hand
// on a socket. Such a connection appends every received byte to one growing
// buffer and offers that buffer to the command at the front of its queue, which
// recognises and consumes from the front what it understands. The work is
// linear in the bytes received: consuming moves an offset (`ByteBuffer`), and a
// search for the end of a head resumes where the last one stopped.
//
// `PlaybackCommand` recognises one HTTP response head: the bytes up to and
// including the first blank line ("\r\n\r\n"), provided that blank line comes
// after the first "HTTP" (bytes before "HTTP" go with the head). Its header
// fields are kept in `HTTP_RESPONSE_HEADERS`.
//
// Header text: split at "\r\n"; a line with exactly one ":" gives a field (name
// and value trimmed of white space); other lines (the status line, a boundary,
// a value holding a clock time) are skipped; a later field of the same name
// wins; names are compared exactly. Text that is not ASCII gives no fields.
//
// Incomplete input is never an error: the step waits, the buffer unchanged, for
// more bytes. Bounds: a head that has not ended within `kMaxReplyHead` (1 MiB)
// buffered bytes, or ends beyond it, fails the command (`error()` is set and
// every later step does nothing); the connection then ends as a failure.
//
// Threads: a command and its buffer belong to one connection and are used on
// the thread that delivers that connection's data (the main thread); no locks.
// Delegate calls are made on that thread, from inside `checkResponse`.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cameras/parsers/ByteBuffer.h"

namespace cameras {

// Header name to value text.
using HeaderMap = std::map<std::string, std::string>;

// One part's data and header fields.
class DataParam {
 public:
  DataParam() = default;
  DataParam(std::vector<uint8_t> data, HeaderMap headers)
      : _data(std::move(data)), _headers(std::move(headers)) {}

  const std::vector<uint8_t>& data() const { return _data; }
  void setData(std::vector<uint8_t> data) { _data = std::move(data); }
  const HeaderMap& headers() const { return _headers; }
  void setHeaders(HeaderMap headers) { _headers = std::move(headers); }

 private:
  std::vector<uint8_t> _data;
  HeaderMap _headers;
};

// Receives the parts a command recognises. Every callback is optional. For
// each part the data comes first, then its length with the header fields.
class PlaybackCommandDelegate {
 public:
  virtual ~PlaybackCommandDelegate() = default;
  virtual void onReceiveData(std::span<const uint8_t> data) { (void)data; }
  virtual void onResponse(int64_t length, const HeaderMap& headers) { (void)length, (void)headers; }
  // For the connections' own use; the parsers never call it.
  virtual void onError(const std::string& error) { (void)error; }
};

class PlaybackCommand {
 public:
  // The longest response head.
  static constexpr size_t kMaxReplyHead = 1u << 20;

  PlaybackCommand();
  PlaybackCommand(std::string host, std::string command);
  virtual ~PlaybackCommand() = default;
  PlaybackCommand(const PlaybackCommand&) = delete;
  PlaybackCommand& operator=(const PlaybackCommand&) = delete;

  // One parse step over the connection's buffer, removing what it recognises
  // from the front. Here: true when the response head was found and removed.
  virtual bool checkResponse(ByteBuffer& buffer);

  // Hands one part to the delegate: its data, then `onResponse` with the data's
  // length and the part's header fields.
  void onReceiveData(const DataParam& param);
  void onResponse(int64_t length, const HeaderMap& headers);

  // Header text to fields (see above).
  static HeaderMap fnParseHeader(std::string_view text);
  // The text without leading and trailing white space and line ends.
  static std::string fnTrimString(std::string_view text);

  // The delegate is not owned: the connection that owns the command sets itself
  // and outlives it (or clears it first).
  PlaybackCommandDelegate* delegate() const { return _delegate; }
  void setDelegate(PlaybackCommandDelegate* delegate) { _delegate = delegate; }
  const std::string& command() const { return _command; }
  void setCommand(std::string command) { _command = std::move(command); }
  const std::string& host() const { return _host; }
  void setHost(std::string host) { _host = std::move(host); }

  const HeaderMap& responseHeaders() const { return HTTP_RESPONSE_HEADERS; }
  // Why the command failed (a bound of the input was broken); none while it is well.
  const std::optional<std::string>& error() const { return _error; }

  // Helpers shared by the parsers.
  // The position of the first occurrence of `pattern` in `bytes` at or after
  // `from`, or none.
  static std::optional<size_t> find(std::span<const uint8_t> bytes, std::span<const uint8_t> pattern,
                                    size_t from = 0);

  // The first occurrence of a pattern in a buffer that grows between looks:
  // each look searches only what arrived since the last one (a pattern cut by
  // a read is still found). The front of the buffer must not move while a
  // search is under way; `reset` starts afresh after consuming.
  class Search {
   public:
    std::optional<size_t> find(std::span<const uint8_t> bytes, std::span<const uint8_t> pattern);
    void reset() {
      _found.reset();
      _scanned = 0;
    }

   private:
    std::optional<size_t> _found;
    size_t _scanned = 0;
  };
  // Bytes as ASCII text; none when any byte lies outside ASCII.
  static std::optional<std::string> asciiText(std::span<const uint8_t> bytes);
  // The leading integer of a text, as the platform reads one: leading white
  // space, an optional sign, digits (saturating); 0 when there are none.
  static int64_t integerValue(std::string_view text);

 protected:
  // The response-head step; true when a head was removed.
  bool parseResponseHead(ByteBuffer& buffer);
  void fail(std::string why) {
    if (!_error) _error = std::move(why);
  }

  const std::vector<uint8_t> HTTP_RESPONSE_KEY;
  const std::vector<uint8_t> HTTP_RESPONSE_HEADER_END;
  const std::vector<uint8_t> HTTP_RESPONSE_MULTIPART_END;
  HeaderMap HTTP_RESPONSE_HEADERS;

 private:
  // Where the head search stands: a head dribbled in is searched once over.
  Search _keySearch;
  Search _headEndSearch;
  PlaybackCommandDelegate* _delegate = nullptr;
  std::string _command;
  std::string _host;
  std::optional<std::string> _error;
};

}  // namespace cameras
