// A channel's decode queue under load: frames come faster than the channel can
// decode them. The queue stays within its bound, drops what waits, skips to the
// next key frame and shows only whole pictures afterwards; every frame is
// either decoded or counted as dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/AVCodecAdapter.h"
#include "core/Channel.h"
#include "core/Create.h"
#include "core/DecodeQueue.h"
#include "core/StreamHandler.h"
#include "recorders/RecorderDrivers.h"
#include "recorders/ryx/ZorvelRecorders.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/Decoding.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FixtureEncoder.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr int kGroup = 10;
constexpr int kFrames = 60;

std::vector<EncodedFrame> markedFrames(FixtureCodec codec, int width = 320, int height = 240) {
  FixtureOptions options;
  options.codec = codec;
  options.width = width;
  options.height = height;
  options.frameCount = kFrames;
  options.gopLength = kGroup;
  options.dropSei = true;
  options.alternateGroups = true;
  options.markFrames = true;
  return encodeFixture(options);
}

// What a viewer saw of one picture: the number it carries and whether its
// colours are those of its own group of pictures.
struct Seen {
  int mark = -1;
  bool whole = false;
};

Seen inspect(const platform::ImageRef& picture, int group) {
  Seen seen;
  if (!picture) return seen;
  seen.mark = frameMarkOf(picture->pixels(), picture->bytesPerRow(), picture->width(), picture->height());
  if (seen.mark < 0) return seen;
  const auto colourAt = ((seen.mark / group) % 2) ? thumbnailColourAt : fixtureColourAt;
  seen.whole = true;
  for (const auto& p : fixtureCheckPoints(picture->width(), picture->height())) {
    const auto c = picture->pixel(p.x, p.y);
    if (!closeTo({c.r, c.g, c.b}, colourAt(p.x, p.y, picture->width(), picture->height())))
      seen.whole = false;
  }
  return seen;
}

// Records every picture it is shown; can hold the decoding thread inside its
// callback until released.
class HoldingViewer : public core::ChannelDelegate {
 public:
  explicit HoldingViewer(std::chrono::milliseconds pause = {}) : _pause(pause) {}

  void didUpdateFrameOfChannel(const std::shared_ptr<core::Channel>& channel) override {
    const Seen seen = inspect(channel->currentFrame(), kGroup);
    // A slow view slows its channel's decoding down.
    if (_pause.count() > 0) std::this_thread::sleep_for(_pause);
    std::unique_lock lock(_mutex);
    _seen.push_back(seen);
    _inside = true;
    _changed.notify_all();
    _changed.wait(lock, [this] { return !_holding; });
    _inside = false;
  }

  void hold() {
    std::lock_guard lock(_mutex);
    _holding = true;
  }
  void release() {
    {
      std::lock_guard lock(_mutex);
      _holding = false;
    }
    _changed.notify_all();
  }
  bool waitUntilHeld() {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, 20s, [this] { return _inside; });
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(_mutex);
    return _seen;
  }

 private:
  const std::chrono::milliseconds _pause;
  mutable std::mutex _mutex;
  std::condition_variable _changed;
  bool _holding = false;
  bool _inside = false;
  std::vector<Seen> _seen;
};

class PlainSource : public core::StreamSource {};

class SourceChannel : public core::Channel {
 protected:
  std::shared_ptr<core::StreamSource> _OverrideToCreateSecondaryVideoSoure() override {
    return std::make_shared<PlainSource>();
  }
};

// One way frames reach a channel's frame path.
struct Road {
  std::string name;
  FixtureCodec codec;
  std::function<std::shared_ptr<core::Channel>()> make;
  std::function<void(core::Channel&, const std::vector<uint8_t>&)> feed;
};

std::vector<Road> roads() {
  auto segment = [](const char* type) {
    return [type](core::Channel& channel, const std::vector<uint8_t>& bytes) {
      auto response = contentType(type);
      channel.SecondaryVideoStream()->onSegmentReceived(bytes, &response);
    };
  };
  auto routed = [](int32_t videoType) {
    return [videoType](core::Channel& channel, const std::vector<uint8_t>& bytes) {
      static_cast<recorders::RyxNVRChannel&>(channel).inputVideoData(bytes, videoType);
    };
  };
  auto sourceChannel = [] { return core::create<SourceChannel>(); };
  auto recorderChannel = [] { return core::create<recorders::ZorvelBexoNVRChannel>(); };
  return {
      {"source H.264", FixtureCodec::H264, sourceChannel, segment("video/h264")},
      {"source MPEG-4", FixtureCodec::Mpeg4, sourceChannel, segment("video/mpeg4")},
      {"source JPEG", FixtureCodec::Mjpeg, sourceChannel, segment("image/jpeg")},
      {"device stream H.264", FixtureCodec::H264, sourceChannel,
       [](core::Channel& channel, const std::vector<uint8_t>& bytes) {
         handDeviceStream(channel, bytes, "video/h264");
       }},
      {"recorder H.264", FixtureCodec::H264, recorderChannel, routed(3)},
      {"recorder MPEG-4", FixtureCodec::Mpeg4, recorderChannel, routed(2)},
  };
}

std::vector<int> marksOf(const std::vector<Seen>& seen) {
  std::vector<int> marks;
  for (const auto& s : seen) marks.push_back(s.mark);
  return marks;
}

TEST(DecodeQueueTest, AChannelBehindItsFramesDropsToTheNextKeyFrameAndShowsOnlyWholePictures) {
  TestTiming::Installed timing;
  timing->setCount("decode.maxQueuedFrames", 5);
  timing->setDelay("decode.maxQueuedAge", 1h);  // the count alone decides here
  std::map<FixtureCodec, std::vector<EncodedFrame>> fixtures;
  for (const auto& road : roads()) {
    SCOPED_TRACE(road.name);
    auto& frames = fixtures[road.codec];
    if (frames.empty()) frames = markedFrames(road.codec);
    auto channel = road.make();
    auto viewer = std::make_shared<HoldingViewer>();
    channel->addViewer(viewer);

    // The decoding thread is held inside the first picture's notification
    // while 23 more frames arrive: far more than the 5 that may wait.
    viewer->hold();
    road.feed(*channel, frames[0].bytes);
    ASSERT_TRUE(viewer->waitUntilHeld());
    for (int i = 1; i <= 23; ++i) {
      road.feed(*channel, frames[i].bytes);
      EXPECT_LE(channel->decodeCounters().waiting, 5u) << "after frame " << i;
    }
    const bool everyFrameKey = road.codec == FixtureCodec::Mjpeg;
    // Groups of 10: 1-5 wait, 6 drops them and 6-9 are skipped; 10-14 wait, 15
    // drops them and 15-19 are skipped; 20-23 wait. JPEG pictures all stand
    // alone: 6, 11, 16 and 21 each drop the five before them and are kept.
    const uint64_t expectedDrops = everyFrameKey ? 20 : 19;
    const std::vector<int> firstAfterRelease =
        everyFrameKey ? std::vector<int>{21, 22, 23} : std::vector<int>{20, 21, 22, 23};
    auto counters = channel->decodeCounters();
    EXPECT_EQ(counters.received, 24u);
    EXPECT_EQ(counters.dropped, expectedDrops);
    EXPECT_EQ(counters.mostWaiting, 5u);
    viewer->release();
    ASSERT_TRUE(waitForDecoding(*channel));

    // Frames at the pace of the decoder: none dropped.
    for (int i = 24; i < kFrames; ++i) {
      road.feed(*channel, frames[i].bytes);
      ASSERT_TRUE(waitForDecoding(*channel));
    }
    counters = channel->decodeCounters();
    EXPECT_EQ(counters.received, uint64_t(kFrames));
    EXPECT_EQ(counters.dropped, expectedDrops);
    EXPECT_EQ(counters.handled + counters.dropped, counters.received);

    std::vector<int> expected = {0};
    expected.insert(expected.end(), firstAfterRelease.begin(), firstAfterRelease.end());
    for (int i = 24; i < kFrames; ++i) expected.push_back(i);
    const auto seen = viewer->seen();
    EXPECT_EQ(marksOf(seen), expected);
    for (const auto& s : seen)
      EXPECT_TRUE(s.whole) << "picture " << s.mark << " shows another group's colours";
    channel->destroy();
  }
}

TEST(DecodeQueueTest, AFrameArrivingAfterTheOldestWaitedTooLongDropsToTheNextKeyFrame) {
  TestTiming::Installed timing;
  timing->setCount("decode.maxQueuedFrames", 50);  // the age alone decides here
  timing->setDelay("decode.maxQueuedAge", 500ms);
  std::map<FixtureCodec, std::vector<EncodedFrame>> fixtures;
  for (const auto& road : roads()) {
    SCOPED_TRACE(road.name);
    auto& frames = fixtures[road.codec];
    if (frames.empty()) frames = markedFrames(road.codec);
    timing->setNow(platform::fromSecondsSince1970(1.7e9));
    auto channel = road.make();
    auto viewer = std::make_shared<HoldingViewer>();
    channel->addViewer(viewer);
    auto feed = [&](int first, int last) {
      for (int i = first; i <= last; ++i) road.feed(*channel, frames[static_cast<size_t>(i)].bytes);
    };

    viewer->hold();
    feed(0, 0);
    ASSERT_TRUE(viewer->waitUntilHeld());
    // The frame being decoded is not waiting: however long it takes, the next
    // frame finds nothing stale.
    timing->advance(1h);
    feed(1, 2);
    timing->advance(300ms);
    feed(3, 3);
    timing->advance(200ms);
    feed(4, 4);  // frame 1 has waited exactly the bound: kept
    EXPECT_EQ(channel->decodeCounters().agedOut, 0u);
    EXPECT_EQ(channel->decodeCounters().waiting, 4u);
    timing->advance(1ms);
    // Frame 1 has now waited longer than the bound: 1 to 4 are dropped, and
    // what follows is skipped up to the key frame 10 (a JPEG picture stands
    // alone, so 5 is kept).
    feed(5, 13);
    const bool everyFrameKey = road.codec == FixtureCodec::Mjpeg;
    auto counters = channel->decodeCounters();
    EXPECT_EQ(counters.received, 14u);
    EXPECT_EQ(counters.agedOut, 1u);
    EXPECT_EQ(counters.dropped, everyFrameKey ? 4u : 9u);
    viewer->release();
    ASSERT_TRUE(waitForDecoding(*channel));

    counters = channel->decodeCounters();
    EXPECT_EQ(counters.handled + counters.dropped, counters.received);
    std::vector<int> expected = {0};
    for (int i = everyFrameKey ? 5 : 10; i <= 13; ++i) expected.push_back(i);
    const auto seen = viewer->seen();
    EXPECT_EQ(marksOf(seen), expected);
    for (const auto& s : seen)
      EXPECT_TRUE(s.whole) << "picture " << s.mark << " shows another group's colours";
    channel->destroy();
  }
}

TEST(DecodeQueueTest, GroupStartsByCodec) {
  using core::DecodeQueue;
  using core::VideoCodecKind;
  struct Case {
    const char* name;
    VideoCodecKind kind;
    std::vector<uint8_t> bytes;
    bool starts;
  };
  const Case cases[] = {
      {"H.264 IDR slice", VideoCodecKind::H264, {0, 0, 0, 1, 0x65, 0x88}, true},
      {"H.264 parameter set first", VideoCodecKind::H264, {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x41, 0x9A}, true},
      // first_mb_in_slice 0 (bit 1), slice_type 7 (I, 0001000): 1 0001000 -> 0x88.
      {"H.264 intra slice without IDR", VideoCodecKind::H264, {0, 0, 1, 0x41, 0x88, 0x80}, true},
      // first_mb 0 (1), slice_type 5 (P, 00110): 1 00110 00 -> 0x98.
      {"H.264 predicted slice", VideoCodecKind::H264, {0, 0, 1, 0x41, 0x98}, false},
      {"H.264 information unit then predicted slice",
       VideoCodecKind::H264,
       {0, 0, 1, 0x06, 5, 1, 0xFF, 0x80, 0, 0, 1, 0x41, 0x98},
       false},
      {"H.264 information unit then IDR",
       VideoCodecKind::H264,
       {0, 0, 1, 0x06, 5, 0x80, 0, 0, 1, 0x65, 0x88},
       true},
      {"H.264 slice header cut short", VideoCodecKind::H264, {0, 0, 1, 0x41}, false},
      {"H.264 no start code", VideoCodecKind::H264, {0x65, 0x88, 0x84}, false},
      {"MPEG-4 intra picture after headers",
       VideoCodecKind::Mpeg4,
       {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB6, 0x10},
       true},
      {"MPEG-4 predicted picture", VideoCodecKind::Mpeg4, {0, 0, 1, 0xB6, 0x50}, false},
      {"MPEG-4 no picture", VideoCodecKind::Mpeg4, {0, 0, 1, 0xB0, 1}, false},
      {"JPEG", VideoCodecKind::Mjpeg, {0xFF, 0xD8}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeQueue::startsGroup(c.kind, c.bytes), c.starts) << c.name;

  // The encoders' own key flags agree.
  for (auto codec : {FixtureCodec::H264, FixtureCodec::Mpeg4}) {
    const auto frames = markedFrames(codec);
    const auto kind = codec == FixtureCodec::H264 ? VideoCodecKind::H264 : VideoCodecKind::Mpeg4;
    for (size_t i = 0; i < frames.size(); ++i)
      EXPECT_EQ(DecodeQueue::startsGroup(kind, frames[i].bytes), frames[i].key) << i;
  }
}

TEST(DecodeQueueTest, DestroyWhileFramesWaitCallsNobodyAfterwards) {
  TestTiming::Installed timing;
  timing->setCount("decode.maxQueuedFrames", 50);
  const auto frames = markedFrames(FixtureCodec::H264);
  auto channel = core::create<SourceChannel>();
  auto viewer = std::make_shared<HoldingViewer>();
  channel->addViewer(viewer);
  auto response = contentType("video/h264");
  viewer->hold();
  for (const auto& frame : frames) channel->SecondaryVideoStream()->onSegmentReceived(frame.bytes, &response);
  ASSERT_TRUE(viewer->waitUntilHeld());
  // Destroy waits for the notification in progress: release it from elsewhere.
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    viewer->release();
  });
  channel->destroy();
  releaser.join();
  const size_t seen = viewer->seen().size();
  EXPECT_EQ(seen, 1u);
  EXPECT_TRUE(channel->decodingIdle());
  const auto counters = channel->decodeCounters();
  EXPECT_EQ(counters.handled + counters.dropped, counters.received);
  // Frames after destroy are not even taken.
  channel->didReceiveDeviceStream(frames[0].bytes, &response);
  spinFor(50ms);
  EXPECT_EQ(viewer->seen().size(), seen);
  EXPECT_EQ(channel->decodeCounters().received, counters.received);
}

// A recorder streaming as fast as the connection takes it: the channel decodes
// what it can and drops the rest, only ever to a key frame.
TEST(DecodeQueueTest, ARecorderFasterThanTheDecoderLosesOnlyWholeGroups) {
  recorders::registerDrivers();
  testpeers::FakeMakerRecorder fake(testpeers::MakerFamily::Bexo);
  std::vector<std::vector<uint8_t>> pictures;
  for (const auto& frame : markedFrames(FixtureCodec::H264, 704, 576)) pictures.push_back(frame.bytes);
  fake.setPictures(1, testpeers::MakerVideoCodec::H264, pictures);
  fake.setLiveChannels({1});
  fake.setFrameInterval(0us);

  auto device =
      core::StreamHandler::sharedHandler().createDevice(core::DeviceConfig{{"type", "RYX-Bexo"},
                                                                           {"name", "Fast"},
                                                                           {"host", fake.hostPort()},
                                                                           {"user", "admin"},
                                                                           {"pass", "1234"}});
  ASSERT_TRUE(waitUntil([&] { return device->Channels().size() == 16; }, 20s));
  auto channel = device->Channels()[0];
  // 20 ms per picture: the recorder sends far more than 50 pictures a second.
  auto viewer = std::make_shared<HoldingViewer>(20ms);
  channel->addViewer(viewer);
  ASSERT_TRUE(waitUntil(
      [&] { return fake.framesSent(testpeers::MakerStream::Live) >= 600 && viewer->seen().size() >= 40; },
      60s));
  fake.setLiveChannels({});
  // Every frame the recorder sent has arrived and been decoded or dropped.
  ASSERT_TRUE(waitUntil(
      [&] {
        return channel->decodeCounters().received == fake.framesSent(testpeers::MakerStream::Live) &&
               channel->decodingIdle();
      },
      60s));
  const auto counters = channel->decodeCounters();
  EXPECT_EQ(counters.received, fake.framesSent(testpeers::MakerStream::Live));
  device->destroy();

  EXPECT_EQ(counters.handled + counters.dropped, counters.received);
  EXPECT_GT(counters.dropped, 0u) << "the decoder kept up with a recorder sending without pause";
  EXPECT_LE(counters.mostWaiting, size_t(core::DecodeQueue::kMaxQueuedFrames));
  const auto seen = viewer->seen();
  ASSERT_FALSE(seen.empty());
  // The fixture repeats every 60 pictures (marks 0-59, groups of 10). After a
  // gap the next picture starts a group; every picture is whole.
  int previous = -1;
  size_t gaps = 0;
  for (const auto& s : seen) {
    ASSERT_GE(s.mark, 0);
    EXPECT_TRUE(s.whole) << "picture " << s.mark;
    if (previous >= 0 && s.mark != (previous + 1) % kFrames) {
      ++gaps;
      EXPECT_EQ(s.mark % kGroup, 0) << "picture " << s.mark << " after " << previous;
    }
    previous = s.mark;
  }
  EXPECT_GT(gaps, 0u);
}

}  // namespace
