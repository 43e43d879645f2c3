#pragma once
// The reply cutter of `MyHttpClient`, apart from any socket so that it can be
// tested and fuzzed on its own: it takes the bytes of each exact-length read,
// answers which read comes next, and hands out every complete picture.
//
// The camera's reply is a multipart stream, but the boundary is never looked at:
// after the reply head (its status line must name 200), every part head is found
// by its closing empty line and the part's bytes are counted by its
// "content-length".
//
// Reads, by tag:
// - 0 (reply head): 4096 bytes at a time until the head's empty line has arrived.
// - 1 (parts): 1024 bytes at a time; each complete part in the buffer is handed
//   out in order.
// - 2 (rest of a part): exactly the bytes still missing from the part begun in
//   the buffer; then the part is handed out whole.
//
// Bounds: a reply head that has not ended within `kMaxReplyHead` (1 MiB) is an
// error ("Unknown Error!", stop without reconnecting). A part head that has not
// ended within `kMaxPartHead` (64 KiB), a part head longer than that, and a part
// whose "content-length" is missing, zero, negative, not a number or above
// `kMaxPart` (16 MiB) end the connection as a failure. So the buffer never holds
// more than the largest read plus one part, and every step either consumes bytes
// or ends.
//
// Threads: an object is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cameras {

class MyHttpClientParser {
 public:
  static constexpr size_t kHeadReadLength = 4096;
  static constexpr size_t kPartReadLength = 1024;
  static constexpr size_t kMaxReplyHead = 1u << 20;
  static constexpr size_t kMaxPartHead = 64u << 10;
  static constexpr size_t kMaxPart = 16u << 20;
  static constexpr size_t kReservedBuffer = 1u << 20;

  // Read tags.
  static constexpr long kTagHead = 0;
  static constexpr long kTagPart = 1;
  static constexpr long kTagRest = 2;

  enum class Result {
    Read,         // read `length` bytes exactly, with `tag`
    Refused,      // the status line names a status other than 200
    HeadTooLong,  // no end of the reply head within kMaxReplyHead
    BadPart,      // a part breaks the bounds above (`why` says how)
    Stopped,      // the picture sink asked to stop
  };
  struct Step {
    Result result = Result::Read;
    size_t length = 0;
    long tag = kTagHead;
    std::string why;
  };

  // Receives each complete picture; the bytes are valid only during the call.
  // Answers false to stop cutting (the client was stopped meanwhile).
  using PictureSink = std::function<bool(std::span<const uint8_t>)>;

  MyHttpClientParser();

  // The request has been written: empties the buffer and asks for the head.
  Step start();
  // The read with `tag` delivered `bytes`.
  Step didRead(std::span<const uint8_t> bytes, long tag, const PictureSink& sink);

  size_t buffered() const { return _imgBuffer.size(); }

  // --- header helpers -------------------------------------------------------
  // The position just after the first match of `pattern` in `data`, or 0. Data
  // shorter than the pattern gives 0. The search starts at byte 4 when the data
  // begins with "\r\n\r\n", at byte 2 when it begins with "\r\n" only, else at
  // 0; after a mismatch it goes on with the next byte and the pattern's start
  // (the mismatched byte is not tried again as a first byte).
  static size_t findPos(std::span<const uint8_t> pattern, std::span<const uint8_t> data);
  // `findPos` with "\r\n\r\n": the end of the reply head.
  static size_t findHeaderLength(std::span<const uint8_t> data);
  // The same, for the head of a part.
  static size_t findHeaderOfImageLength(std::span<const uint8_t> data);
  // The header lines of a head as UTF-8 text, split at "\r\n": a line that
  // splits at ":" into exactly two tokens gives key (lower case) and value (as
  // written, the blank after the colon included); other lines are skipped, a
  // later key replaces an earlier one. A head that is not valid UTF-8 gives none.
  static std::map<std::string, std::string> getHeaders(std::span<const uint8_t> head);
  // The first line, "\r\n" included, split at " ": its three tokens when there
  // are exactly three and the line holds "HTTP/1." (any letter case); none
  // otherwise (a reason phrase with a blank in it gives none).
  static std::optional<std::vector<std::string>> getStatusLine(std::span<const uint8_t> head);
  // The integer value of "content-length" (leading blanks, a sign, digits; what
  // follows is ignored), 0 when absent or not a number; read in 64 bits.
  static int64_t getContentLength(const std::map<std::string, std::string>& headers);
  // The value of "content-type"; none when absent.
  static std::optional<std::string> getContentType(const std::map<std::string, std::string>& headers);
  // The leading integer of a text, as above.
  static int64_t integerValue(const std::string& text);

 private:
  Step read(size_t length, long tag) const { return Step{Result::Read, length, tag, {}}; }
  Step fail(Result result, std::string why) const { return Step{result, 0, 0, std::move(why)}; }
  Step cutParts(const PictureSink& sink);
  void dropFront(size_t count);
  // `findHeaderLength` of the growing reply head, going on from where the last
  // search stopped (the head only grows, so the answer is the same as a search
  // from the start, without scanning the same bytes again).
  size_t findReplyHeadEnd();

  std::vector<uint8_t> _imgBuffer;
  size_t _headScanned = 0;  // bytes of the reply head already searched (0: none)
  size_t _headMatched = 0;  // pattern bytes matched at that point
};

}  // namespace cameras
