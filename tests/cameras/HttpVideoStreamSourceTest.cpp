// The server-push socket source end to end against the fake camera on
// 127.0.0.1: pictures reach a channel's viewer and decode, the lost-signal text,
// reconnects with the injectable timing, the failure count over the source's
// life, refusals and bad parts, and calls from other threads.
#include "cameras/http/HttpVideoStreamSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Base64.h"
#include "core/Create.h"
#include "tests/cameras/CameraTestHelpers.h"
#include "tests/peers/FakeCamera.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PictureCounter.h"

using namespace std::chrono_literals;
using cameras::HttpVideoStreamSource;
using cameratests::isFixturePicture;
using cameratests::RecordingTiming;
using testpeers::FakeCamera;
using testsupport::PictureCounter;
using testsupport::spinFor;
using testsupport::waitUntil;

namespace {

// A camera channel whose live stream comes through the socket source.
class SocketStreamChannel : public core::Channel {
 public:
  std::atomic<int> lostSignals{0};
  void streamSourceDidLostSignal(const std::shared_ptr<core::StreamSource>& source,
                                 const core::OptString& text) override {
    {
      std::lock_guard lock(_textMutex);
      _lostTexts.push_back(core::orNull(text));
    }
    ++lostSignals;
    core::Channel::streamSourceDidLostSignal(source, text);
  }
  std::vector<std::string> lostTexts() const {
    std::lock_guard lock(_textMutex);
    return _lostTexts;
  }

 protected:
  std::shared_ptr<core::StreamSource> _OverrideToCreateSecondaryVideoSoure() override {
    return core::create<HttpVideoStreamSource>();
  }

 private:
  mutable std::mutex _textMutex;
  std::vector<std::string> _lostTexts;
};

const char* kPath = "/video/mjpg.cgi";

class HttpVideoStreamSourceTest : public ::testing::Test {
 protected:
  HttpVideoStreamSourceTest() {
    timing->setDelay("socket.connect", 5s);
    timing->setDelay("socket.write", 5s);
    timing->setDelay("socket.read", 5s);
    channel = core::create<SocketStreamChannel>();
    source()->setConnectionString(camera.url(kPath));
    source()->setUserString(std::string("admin"));
    source()->setPasswordString(std::string("secret"));
  }
  ~HttpVideoStreamSourceTest() override {
    channel->destroy();
    channel.reset();
    testsupport::drainMainQueue();
    camera.stop();
  }

  std::shared_ptr<HttpVideoStreamSource> source() const {
    return std::static_pointer_cast<HttpVideoStreamSource>(channel->SecondaryVideoStream());
  }
  // Activated and watched: the channel connects its live source.
  void watch() {
    channel->activate();
    channel->addViewer(viewer);
  }

  static FakeCamera::Stream stream(int parts = 0) {
    FakeCamera::Stream s;
    s.pictures = {FakeCamera::jpeg(64, 48), FakeCamera::jpeg(96, 64)};
    s.partCount = parts;
    return s;
  }

  RecordingTiming::Installed timing;
  FakeCamera camera;
  std::shared_ptr<SocketStreamChannel> channel;
  std::shared_ptr<PictureCounter> viewer = std::make_shared<PictureCounter>();
};

TEST_F(HttpVideoStreamSourceTest, PicturesReachTheViewerAndDecode) {
  struct Case {
    const char* name;
    int partsPerWrite, writesPerPart;
  };
  const Case cases[] = {
      {"one part per write", 1, 1}, {"parts split across writes", 1, 4}, {"many parts per write", 5, 1}};
  for (const auto& c : cases) {
    auto s = stream();
    s.partsPerWrite = c.partsPerWrite;
    s.writesPerPart = c.writesPerPart;
    camera.serve(kPath, s);
    const int before = viewer->pictures();
    channel->removeViewer(viewer.get());
    watch();
    ASSERT_TRUE(waitUntil([&] { return viewer->pictures() >= before + 6; }, 10s)) << c.name;
    auto picture = viewer->last();
    EXPECT_TRUE(isFixturePicture(picture, 64, 48) || isFixturePicture(picture, 96, 64)) << c.name;
    EXPECT_EQ(source()->CodecType(), core::StreamCodecType::Jpeg);
  }
  auto request = camera.requests().front();
  EXPECT_EQ(request.target, kPath);
  EXPECT_EQ(request.version, "HTTP/1.0");
  EXPECT_EQ(request.header("User-Agent"), std::optional<std::string>("MyHttpClient 1.0"));
  EXPECT_EQ(request.header("Authorization"), "Basic " + core::Base64::encodeText("admin:secret"));
  // The client's socket time-outs are the system's 30 seconds.
  EXPECT_EQ(timing->productionDelay("socket.connect"), 30.0);
}

TEST_F(HttpVideoStreamSourceTest, WithoutCredentialsTheRequestStillCarriesBasicOfAColon) {
  source()->setUserString(std::nullopt);
  source()->setPasswordString(std::nullopt);
  camera.serve(kPath, stream());
  watch();
  ASSERT_TRUE(waitUntil([&] { return viewer->pictures() > 0; }));
  EXPECT_EQ(camera.requests().front().header("Authorization"), std::optional<std::string>("Basic Og=="));
}

TEST_F(HttpVideoStreamSourceTest, AnEndedStreamReportsConnectionTimeoutAndReconnects) {
  camera.serve(kPath, stream(3));
  watch();
  ASSERT_TRUE(waitUntil([&] { return channel->lostSignals >= 1; }));
  ASSERT_TRUE(waitUntil([&] { return camera.requestCount() >= 2; }));
  EXPECT_EQ(timing->productionDelay("HttpVideoStreamSource.reconnect"), 10.0);
  EXPECT_EQ(timing->productionCount("HttpVideoStreamSource.maxFailures"), 200);
  EXPECT_EQ(channel->lostTexts().front(), "Connection Timeout.");
  // The next picture clears the channel's text.
  camera.serve(kPath, stream());
  ASSERT_TRUE(waitUntil([&] { return viewer->pictures() > 3 && !channel->ErrorMessage(); }, 10s));
}

TEST_F(HttpVideoStreamSourceTest, FailuresAreCountedOverTheWholeLife) {
  timing->setCount("HttpVideoStreamSource.maxFailures", 4);
  // Every connection brings pictures, then ends (the last part or so is lost with
  // the exact-length read still waiting).
  camera.serve(kPath, stream(12));
  watch();
  ASSERT_TRUE(waitUntil([&] { return channel->lostSignals >= 4; }));
  spinFor(100ms);
  // Pictures never reset the count: the fourth end schedules nothing, yet reports.
  EXPECT_EQ(camera.requestCount(), 4u);
  EXPECT_EQ(channel->lostSignals, 4);
  EXPECT_EQ(source()->errorCounter(), 4);
  EXPECT_GT(viewer->pictures(), 0);
  EXPECT_EQ(channel->ErrorMessage(), std::optional<std::string>("Connection Timeout."));
  // Only the channel's next connect opens the stream again.
  channel->removeViewer(viewer.get());
  channel->addViewer(viewer);
  ASSERT_TRUE(waitUntil([&] { return camera.requestCount() == 5; }));
}

TEST_F(HttpVideoStreamSourceTest, ADisconnectStopsTheStreamAndItsReconnect) {
  timing->setDelay("HttpVideoStreamSource.reconnect", 100ms);
  camera.serve(kPath, stream(2));
  watch();
  ASSERT_TRUE(waitUntil([&] { return channel->lostSignals >= 1; }));
  channel->removeViewer(viewer.get());  // state 1: disconnect
  EXPECT_FALSE(source()->activated());
  EXPECT_FALSE(source()->httpClient());
  spinFor(300ms);
  EXPECT_EQ(camera.requestCount(), 1u);

  // A stream in progress is closed by a disconnect, silently.
  camera.serve(kPath, stream());
  const int signals = channel->lostSignals;
  watch();
  ASSERT_TRUE(waitUntil([&] { return viewer->pictures() > 2; }));
  const int closes = camera.server().connectionsClosedByClient();
  channel->deactivate();
  ASSERT_TRUE(camera.server().waitForClientCloses(closes + 1, 5s));
  spinFor(50ms);
  EXPECT_EQ(channel->lostSignals, signals);
}

TEST_F(HttpVideoStreamSourceTest, ARefusalIsSaidAndRetried) {
  timing->setDelay("HttpVideoStreamSource.reconnect", 20ms);
  auto s = stream();
  s.statusLine = "HTTP/1.0 401 Unauthorized";
  camera.serve(kPath, s);
  watch();
  ASSERT_TRUE(waitUntil([&] { return channel->lostSignals >= 1; }));
  EXPECT_EQ(channel->lostTexts().front(), "401 Unauthorized");
  EXPECT_EQ(viewer->reports(), 0);
  // Counted as a failure of the source, and tried again after the usual delay.
  ASSERT_TRUE(waitUntil([&] { return camera.requestCount() >= 2; }));
  EXPECT_GE(source()->errorCounter(), 1);
  // Once the camera takes the request, pictures come back.
  camera.serve(kPath, stream());
  ASSERT_TRUE(waitUntil([&] { return viewer->pictures() > 0; }));
}

TEST_F(HttpVideoStreamSourceTest, AStalledStreamEndsAndReconnects) {
  timing->setDelay("socket.read", 10ms);
  timing->setDelay("MyHttpClient.streamSilence", 150ms);
  timing->setDelay("HttpVideoStreamSource.reconnect", 20ms);
  auto s = stream(3);
  s.stallAtEnd = true;
  camera.serve(kPath, s);
  watch();
  ASSERT_TRUE(waitUntil([&] { return channel->lostSignals >= 1; }, 10s));
  EXPECT_EQ(channel->lostTexts().front(), "Connection Timeout.");
  EXPECT_GE(camera.partsSent(), 3);
  ASSERT_TRUE(waitUntil([&] { return camera.requestCount() >= 2; }));
}

TEST_F(HttpVideoStreamSourceTest, BadPartsEndTheConnectionAndAReconnectFollows) {
  struct Case {
    const char* name;
    FakeCamera::PartLength length;
  };
  const Case cases[] = {{"missing", FakeCamera::PartLength::Missing},
                        {"zero", FakeCamera::PartLength::Zero},
                        {"negative", FakeCamera::PartLength::Negative},
                        {"huge", FakeCamera::PartLength::Huge}};
  for (const auto& c : cases) {
    auto s = stream();
    s.partLength = c.length;
    camera.serve(kPath, s);
    channel->deactivate();
    spinFor(30ms);
    camera.server().clearRequests();
    const int signals = channel->lostSignals;
    watch();
    ASSERT_TRUE(waitUntil([&] { return channel->lostSignals > signals; })) << c.name;
    EXPECT_EQ(channel->lostTexts().back(), "Connection Timeout.") << c.name;
    EXPECT_EQ(viewer->reports(), 0) << c.name;
    ASSERT_TRUE(waitUntil([&] { return camera.requestCount() >= 2; })) << c.name;
  }
}

TEST_F(HttpVideoStreamSourceTest, ConnectAndDisconnectFromOtherThreads) {
  camera.serve(kPath, stream());
  channel->activate();
  channel->addViewer(viewer);
  channel->removeViewer(viewer.get());
  EXPECT_EQ(camera.requestCount(), 0u);
  std::thread([this] {
    channel->addViewer(viewer);  // the state computation connects from here
  }).join();
  EXPECT_TRUE(source()->activated());
  ASSERT_TRUE(waitUntil([&] { return viewer->pictures() > 2; }));
  std::thread([this] { channel->removeViewer(viewer.get()); }).join();
  EXPECT_FALSE(source()->activated());
  ASSERT_TRUE(waitUntil([&] { return !source()->httpClient(); }));
  ASSERT_TRUE(camera.server().waitForClientCloses(1, 5s));
}

TEST_F(HttpVideoStreamSourceTest, ASourceDroppedOnAnotherThreadClosesItsStream) {
  camera.serve(kPath, stream());
  watch();
  ASSERT_TRUE(waitUntil([&] { return viewer->pictures() > 0; }));
  auto held = channel;
  channel = core::create<SocketStreamChannel>();
  std::thread([held = std::move(held)]() mutable {
    held->removeAllViewer();
    held.reset();  // the channel and its sources go here, the client on the main queue
  }).join();
  ASSERT_TRUE(waitUntil([&] { return camera.server().connectionsClosedByClient() >= 1; }));
}

}  // namespace
