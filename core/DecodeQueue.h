#pragma once
// The serial decode queue of one channel: the frame path copies each encoded
// frame into a pooled, reference-counted buffer (which the decoder then takes
// by reference, core/EncodedBytes) and returns at once; the frames are handed to the
// channel's handler one at a time, in order, on a thread of the decoding pool
// (platform::WorkerPool::decoding), so many channels decode in parallel while
// the thread that reads the sockets never decodes.
//
// Bounded latency: at most `decode.maxQueuedFrames` frames wait (Timing count,
// 12 in production: about half a second of video at 25 pictures per second).
// A frame that arrives while that many wait drops them all, and the queue then
// skips arriving frames until one starts a group of pictures (a key frame), so
// the decoder never gets a picture whose reference was dropped. The same holds
// when a frame arrives while the oldest waiting frame has waited longer than
// `decode.maxQueuedAge` (Timing delay, 500 ms in production, measured on the
// Timing clock): a channel starved of decoding time drops a backlog that is
// still short but already stale. Every frame is counted as received, then
// either dropped or handled.
//
// Threads: `push`, `close` and `counters` may be called from any thread. The
// handler runs on a decoding-pool thread, never two at once for one queue.
// After `close` returns no handler runs any more (when `close` is called from
// inside the handler, the running call is the last).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/CodecTypes.h"
#include "core/EncodedBytes.h"
#include "platform/Timing.h"

namespace core {

// A frame waiting for its decoder; `road` and `codec` are the owner's own words
// for which decoder takes it, and `stamp` anything the owner wants back with it.
// A decoder may take a reference to `bytes.buffer()` instead of copying them.
struct QueuedFrame {
  EncodedBytes bytes;
  int32_t road = 0;
  int32_t codec = 0;
  uint64_t stamp = 0;
  platform::TimePoint queued;  // when it was pushed
};

class DecodeQueue : public std::enable_shared_from_this<DecodeQueue> {
 public:
  using Handler = std::function<void(const QueuedFrame&)>;

  static constexpr int kMaxQueuedFrames = 12;
  static constexpr platform::Duration kMaxQueuedAge{0.5};

  struct Counters {
    uint64_t received = 0;   // frames pushed while open
    uint64_t dropped = 0;    // dropped waiting, skipped on arrival, or discarded by `close`
    uint64_t handled = 0;    // handed to the handler (and returned)
    size_t waiting = 0;      // queued now, not yet started
    size_t mostWaiting = 0;  // the most that ever waited at once
    uint64_t agedOut = 0;    // times the waiting frames were dropped for their age
  };

  static std::shared_ptr<DecodeQueue> make(Handler handler);

  // Queues a copy of `data`; `kind` tells which frames start a group.
  void push(std::span<const uint8_t> data, VideoCodecKind kind, int32_t road, int32_t codec, uint64_t stamp);
  // Discards the waiting frames and waits for a handler call in progress
  // (unless called from it); later pushes are dropped without counting.
  void close();
  Counters counters() const;
  // Whether every frame received so far has been dropped or handled.
  bool idle() const;

  // Whether an encoded frame starts a group of pictures (the decoder needs no
  // earlier picture for it): a JPEG always; an H.264 frame with an IDR slice, a
  // sequence parameter set or an intra-coded slice; an MPEG-4 frame whose first
  // picture is intra-coded.
  static bool startsGroup(VideoCodecKind kind, std::span<const uint8_t> data);

 private:
  explicit DecodeQueue(Handler handler);
  void drain();
  void recycle(EncodedBytes&& bytes);

  const Handler _handler;
  const size_t _maxWaiting;
  const platform::Duration _maxAge;
  mutable std::mutex _mutex;
  std::condition_variable _handlerDone;
  std::deque<QueuedFrame> _waiting;
  std::vector<EncodedBytes> _spare;  // buffers of earlier frames, reused
  bool _scheduled = false;           // a drain task is posted or running
  bool _running = false;             // the handler is being called
  std::thread::id _runningThread;
  bool _skipping = false;  // dropping arriving frames until a group starts
  bool _closed = false;
  Counters _counters;
};

}  // namespace core
