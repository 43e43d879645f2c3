#include "core/DecodeQueue.h"

#include <algorithm>

#include "platform/Timing.h"
#include "platform/WorkerPool.h"

namespace core {
namespace {

// Frames one drain task hands over before it lets other channels' queues run.
constexpr int kFramesPerTurn = 4;
// Spare buffers kept beyond the waiting frames.
constexpr size_t kSpareBuffers = 4;

// Reads the Exp-Golomb numbers of an H.264 slice header, skipping the
// emulation-prevention bytes (00 00 03); bounded by the data.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : _data(data) {}

  bool bit(unsigned& out) {
    if (_bit == 0) {
      if (_pos >= _data.size()) return false;
      if (_zeros >= 2 && _data[_pos] == 3) {
        ++_pos;
        _zeros = 0;
        if (_pos >= _data.size()) return false;
      }
      _byte = _data[_pos++];
      _zeros = _byte == 0 ? _zeros + 1 : 0;
      _bit = 8;
    }
    --_bit;
    out = (_byte >> _bit) & 1u;
    return true;
  }

  bool unsignedGolomb(uint32_t& out) {
    int leadingZeros = 0;
    unsigned b = 0;
    while (true) {
      if (!bit(b)) return false;
      if (b) break;
      if (++leadingZeros > 31) return false;
    }
    uint32_t rest = 0;
    for (int i = 0; i < leadingZeros; ++i) {
      if (!bit(b)) return false;
      rest = (rest << 1) | b;
    }
    out = (leadingZeros == 0 ? 0u : ((1u << leadingZeros) - 1u)) + rest;
    return true;
  }

 private:
  std::span<const uint8_t> _data;
  size_t _pos = 0;
  int _zeros = 0;
  uint8_t _byte = 0;
  int _bit = 0;
};

bool h264StartsGroup(std::span<const uint8_t> data) {
  for (size_t p = 0; p + 3 < data.size(); ++p) {
    if (data[p] != 0 || data[p + 1] != 0 || data[p + 2] != 1) continue;
    const int type = data[p + 3] & 0x1F;
    switch (type) {
      case 5:  // a slice of an IDR picture
      case 7:  // a sequence parameter set: a group starts here
        return true;
      case 1:
      case 2: {
        // The first slice decides: first_mb_in_slice, then slice_type.
        BitReader reader(data.subspan(p + 4));
        uint32_t firstMb = 0, sliceType = 0;
        if (!reader.unsignedGolomb(firstMb) || !reader.unsignedGolomb(sliceType)) return false;
        return sliceType % 5 == 2 || sliceType % 5 == 4;  // I or SI
      }
      default:
        break;
    }
    p += 2;
  }
  return false;
}

bool mpeg4StartsGroup(std::span<const uint8_t> data) {
  for (size_t p = 0; p + 4 < data.size(); ++p)
    if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1 && data[p + 3] == 0xB6)
      return (data[p + 4] >> 6) == 0;  // the first picture is intra-coded
  return false;
}

}  // namespace

std::shared_ptr<DecodeQueue> DecodeQueue::make(Handler handler) {
  return std::shared_ptr<DecodeQueue>(new DecodeQueue(std::move(handler)));
}

DecodeQueue::DecodeQueue(Handler handler)
    : _handler(std::move(handler)),
      _maxWaiting(static_cast<size_t>(
          std::max(1, platform::Timing::current()->count("decode.maxQueuedFrames", kMaxQueuedFrames)))),
      _maxAge(platform::Timing::current()->delay("decode.maxQueuedAge", kMaxQueuedAge)) {}

bool DecodeQueue::startsGroup(VideoCodecKind kind, std::span<const uint8_t> data) {
  switch (kind) {
    case VideoCodecKind::H264:
      return h264StartsGroup(data);
    case VideoCodecKind::Mpeg4:
      return mpeg4StartsGroup(data);
    case VideoCodecKind::Mjpeg:
      break;
  }
  return true;
}

void DecodeQueue::push(std::span<const uint8_t> data, VideoCodecKind kind, int32_t road, int32_t codec,
                       uint64_t stamp) {
  const platform::TimePoint arrival = platform::now();
  bool post = false;
  {
    std::lock_guard lock(_mutex);
    if (_closed) return;
    ++_counters.received;
    const bool full = _waiting.size() >= _maxWaiting;
    const bool stale = !_waiting.empty() && arrival - _waiting.front().queued > _maxAge;
    // The key test reads the frame only while it matters.
    const bool mustCheck = _skipping || full || stale;
    const bool starts = mustCheck && startsGroup(kind, data);
    if (full || stale) {
      // The decoder has fallen behind: the newest pictures win.
      if (stale) ++_counters.agedOut;
      _counters.dropped += _waiting.size();
      for (auto& frame : _waiting) recycle(std::move(frame.bytes));
      _waiting.clear();
      _skipping = true;
    }
    if (_skipping) {
      if (!starts) {
        ++_counters.dropped;
        return;
      }
      _skipping = false;
    }
    QueuedFrame frame;
    if (!_spare.empty()) {
      frame.bytes = std::move(_spare.back());
      _spare.pop_back();
    }
    if (!frame.bytes.assign(data)) {
      // Out of memory: as a dropped frame, and the next picture must start a group.
      ++_counters.dropped;
      _skipping = true;
      return;
    }
    frame.road = road;
    frame.codec = codec;
    frame.stamp = stamp;
    frame.queued = arrival;
    _waiting.push_back(std::move(frame));
    _counters.mostWaiting = std::max(_counters.mostWaiting, _waiting.size());
    if (!_scheduled) _scheduled = post = true;
  }
  if (post) platform::WorkerPool::decoding().post([self = shared_from_this()] { self->drain(); });
}

void DecodeQueue::drain() {
  for (int n = 0; n < kFramesPerTurn; ++n) {
    QueuedFrame frame;
    {
      std::lock_guard lock(_mutex);
      if (_closed || _waiting.empty()) {
        _scheduled = false;
        return;
      }
      frame = std::move(_waiting.front());
      _waiting.pop_front();
      _running = true;
      _runningThread = std::this_thread::get_id();
    }
    _handler(frame);
    {
      std::lock_guard lock(_mutex);
      _running = false;
      _runningThread = {};
      ++_counters.handled;
      recycle(std::move(frame.bytes));
    }
    _handlerDone.notify_all();
  }
  {
    std::lock_guard lock(_mutex);
    if (_closed || _waiting.empty()) {
      _scheduled = false;
      return;
    }
  }
  // More frames wait: queue behind the other channels' work.
  platform::WorkerPool::decoding().post([self = shared_from_this()] { self->drain(); });
}

void DecodeQueue::recycle(EncodedBytes&& bytes) {
  if (_spare.size() >= kSpareBuffers) return;
  // A buffer a decoder still holds is let go, never written again.
  bytes.clear();
  if (bytes.buffer()) _spare.push_back(std::move(bytes));
}

void DecodeQueue::close() {
  std::unique_lock lock(_mutex);
  if (!_closed) {
    _closed = true;
    _counters.dropped += _waiting.size();
    _waiting.clear();
    _spare.clear();
    _skipping = false;
  }
  if (_running && _runningThread == std::this_thread::get_id()) return;
  _handlerDone.wait(lock, [this] { return !_running; });
}

DecodeQueue::Counters DecodeQueue::counters() const {
  std::lock_guard lock(_mutex);
  Counters counters = _counters;
  counters.waiting = _waiting.size();
  return counters;
}

bool DecodeQueue::idle() const {
  std::lock_guard lock(_mutex);
  return _counters.received == _counters.dropped + _counters.handled;
}

}  // namespace core
