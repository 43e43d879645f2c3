/*
 * Undoes gzip and deflate content coding with zlib's inflate, one piece of body at a time.
 * `codingOf` and `accepts` read header values, the constructor opens a zlib stream with the window
 * bits for the coding, and `feed` pushes each piece through inflate, appending output to the
 * caller's vector. For deflate, the input is kept in `_firstBytes` until the first output appears,
 * so a stream without the zlib wrapper can be restarted once as raw deflate and replayed. Errors
 * stick: once `_error` is set, every later `feed` returns false at once.
 */
#include "platform/ContentDecoder.h"

#include <zlib.h>

#include <cstring>

#include "platform/HttpResponse.h"

namespace platform {
namespace {

// Each inflate call gets this much room (65,536 bytes) at the end of `out`; the vector is then
// shrunk back to what was produced.
constexpr size_t kOutChunk = 64u << 10;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

struct ContentDecoder::Stream {
  z_stream z{};
  bool open = false;
  ~Stream() {
    if (open) inflateEnd(&z);
  }
  // Ends any open stream before starting again so a restart releases zlib's state; `open` records
  // success so the destructor ends only a stream that began.
  bool begin(int windowBits) {
    if (open) inflateEnd(&z);
    std::memset(&z, 0, sizeof z);
    open = inflateInit2(&z, windowBits) == Z_OK;
    return open;
  }
};

std::optional<ContentDecoder::Coding> ContentDecoder::codingOf(std::string_view contentEncoding) {
  const std::string_view value = trim(contentEncoding);
  if (equalsIgnoringCase(value, "gzip") || equalsIgnoringCase(value, "x-gzip")) return Coding::Gzip;
  if (equalsIgnoringCase(value, "deflate")) return Coding::Deflate;
  return std::nullopt;
}

bool ContentDecoder::accepts(std::string_view acceptEncoding, Coding coding) {
  size_t start = 0;
  // "gzip;q=0.5, deflate" splits at commas into "gzip;q=0.5" and " deflate"; each loses its
  // parameters after ';' and its spaces, so both Gzip and Deflate are found.
  while (start <= acceptEncoding.size()) {
    const size_t comma = acceptEncoding.find(',', start);
    std::string_view item = acceptEncoding.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    item = trim(item.substr(0, item.find(';')));
    if (auto named = codingOf(item); named && *named == coding) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

ContentDecoder::ContentDecoder(Coding coding) : _stream(std::make_unique<Stream>()), _coding(coding) {
  // 16 + 15: a gzip wrapper; 15: the zlib wrapper (a raw stream is tried if it fails).
  if (!_stream->begin(coding == Coding::Gzip ? 16 + MAX_WBITS : MAX_WBITS)) _error = "cannot decode raw data";
}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::restartRawDeflate() {
  // Negative window bits make zlib read a bare deflate stream with no header; setting `_started`
  // rules out a second restart.
  if (!_stream->begin(-MAX_WBITS)) return false;
  _coding = Coding::Deflate;
  _started = true;  // only one restart
  return true;
}

bool ContentDecoder::feed(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  if (!_error.empty()) return false;
  if (_finished || bytes.empty()) return true;
  // Only a deflate body may need replaying, and only until output starts, so only then are the
  // bytes copied.
  if (!_started && _coding == Coding::Deflate)
    _firstBytes.insert(_firstBytes.end(), bytes.begin(), bytes.end());
  z_stream& z = _stream->z;
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  while (z.avail_in > 0 && !_finished) {
    const size_t before = out.size();
    out.resize(before + kOutChunk);
    z.next_out = out.data() + before;
    z.avail_out = static_cast<uInt>(kOutChunk);
    const int result = inflate(&z, Z_NO_FLUSH);
    const size_t produced = kOutChunk - z.avail_out;
    out.resize(before + produced);
    // Counts every decoded byte across calls, for the `kMaxDecoded` check.
    _decoded += produced;
    if (produced > 0) {
      _started = true;
      _firstBytes.clear();
    }
    // A zlib header check fails with Z_DATA_ERROR before any output; the kept bytes, which include
    // this piece, are moved out and fed again through the raw stream, and that call copies nothing
    // since `_started` is now true.
    if (result == Z_DATA_ERROR && !_started && _coding == Coding::Deflate) {
      // No zlib wrapper: the bytes are a raw deflate stream.
      std::vector<uint8_t> again = std::move(_firstBytes);
      if (!restartRawDeflate()) break;
      return feed(again, out);
    }
    if (result == Z_STREAM_END) {
      _finished = true;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      _error = "cannot decode raw data";
      return false;
    } else if (result == Z_BUF_ERROR && produced == 0) {
      break;  // needs more input
    }
    // Checked after each chunk, so output can pass the limit by at most one chunk before the
    // failure.
    if (_decoded > kMaxDecoded) {
      _error = "resource exceeds maximum size";
      return false;
    }
  }
  if (!_error.empty()) return false;
  return true;
}

}  // namespace platform
