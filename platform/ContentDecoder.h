#pragma once
// Undoes the content coding of a reply body ("gzip" or "deflate") as its bytes
// arrive, so a reply a server compressed on request reads like any other.
// "deflate" is taken with or without the zlib wrapper, as servers disagree.
//
// Bounds: the decoded body stops at `kMaxDecoded` (64 MiB): a reply that
// inflates past it fails, like a corrupt one, without holding more.
//
// Threads: an object is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ContentDecoder {
 public:
  static constexpr size_t kMaxDecoded = 64u << 20;

  enum class Coding { Gzip, Deflate };

  // The coding of a Content-Encoding value the decoder undoes; none for
  // "identity", an empty value or a coding it does not know.
  static std::optional<Coding> codingOf(std::string_view contentEncoding);
  // Whether an Accept-Encoding value of a request asks for `coding`.
  static bool accepts(std::string_view acceptEncoding, Coding coding);

  explicit ContentDecoder(Coding coding);
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Decodes the next bytes of the body; false once the body is corrupt or
  // too large (see `error`). Decoded bytes are appended to `out`.
  bool feed(std::span<const uint8_t> bytes, std::vector<uint8_t>& out);
  // Whether the coded stream has reached its end.
  bool finished() const { return _finished; }
  const std::string& error() const { return _error; }

 private:
  bool restartRawDeflate();

  struct Stream;
  std::unique_ptr<Stream> _stream;
  Coding _coding;
  bool _finished = false;
  bool _started = false;  // bytes have been decoded (a raw restart is no longer possible)
  size_t _decoded = 0;
  std::string _error;
  std::vector<uint8_t> _firstBytes;  // kept until decoding starts, for the raw restart
};

}  // namespace platform
