#pragma once
// The FFmpeg decoder behind `AVCodecAdapter` and `VideoDecoder`: one encoded
// picture in, one decoded picture out, with the key-picture tests, lazy mode
// and the large-picture flag.
//
// Pictures: `decodeFrame` answers the decoded picture itself (the decoder's
// planes, held by reference), which its owner converts at the size it shows it
// (core/DecodedFrame). `decode` converts it at full size at once, over an RGBA
// buffer that is reused for a later picture only once no picture made over it
// remains, so a picture handed to another thread never changes under it.
//
// Encoded bytes: given the reference-counted buffer that holds them,
// `decodeFrame` hands FFmpeg a reference to it instead of having it copy them
// (the buffer must have AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes after them).
//
// Threads: `decode` and `destroy` may be called from any thread; they are
// serialised by the decoder's own lock. `setLazyMode` and `needReInitial` never
// wait for a decoding in progress. Pictures may be kept and dropped on any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "core/CodecTypes.h"
#include "core/DecodedFrame.h"
#include "platform/Image.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace core {

class PictureDecoder {
 public:
  explicit PictureDecoder(VideoCodecKind kind);
  ~PictureDecoder();
  PictureDecoder(const PictureDecoder&) = delete;
  PictureDecoder& operator=(const PictureDecoder&) = delete;

  // One encoded picture; none when it is skipped, cannot be decoded, or the
  // decoder needs to be replaced.
  platform::ImageRef decode(std::span<const uint8_t> data);
  // The same without the conversion. `owner`, when given, is the buffer that
  // holds `data`.
  std::shared_ptr<const DecodedFrame> decodeFrame(std::span<const uint8_t> data,
                                                  AVBufferRef* owner = nullptr);

  bool needReInitial() const { return _needReInitial.load(); }
  void setLazyMode(bool lazy) { _lazyMode.store(lazy); }
  bool lazyMode() const { return _lazyMode.load(); }
  bool largePicture() const { return _largePicture.load(); }
  VideoCodecKind kind() const { return _kind; }

  // Releases the FFmpeg state; later `decode` calls answer none. Pictures handed
  // out stay valid.
  void destroy();

  // Whether an encoded picture starts a group of pictures, by codec kind; reads
  // at most the first 200 bytes.
  static bool isKeyPicture(VideoCodecKind kind, std::span<const uint8_t> data);

 private:
  std::shared_ptr<const DecodedFrame> decodeGuarded(std::span<const uint8_t> data, AVBufferRef* owner);
  std::shared_ptr<const DecodedFrame> decodeLocked(std::span<const uint8_t> data, AVBufferRef* owner);
  std::shared_ptr<const DecodedFrame> takePictureLocked();
  void releaseLocked();

  const VideoCodecKind _kind;
  std::mutex _mutex;
  AVCodecContext* _context = nullptr;
  AVPacket* _packet = nullptr;
  AVFrame* _frame = nullptr;
  AVFrame* _received = nullptr;
  std::unique_ptr<FrameConverter> _converter;  // for `decode`
  int _lastWidth = 0;
  int _lastHeight = 0;
  bool _lazyApplied = false;
  bool _waitForKey = false;
  bool _destroyed = false;
  std::atomic<bool> _lazyMode{false};
  std::atomic<bool> _largePicture{false};
  std::atomic<bool> _needReInitial{false};
};

}  // namespace core
