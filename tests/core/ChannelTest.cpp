/*
 * Tests a Channel subclass whose four stream sources (primary, playback, secondary, audio) are
 * RecordingSource objects that append "name.call" entries to one shared log. Each test clears the
 * log, drives the channel, then compares the exact sequence of calls together with OperatingMode
 * and Description. Other tests push segments into the secondary source with onSegmentReceived and
 * wait on waitForDecoding, because decoding finishes asynchronously; only then do they read
 * currentFrame, currentFrameTime and CodecType. TestTiming::Installed fixes "now" where seeks or
 * frame times depend on the clock. The credential test uses the shared CredentialStore, so it
 * empties the store before and after.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/Channel.h"
#include "core/Create.h"
#include "platform/CredentialStore.h"
#include "tests/support/Decoding.h"
#include "tests/support/FixtureEncoder.h"
#include "tests/support/PictureCounter.h"
#include "tests/support/TestTiming.h"

using namespace core;
using testsupport::TestTiming;
using testsupport::waitForDecoding;

namespace {

using CallLog = std::vector<std::string>;

// A stream source that writes every call it gets into a shared log.
class RecordingSource : public StreamSource {
 public:
  // The log is a shared_ptr so that all four sources and the channel append to one vector, which
  // keeps the order of calls across sources.
  RecordingSource(std::string name, std::shared_ptr<CallLog> log)
      : _name(std::move(name)), _log(std::move(log)) {}
  void connect() override { _log->push_back(_name + ".connect"); }
  void disconnect() override { _log->push_back(_name + ".disconnect"); }
  // The time argument is ignored and only the call is recorded, so seek tests read the target back
  // through the channel's CurrentTime instead.
  void seekTo(platform::TimePoint) override { _log->push_back(_name + ".seekTo"); }
  void DisconnectRYXDuvo() override { _log->push_back(_name + ".DisconnectRYXDuvo"); }
  void DisconnectRYXAxo() override { _log->push_back(_name + ".DisconnectRYXAxo"); }

 private:
  std::string _name;
  std::shared_ptr<CallLog> _log;
};

// Each factory returns a recording source named after its role, so every log entry shows which of
// the four sources received the call.
class FourSourceChannel : public Channel {
 public:
  // Shared with every RecordingSource the factories make. Tests clear it before an action so that
  // it holds only that action's calls.
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();

 protected:
  std::shared_ptr<StreamSource> _OverrideToCreatePrimaryVideoSource() override {
    return std::make_shared<RecordingSource>("primary", log);
  }
  std::shared_ptr<StreamSource> _OverrideToCreatePlaybackVideoSource() override {
    return std::make_shared<RecordingSource>("playback", log);
  }
  // The name is spelled exactly as the base declares it. Because of `override`, any mismatch fails
  // to compile instead of silently adding a new method.
  std::shared_ptr<StreamSource> _OverrideToCreateSecondaryVideoSoure() override {
    return std::make_shared<RecordingSource>("secondary", log);
  }
  std::shared_ptr<StreamSource> _OverrideToCreateAudioSource() override {
    return std::make_shared<RecordingSource>("audio", log);
  }
};

// A real JPEG of a picture with a red left half and a blue right half.
std::vector<uint8_t> makeJpeg(int width = 64, int height = 32) {
  // The array deleter matches `new[]`, and the buffer is held in a shared_ptr because that is what
  // platform::Image takes.
  std::shared_ptr<uint8_t> pixels(new uint8_t[width * height * 4], std::default_delete<uint8_t[]>());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Four bytes per pixel, with rows `width * 4` apart. For example, pixel (4,16) of a 64-wide
      // picture starts at (16*64+4)*4 = 4112.
      uint8_t* p = pixels.get() + (y * width + x) * 4;
      bool left = x < width / 2;
      // Bytes are R, G, B, A: the left half is (255,0,0,255) and the right half is (0,0,255,255).
      // The pixel checks later rely on this split at x = width/2.
      p[0] = left ? 255 : 0, p[1] = 0, p[2] = left ? 0 : 255, p[3] = 255;
    }
  // Quality 95 keeps the decoded colours close enough for the tests' 200/60 thresholds.
  return platform::Image(width, height, width * 4, pixels).encodeJpeg(95);
}

// Headers are a list of pairs, so tests can send case variants or odd values exactly as written.
// The status is always 200.
platform::HttpResponse responseWith(std::vector<std::pair<std::string, std::string>> headers) {
  platform::HttpResponse response;
  response.statusCode = 200;
  response.headers = std::move(headers);
  return response;
}

}  // namespace

TEST(ChannelTest, InitMakesFourSourcesWithTheChannelAsDelegate) {
  auto channel = create<FourSourceChannel>();
  // All four accessors must return a source whose delegate is the channel itself, viewed as
  // StreamSourceDelegate.
  for (const auto& source : {channel->VideoStream(), channel->SecondaryVideoStream(),
                             channel->PlaybackVideoStream(), channel->AudioStream()}) {
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Delegate().get(), static_cast<StreamSourceDelegate*>(channel.get()));
  }
  EXPECT_EQ(channel->OperatingMode(), 0);
  EXPECT_FALSE(channel->soughtTime().has_value()) << "a new channel is live";
}

TEST(ChannelTest, StateTableConnectsAndDisconnectsInOrder) {
  auto channel = create<FourSourceChannel>();
  auto view = std::make_shared<testsupport::PictureCounter>();
  // Only the address of `key` is used, as the token passed to focus and blur.
  const int key = 0;
  struct Step {
    std::function<void()> action;
    CallLog expected;
    int mode;
    std::string description;
  };
  // Expected progression: activate alone gives mode 3 with every source disconnected, and a viewer
  // gives mode 2 with secondary connected. Focus keeps mode 2 but moves the St: field to 3, and
  // deactivate gives mode 0 with the extra DisconnectRYXDuvo and DisconnectRYXAxo calls.
  const std::vector<Step> steps = {
      {[&] { channel->activate(); },
       {"primary.disconnect", "audio.disconnect", "secondary.disconnect", "playback.disconnect"},
       3,
       "ON V:0 F:0 St:1"},
      {[&] { channel->activate(); }, {}, 3, "ON V:0 F:0 St:1"},  // already active: nothing
      {[&] { channel->addViewer(view); },
       {"secondary.connect", "playback.disconnect", "primary.disconnect", "audio.disconnect"},
       2,
       "ON V:1 F:0 St:2"},
      {[&] { channel->addViewer(view); }, {}, 2, "ON V:1 F:0 St:2"},  // same view again: no computation
      {[&] { channel->focus(&key); },
       {"secondary.connect", "playback.disconnect", "primary.disconnect", "audio.disconnect"},
       2,
       "ON V:1 F:1 St:3"},
      {[&] { channel->focus(&key); },  // a key already there still runs the computation
       {"secondary.connect", "playback.disconnect", "primary.disconnect", "audio.disconnect"},
       2,
       "ON V:1 F:1 St:3"},
      {[&] { channel->deactivate(); },
       {"primary.disconnect", "audio.disconnect", "secondary.disconnect", "playback.disconnect",
        "primary.DisconnectRYXDuvo", "secondary.DisconnectRYXDuvo", "playback.DisconnectRYXDuvo",
        "primary.DisconnectRYXAxo", "secondary.DisconnectRYXAxo", "playback.DisconnectRYXAxo"},
       0,
       "OFF V:1 F:1 St:0"},
  };
  // Steps run in order on one channel, so each expectation depends on the state left by the steps
  // before it.
  for (size_t i = 0; i < steps.size(); ++i) {
    // Clearing here lets an empty expected list prove that a repeated activate or a repeated
    // viewer caused no calls at all.
    channel->log->clear();
    steps[i].action();
    EXPECT_EQ(*channel->log, steps[i].expected) << "step " << i;
    EXPECT_EQ(channel->OperatingMode(), steps[i].mode) << "step " << i;
    EXPECT_EQ(channel->Description(), steps[i].description) << "step " << i;
  }
}

TEST(ChannelTest, RemovingAnUnknownViewerStillRecomputes) {
  auto channel = create<FourSourceChannel>();
  channel->activate();
  auto stranger = std::make_shared<testsupport::PictureCounter>();
  channel->log->clear();
  channel->removeViewer(stranger.get());
  // Four entries, one per source, show the computation ran even though the viewer was never added.
  EXPECT_EQ(channel->log->size(), 4u);
}

TEST(ChannelTest, SeekingFarBackPlaysBackAndNearStaysLive) {
  TestTiming::Installed timing;
  // A fixed "now" makes each seek target an exact distance in the past.
  const auto now = platform::fromSecondsSince1970(1'700'000'000);
  timing->setNow(now);
  auto channel = create<FourSourceChannel>();
  auto view = std::make_shared<testsupport::PictureCounter>();
  channel->activate();
  channel->addViewer(view);

  struct Case {
    std::optional<double> secondsAgo;
    int mode;
    CallLog calls;
  };
  // Live means the secondary source is connected. Playback means the playback source gets seekTo
  // and then connect before the others are disconnected.
  const CallLog live = {"secondary.connect", "playback.disconnect", "primary.disconnect", "audio.disconnect"};
  const CallLog playback = {"playback.seekTo", "playback.connect", "secondary.disconnect",
                            "primary.disconnect", "audio.disconnect"};
  // The 5 s seek stays live while the 6 s seek switches to playback (mode 4), so the threshold
  // lies between them. nullopt returns to live.
  const Case cases[] = {
      {4.0, 2, live}, {5.0, 2, live}, {6.0, 4, playback}, {3600.0, 4, playback}, {std::nullopt, 2, live},
  };
  for (const auto& c : cases) {
    channel->log->clear();
    std::optional<platform::TimePoint> target;
    // Fractional seconds are converted to the clock's own duration, e.g. 6.0 gives now minus 6 s.
    if (c.secondsAgo)
      target = now - std::chrono::duration_cast<platform::Clock::duration>(
                         std::chrono::duration<double>(*c.secondsAgo));
    channel->seekTo(target);
    EXPECT_EQ(channel->OperatingMode(), c.mode) << (c.secondsAgo ? *c.secondsAgo : -1);
    EXPECT_EQ(*channel->log, c.calls);
    // Only in playback is CurrentTime the sought moment. In live mode it is checked separately
    // below.
    if (c.mode == 4) {
      EXPECT_EQ(channel->CurrentTime(), *target);
    }
  }
  // Live: the present moment, however long the channel has existed.
  timing->advance(std::chrono::hours(200));
  // Removing and re-adding the viewer forces a recompute after 200 hours. A live CurrentTime must
  // then equal the advanced clock, not the channel's creation time.
  channel->log->clear();
  channel->removeViewer(view.get());
  channel->addViewer(view);
  EXPECT_EQ(channel->OperatingMode(), 2);
  EXPECT_EQ(channel->CurrentTime(), now + std::chrono::hours(200));
}

TEST(ChannelTest, JpegSegmentsBecomePicturesForDelegateViewersAndObservers) {
  auto channel = create<FourSourceChannel>();
  auto delegate = std::make_shared<testsupport::PictureCounter>();
  auto viewer = std::make_shared<testsupport::PictureCounter>();
  auto observer = std::make_shared<testsupport::PictureCounter>();
  // Delegate, viewer and observer are registered separately so each report count can be checked on
  // its own.
  channel->setDelegate(delegate);
  channel->addViewer(viewer);
  channel->addObserver(observer);
  auto source = channel->SecondaryVideoStream();
  // The lost-signal text is set first so that the test can show a good picture clears it.
  channel->streamSourceDidLostSignal(source, "Connection Timeout.");
  EXPECT_EQ(channel->ErrorMessage(), "Connection Timeout.");

  auto jpeg = makeJpeg();
  // "IMAGE/JPEG" in upper case still gives the JPEG codec. Local-Time is in milliseconds since
  // 1970.
  auto response = responseWith({{"Content-Type", "IMAGE/JPEG"}, {"Local-Time", "1500000000000"}});
  source->onSegmentReceived(jpeg, &response);
  ASSERT_TRUE(waitForDecoding(*channel));

  auto picture = channel->currentFrame();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 64);
  EXPECT_EQ(picture->height(), 32);
  // Pixel (4,16) lies in the red half and (60,16) in the blue half. The loose bounds absorb JPEG
  // loss.
  EXPECT_GT(picture->pixel(4, 16).r, 200);
  EXPECT_LT(picture->pixel(4, 16).b, 60);
  EXPECT_GT(picture->pixel(60, 16).b, 200);
  EXPECT_FALSE(channel->ErrorMessage().has_value()) << "a good picture clears the lost-signal text";
  EXPECT_EQ(delegate->reports(), 1);
  EXPECT_EQ(viewer->reports(), 1);
  EXPECT_EQ(observer->reports(), 1);
  // 1.5e12 ms is 2017-07-14 02:40:00 UTC.
  EXPECT_EQ(channel->currentFrameTime(), platform::fromSecondsSince1970(1'500'000'000));
  EXPECT_EQ(source->CodecType(), StreamCodecType::Jpeg);
}

TEST(ChannelTest, ResponseHeadersSetCodecAndFrameTime) {
  TestTiming::Installed timing;
  const auto now = platform::fromSecondsSince1970(1'600'000'000);
  timing->setNow(now);
  auto channel = create<FourSourceChannel>();
  auto source = channel->SecondaryVideoStream();
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool withResponse;
    StreamCodecType codec;
    std::optional<platform::TimePoint> frameTime;
  };
  // The cases share one source and run in order, so an unknown Content-Type keeps the codec set by
  // the previous case. A missing Local-Time gives "now", "abc" gives the epoch, and "2000" gives 2
  // s.
  const Case cases[] = {
      {{{"Content-Type", "video/h264"}}, true, StreamCodecType::H264, now},
      {{{"Content-Type", "Video/MPEG4"}, {"Local-Time", "abc"}},
       true,
       StreamCodecType::Mpeg4,
       platform::fromSecondsSince1970(0)},
      {{{"Content-Type", "text/plain"}, {"Local-Time", "2000"}},
       true,
       StreamCodecType::Mpeg4,
       platform::fromSecondsSince1970(2)},                            // unknown type: codec unchanged
      {{{"local-time", "5000"}}, true, StreamCodecType::Mpeg4, now},  // "Local-Time" is matched exactly
      {{}, false, StreamCodecType::Jpeg, now},                        // no response: JPEG, frame time kept
  };
  for (const auto& c : cases) {
    auto response = responseWith(c.headers);
    // The segment bytes are empty, so no picture is ever decoded. Only the headers take effect,
    // which the check after the loop confirms.
    source->onSegmentReceived({}, c.withResponse ? &response : nullptr);
    EXPECT_EQ(source->CodecType(), c.codec);
    EXPECT_EQ(channel->currentFrameTime(), c.frameTime);
  }
  EXPECT_FALSE(channel->currentFrame());
}

TEST(ChannelTest, FarLocalTimesAreHeldAtTheClocksLimits) {
  auto channel = create<FourSourceChannel>();
  auto source = channel->SecondaryVideoStream();
  struct Case {
    std::string localTime;
    double atLeast;
    double atMost;
  };
  // 1e20 ms is 1e17 s, far past the clock's range, so it must come out between 8.5e9 and 9.3e9 s.
  // For "1e300", parsing stops at 'e' and leaves 1 ms, i.e. 0.001 s.
  const Case cases[] = {
      {"100000000000000000000", 8.5e9, 9.3e9},     // 1e20 ms: past 2239, before the clock's end
      {"-100000000000000000000", -9.3e9, -8.5e9},  // before 1700, after the clock's start
      {"1e300", 0, 1},                             // the number ends at the "e"
  };
  for (const auto& c : cases) {
    auto response = responseWith({{"Local-Time", c.localTime}});
    source->onSegmentReceived({}, &response);
    const auto frameTime = channel->currentFrameTime();
    ASSERT_TRUE(frameTime) << c.localTime;
    const double seconds = platform::secondsSince1970(*frameTime);
    EXPECT_GE(seconds, c.atLeast) << c.localTime;
    EXPECT_LE(seconds, c.atMost) << c.localTime;
  }
}

TEST(ChannelTest, BadJpegSegmentsKeepThePreviousPicture) {
  auto channel = create<FourSourceChannel>();
  auto source = channel->SecondaryVideoStream();
  auto jpeg = makeJpeg();
  source->onSegmentReceived(jpeg, nullptr);
  ASSERT_TRUE(waitForDecoding(*channel));
  auto first = channel->currentFrame();
  ASSERT_TRUE(first);

  // Ten zero bytes put the JPEG start marker at offset 10 instead of 0.
  std::vector<uint8_t> late(10, 0);
  late.insert(late.end(), jpeg.begin(), jpeg.end());  // start marker at offset 10
  // Dropping the last two bytes removes the JPEG end marker FF D9.
  std::vector<uint8_t> truncated(jpeg.begin(), jpeg.end() - 2);
  // The end marker FF D9 comes before the start marker FF D8, so no valid start-to-end span
  // exists.
  const std::vector<uint8_t> endBeforeStart = {0xFF, 0xD9, 0xFF, 0xD8, 1, 2, 3};
  for (const auto& bad : {late, truncated, endBeforeStart}) {
    source->onSegmentReceived(bad, nullptr);
    ASSERT_TRUE(waitForDecoding(*channel));
    // Comparing the shared pointers shows the very same picture object stayed current, not merely
    // an equal one.
    EXPECT_EQ(channel->currentFrame(), first);
  }
}

TEST(ChannelTest, DeviceStreamUsesTheChannelsOwnCodec) {
  auto channel = create<FourSourceChannel>();
  auto jpeg = makeJpeg(32, 32);
  auto mpeg4 = responseWith({{"Content-Type", "video/mpeg4"}});
  // Declared MPEG-4: the JPEG bytes go to the MPEG-4 decoder and give nothing.
  channel->didReceiveDeviceStream(jpeg, &mpeg4);
  ASSERT_TRUE(waitForDecoding(*channel));
  EXPECT_FALSE(channel->currentFrame());
  // With no response the channel falls back to JPEG, so the same bytes now decode to a 32-wide
  // picture.
  channel->didReceiveDeviceStream(jpeg, nullptr);  // no response: JPEG
  ASSERT_TRUE(waitForDecoding(*channel));
  ASSERT_TRUE(channel->currentFrame());
  EXPECT_EQ(channel->currentFrame()->width(), 32);
}

TEST(ChannelTest, CredentialChallengesOfferEachCredentialOnce) {
  struct RecordingSender : platform::AuthenticationChallengeSender {
    std::vector<std::string> answers;
    void useCredential(const platform::Credential& c) override { answers.push_back("use " + c.user); }
    void continueWithoutCredential() override { answers.push_back("without"); }
  };
  platform::ProtectionSpace space{"127.0.0.1", 8080, "http", "camera", "Basic"};
  auto& store = platform::CredentialStore::shared();
  // The store is process-wide, so it is emptied first to keep credentials left by other tests out
  // of the answers.
  store.removeAll();
  store.setCredential({"admin", "stored-a", platform::Credential::Persistence::Permanent}, space);
  store.setCredential({"guest", "stored-g", platform::Credential::Persistence::Permanent}, space);
  store.setCredential({"viewer", "stored-v", platform::Credential::Persistence::Permanent}, space);

  auto channel = create<FourSourceChannel>();
  auto sender = std::make_shared<RecordingSender>();
  const platform::Credential proposed{"admin", "from-url", platform::Credential::Persistence::ForSession};
  // Four challenges carry the same proposed credential with failure counts 0 to 3. Stored
  // credentials of the proposed user ("admin") are skipped, leaving guest and viewer.
  for (int i = 0; i < 4; ++i)
    channel->streamSourceDidReceiveAuthenticationChallenge(
        channel->SecondaryVideoStream(), platform::AuthenticationChallenge(space, proposed, i, sender));
  // Even a challenge with no proposal and a count of 0 gets "without" once every credential has
  // been offered.
  channel->streamSourceDidReceiveAuthenticationChallenge(
      channel->SecondaryVideoStream(), platform::AuthenticationChallenge(space, std::nullopt, 0, sender));
  // The proposed one first, then stored ones of other users, then nothing more.
  EXPECT_EQ(sender->answers,
            (std::vector<std::string>{"use admin", "use guest", "use viewer", "without", "without"}));
  store.removeAll();
}

TEST(ChannelTest, DestroyDropsSourcesViewersAndTexts) {
  auto channel = create<FourSourceChannel>();
  auto view = std::make_shared<testsupport::PictureCounter>();
  channel->setName("Front door");
  channel->setHostString("127.0.0.1");
  channel->addViewer(view);
  channel->SecondaryVideoStream()->onSegmentReceived(makeJpeg(), nullptr);
  ASSERT_TRUE(waitForDecoding(*channel));
  ASSERT_TRUE(channel->currentFrame());
  auto log = channel->log;
  log->clear();
  channel->destroy();
  // destroy disconnects in the order primary, secondary, audio, playback, which differs from
  // deactivate's order in the state-table test.
  EXPECT_EQ(*log, (CallLog{"primary.disconnect", "secondary.disconnect", "audio.disconnect",
                           "playback.disconnect"}));
  EXPECT_FALSE(channel->currentFrame());
  EXPECT_FALSE(channel->SecondaryVideoStream());
  EXPECT_FALSE(channel->Name().has_value());
  EXPECT_FALSE(channel->HostString().has_value());
  EXPECT_EQ(channel->viewerCount(), 0u);
  EXPECT_FALSE(channel->currentFrameTime().has_value());
}

TEST(ChannelTest, ViewerRemovedFromAnotherThreadIsNotCalledAfterwards) {
  auto channel = create<FourSourceChannel>();
  auto source = channel->SecondaryVideoStream();
  auto jpeg = makeJpeg(16, 16);
  auto view = std::make_shared<testsupport::PictureCounter>();
  channel->addViewer(view);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    // The feeder keeps sending until it reaches 200 segments or `stop` is set, so segments may
    // still arrive after removeViewer.
    for (int i = 0; i < 200 && !stop; ++i) source->onSegmentReceived(jpeg, nullptr);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (view->reports() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  channel->removeViewer(view.get());
  // Once removeViewer has returned, the count must not rise, even though the feeder may still be
  // delivering.
  const int seen = view->reports();
  stop = true;
  feeder.join();
  EXPECT_EQ(view->reports(), seen);
}

TEST(ChannelTest, SecondaryDecoderLazyModeFollowsTheState) {
  auto channel = create<FourSourceChannel>();
  auto source = channel->SecondaryVideoStream();
  auto view = std::make_shared<testsupport::PictureCounter>();
  const int key = 0;
  // 64 bytes of 0x11 declared as H.264 decode to nothing, but they are enough to make the channel
  // create the secondary decoder.
  const std::vector<uint8_t> notAPicture(64, 0x11);
  auto h264 = responseWith({{"Content-Type", "video/h264"}});

  channel->activate();
  channel->addViewer(view);  // state 2
  source->onSegmentReceived(notAPicture, &h264);
  ASSERT_TRUE(waitForDecoding(*channel));
  // A decoder made in state 2 is lazy. Focus (state 3) turns lazy mode off and blur (back to 2)
  // turns it on again.
  EXPECT_EQ(channel->secondaryDecoderLazyMode(), true) << "made in state 2: lazy";
  channel->focus(&key);  // state 3
  EXPECT_EQ(channel->secondaryDecoderLazyMode(), false);
  channel->blur(&key);  // state 2
  EXPECT_EQ(channel->secondaryDecoderLazyMode(), true);

  auto focused = create<FourSourceChannel>();
  focused->activate();
  focused->addViewer(view);
  // Focusing before the first segment means the decoder is created in state 3, so it starts out
  // not lazy.
  focused->focus(&key);  // state 3 before the first segment
  focused->SecondaryVideoStream()->onSegmentReceived(notAPicture, &h264);
  ASSERT_TRUE(waitForDecoding(*focused));
  EXPECT_EQ(focused->secondaryDecoderLazyMode(), false) << "made in state 3: not lazy";
}

TEST(ChannelTest, ASourceThatChangesCodecGetsANewDecoder) {
  using namespace testsupport;
  auto channel = create<FourSourceChannel>();
  auto view = std::make_shared<testsupport::PictureCounter>();
  channel->activate();
  channel->addViewer(view);
  auto source = channel->SecondaryVideoStream();

  // Each fixture is a list of encoded frames, and only the first frame of each codec is sent.
  auto h264 = encodeFixture({.codec = FixtureCodec::H264, .width = 320, .height = 240, .frameCount = 2});
  auto mpeg4 = encodeFixture({.codec = FixtureCodec::Mpeg4, .width = 176, .height = 144, .frameCount = 2});
  auto h264Response = responseWith({{"Content-Type", "video/h264"}});
  auto mpeg4Response = responseWith({{"Content-Type", "video/mpeg4"}});

  source->onSegmentReceived(h264[0].bytes, &h264Response);
  ASSERT_TRUE(waitForDecoding(*channel));
  ASSERT_TRUE(channel->currentFrame());
  EXPECT_EQ(channel->currentFrame()->width(), 320);
  // The camera now sends MPEG-4: the first MPEG-4 picture already decodes.
  source->onSegmentReceived(mpeg4[0].bytes, &mpeg4Response);
  ASSERT_TRUE(waitForDecoding(*channel));
  ASSERT_TRUE(channel->currentFrame());
  // A width of 176 shows the MPEG-4 frame went through a new decoder, not the H.264 one made for
  // the 320-wide stream.
  EXPECT_EQ(channel->currentFrame()->width(), 176);
  auto centre = channel->currentFrame()->pixel(40, 100);
  // The sampled pixel is compared, within closeTo's tolerance, to the colour the fixture draws at
  // (40,100) in a 176x144 picture.
  EXPECT_TRUE(closeTo({centre.r, centre.g, centre.b}, fixtureColourAt(40, 100, 176, 144)));
}
