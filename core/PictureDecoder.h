#pragma once
// The FFmpeg decoder behind `AVCodecAdapter` and `VideoDecoder`: one encoded
// picture in, one RGBA picture out, with the key-picture tests, lazy mode and
// the large-picture flag.
//
// Pictures: each picture is made over an RGBA buffer without copying, and a
// buffer is reused for a later picture only once no picture made over it
// remains, so a picture handed to another thread never changes under it. A
// decoder whose pictures are dropped before the next one keeps using one buffer.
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
#include "platform/Image.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace core {

class RgbaBufferPool;

class PictureDecoder {
 public:
  explicit PictureDecoder(VideoCodecKind kind);
  ~PictureDecoder();
  PictureDecoder(const PictureDecoder&) = delete;
  PictureDecoder& operator=(const PictureDecoder&) = delete;

  // One encoded picture; none when it is skipped, cannot be decoded, or the
  // decoder needs to be replaced.
  platform::ImageRef decode(std::span<const uint8_t> data);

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
  platform::ImageRef decodeLocked(std::span<const uint8_t> data);
  platform::ImageRef convertLocked();
  void releaseLocked();

  const VideoCodecKind _kind;
  std::mutex _mutex;
  AVCodecContext* _context = nullptr;
  AVPacket* _packet = nullptr;
  AVFrame* _frame = nullptr;
  AVFrame* _received = nullptr;
  SwsContext* _scaler = nullptr;
  std::shared_ptr<RgbaBufferPool> _rgba;  // the buffers of this decoder's pictures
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
