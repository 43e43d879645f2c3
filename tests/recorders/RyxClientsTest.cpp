// The maker recorders' live client, playback client and recording-mode control
// end to end against the fake recorder on 127.0.0.1, for each of the three
// families, with the waits and time-outs of the protocol shortened by TestTiming.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Base64.h"
#include "core/VideoDecoder.h"
#include "platform/Dispatch.h"
#include "recorders/ryx/MavFrameHeader.h"
#include "recorders/ryx/RyxControl.h"
#include "recorders/ryx/RyxHttpClient.h"
#include "recorders/ryx/RyxPlaybackClient.h"
#include "recorders/ryx/ZorvelFamilies.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/peers/TcpTestServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using namespace recorders;
using testpeers::FakeMakerRecorder;
using testpeers::MakerAudioCodec;
using testpeers::MakerRecord;
using testpeers::MakerStream;
using testpeers::MakerStreamFault;
using testpeers::MakerVideoCodec;
using testsupport::spinFor;
using testsupport::waitUntil;

namespace {

// How long a step may take under a sanitizer on a machine that is several
// times oversubscribed.
constexpr auto kWait = 120s;

// Maps the client's family to the fake recorder's family of the same name. The switch covers all
// three enumerators, so the trailing return is reached only for a value outside them, which then
// gets Bexo.
testpeers::MakerFamily makerFamily(RyxFamily family) {
  switch (family) {
    case RyxFamily::Axo:
      return testpeers::MakerFamily::Axo;
    case RyxFamily::Bexo:
      return testpeers::MakerFamily::Bexo;
    case RyxFamily::Cirro:
      return testpeers::MakerFamily::Cirro;
  }
  return testpeers::MakerFamily::Bexo;
}

// Builds the comma-separated channel flags sent as "avdevid": with played at 0 every channel is
// "1", otherwise only position played is. For example ones(3) gives "1,1,1" and ones(4, 2) gives
// "0,1,0,0". Channels count from 1, as the fake's setLiveChannels numbers do.
std::string ones(int count, int played = 0) {
  std::string list;
  for (int i = 1; i <= count; ++i)
    list += std::string(i > 1 ? "," : "") + (played == 0 || i == played ? "1" : "0");
  return list;
}

// Turns a calendar minute into a TimePoint through the fake's own local-time seconds, so client
// and fake agree on the zone. Seconds are always 0.
platform::TimePoint localTime(int year, int month, int day, int hour, int minute) {
  return platform::Clock::from_time_t(
      std::time_t(FakeMakerRecorder::localSeconds(year, month, day, hour, minute)));
}

// Truncates to whole seconds since the epoch, the unit of the 32-bit recording time read from
// frame headers.
int64_t epochOf(platform::TimePoint t) {
  return int64_t(platform::Clock::to_time_t(t));
}

// One delegate hand-over, copied into owning vectors. infoType 0 marks video, with a 128-byte
// header; any other value marks sound, with a 48-byte header, as the tests check. The header
// offsets used below differ between the two kinds.
struct Frame {
  std::vector<uint8_t> payload, header;
  int32_t infoType = 0;

  // Reads the channel mask from offset 112 of a video header or 32 of a sound header. The +1 turns
  // the zero-based index into the 1-based channel numbers the fake and the tests use.
  int channel(int channels) const {
    const uint16_t mask = infoType == 0 ? mavRead16(header, 112) : mavRead16(header, 32);
    return mavChannelIndex(mask, channels) + 1;
  }
  // Codec word at offset 108 (video) or 28 (sound). Tests compare it with the fake's codec enum
  // values, so those values are the ones on the wire.
  uint32_t codec() const { return infoType == 0 ? mavRead32(header, 108) : mavRead32(header, 28); }
  // Recording time in seconds, at offset 20 for both kinds; playback tests compare it with epochOf
  // of the requested start.
  uint32_t time() const { return mavRead32(header, 20); }
};

// Turns the event loop until the recorder has `count` open streams of that kind.
bool streamsOpen(FakeMakerRecorder& recorder, MakerStream kind, int count) {
  // Returns false once kWait has passed without the count matching exactly; a count above the
  // target keeps waiting.
  return waitUntil([&] { return recorder.openStreams(kind) == count; }, kWait);
}

// Formats an error the way the expected strings are written, for example "401 Unauthorized (0)" or
// "Unknown Error! (3)".
std::string describe(const RyxError& e) {
  return e.description + " (" + std::to_string(e.code) + ")";
}

// Records what a live client reports, on which thread.
class LiveEvents : public RyxHttpClientDelegate {
 public:
  // Filled in arrival order with no lock: the live tests read it from the main thread and check
  // offMainThread is 0, which is what makes the unlocked access hold.
  std::vector<Frame> frames;
  std::vector<RyxError> errors;
  std::vector<RyxError> disconnects;
  // Counts callbacks that arrived off the main thread; every live test that checks it expects 0.
  int offMainThread = 0;
  // Runs after the frame has been stored, on the callback's own path, so a test can act from
  // inside a hand-over (StopEndsTheStreamSilently stops the client there).
  std::function<void(RyxHttpClient&)> onFrame;

  // The spans only view bytes that belong to the client, so they are copied into vectors before
  // the callback returns and can be checked later.
  void httpClientDidReceiveData(RyxHttpClient& client, std::span<const uint8_t> payload,
                                std::span<const uint8_t> header, int32_t infoType) override {
    note();
    frames.push_back({{payload.begin(), payload.end()}, {header.begin(), header.end()}, infoType});
    if (onFrame) onFrame(client);
  }
  void httpClientDidReceiveError(RyxHttpClient&, const RyxError& error) override {
    note();
    errors.push_back(error);
  }
  void httpClientDidDisconnect(RyxHttpClient&, const RyxError& error) override {
    note();
    disconnects.push_back(error);
  }
  // Counts only frames whose infoType is 0, that is video.
  size_t videoFrames() const {
    return size_t(
        std::count_if(frames.begin(), frames.end(), [](const Frame& f) { return f.infoType == 0; }));
  }

 private:
  // Shared by every callback so the thread check is made before anything is recorded.
  void note() {
    if (!platform::isMainThread()) ++offMainThread;
  }
};

// Collects playback callbacks under one mutex; tests read the vectors only while holding it, or
// through frameCount and statusCount.
class PlaybackEvents : public RyxPlaybackClientDelegate {
 public:
  // One start-request outcome as the client reports it; status is compared with kStatusRequested,
  // kStatusSocketRefused and the plain numbers in StartStatuses.
  struct Status {
    int32_t channel;
    platform::TimePoint start, end;
    int32_t status;
  };
  std::mutex mutex;  // the refused-socket outcome may come from the caller's thread
  std::vector<Frame> frames;
  // Counts end-of-recording reports; TheEndOfTheRecording expects exactly one.
  int endReports = 0;
  std::vector<RyxError> errors;
  std::vector<RyxError> disconnects;
  std::vector<Status> statuses;
  int offMainThread = 0;

  void playbackClientDidReceiveData(RyxPlaybackClient&, RyxPlaybackStartId, std::span<const uint8_t> payload,
                                    std::span<const uint8_t> header, int32_t infoType) override {
    std::lock_guard lock(mutex);
    note();
    frames.push_back({{payload.begin(), payload.end()}, {header.begin(), header.end()}, infoType});
  }
  void playbackClientDidReachEnd(RyxPlaybackClient&, RyxPlaybackStartId) override {
    std::lock_guard lock(mutex);
    note();
    ++endReports;
  }
  void playbackClientDidReceiveError(RyxPlaybackClient&, RyxPlaybackStartId, const RyxError& error) override {
    std::lock_guard lock(mutex);
    note();
    errors.push_back(error);
  }
  void playbackClientDidDisconnect(RyxPlaybackClient&, RyxPlaybackStartId, const RyxError& error) override {
    std::lock_guard lock(mutex);
    note();
    disconnects.push_back(error);
  }
  // Stores the channel and the requested time range with the status, so a test can check that the
  // report echoes what startPlayStream was given.
  void playbackClientMediaPlayRequestStatus(RyxPlaybackClient&, RyxPlaybackStartId, int32_t channel,
                                            platform::TimePoint start, platform::TimePoint end,
                                            int32_t status) override {
    std::lock_guard lock(mutex);
    note();
    statuses.push_back({channel, start, end, status});
  }
  // Locked reads for waitUntil predicates, which run while client threads may still be appending.
  size_t frameCount() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  size_t statusCount() {
    std::lock_guard lock(mutex);
    return statuses.size();
  }

 private:
  void note() {
    if (!platform::isMainThread()) ++offMainThread;
  }
};

// Records recording-mode reports. onMainThread counts those that arrive on the main thread;
// RecordingModeReports expects 0, so the reports come from another thread, which is why a mutex
// guards the vector.
class ControlEvents : public RyxControlDelegate {
 public:
  std::mutex mutex;
  std::vector<int32_t> modes;
  int onMainThread = 0;
  void controlRecordingModeChanged(RyxControl&, int32_t mode) override {
    std::lock_guard lock(mutex);
    if (platform::isMainThread()) ++onMainThread;
    modes.push_back(mode);
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return modes.size();
  }
};

// Fixture run once per family. Each test gets its own fake recorder for that family and a
// TestTiming installation. timing is declared before recorder, so it exists before the fake is
// built and outlives it.
class RyxClients : public ::testing::TestWithParam<RyxFamily> {
 protected:
  // The constructor body runs after both members exist, so the delays and the frame interval are
  // in place before any client is made.
  RyxClients() {
    // Requests and socket set-up stay at ordinary lengths (sanitizers are slow);
    // the protocol's own waits run a thousand times faster.
    timing->setDelay("recorder.request", 10s);
    timing->setDelay("socket.connect", 10s);
    timing->setDelay("socket.write", 10s);
    // Silence limit for streams; tests that need a stream to be dropped for silence shorten it
    // themselves.
    timing->setDelay("recorder.streamSilence", 5s);
    // A frame every 5 ms lets waits for dozens of frames end quickly.
    recorder.setFrameInterval(5ms);
  }
  // The body runs before the members are destroyed, so work the clients queued on the main queue
  // runs while the fake recorder and the timing installation still exist.
  ~RyxClients() override { testsupport::drainMainQueue(); }

  RyxFamily family() const { return GetParam(); }
  // Nine or sixteen depending on the family, as the playback fixture's comment and runFamily's
  // counts show.
  int channels() const { return channelCountOf(GetParam()); }

  std::shared_ptr<RyxHttpClient> liveClient(
      std::shared_ptr<LiveEvents> events, std::string url = {},
      core::OptString user = std::string(FakeMakerRecorder::kDefaultUser),
      core::OptString password = std::string(FakeMakerRecorder::kDefaultPassword)) {
    // An empty url selects the fixture recorder's live URL; LiveErrors and ConnectionFailures pass
    // their own.
    return std::make_shared<RyxHttpClient>(family(), url.empty() ? recorder.liveUrl() : url, std::move(user),
                                           std::move(password), events, 10.0);
  }
  // The host can be replaced (RefusedSocket passes an unusable one), but the port is always the
  // fixture recorder's.
  std::shared_ptr<RyxPlaybackClient> playbackClient(std::shared_ptr<PlaybackEvents> events,
                                                    std::string host = "127.0.0.1") {
    return std::make_shared<RyxPlaybackClient>(
        family(), std::move(host), recorder.port(), std::string(FakeMakerRecorder::kDefaultUser),
        std::string(FakeMakerRecorder::kDefaultPassword), events, 10.0, false);
  }
  // The HTTP Basic value for "admin:1234", compared with the Authorization header of every request
  // and of the stream request.
  std::string basic() const { return "Basic " + core::Base64::encodeText("admin:1234"); }

  testsupport::TestTiming::Installed timing;
  FakeMakerRecorder recorder{makerFamily(GetParam())};
};

// Gives each instantiation a readable name from the family instead of an index.
std::string familyName(const ::testing::TestParamInfo<RyxFamily>& info) {
  return std::string(familyNameOf(info.param));
}

// Every RyxClients test runs for all three families.
INSTANTIATE_TEST_SUITE_P(Families, RyxClients,
                         ::testing::Values(RyxFamily::Axo, RyxFamily::Bexo, RyxFamily::Cirro), familyName);

// Whether `payload` is one of the pictures the recorder sends for that channel.
bool isPictureOf(FakeMakerRecorder& recorder, const Frame& frame, int channel, MakerVideoCodec codec) {
  // A linear search through every picture the fake can send for that channel and codec; a match on
  // the payload bytes is enough.
  for (const auto& picture : recorder.pictures(channel, codec))
    if (picture == frame.payload) return true;
  return false;
}

// ---- Live ----

TEST_P(RyxClients, LiveStreamCarriesEveryChannel) {
  // Indexed by channel % 3, so channel 1 gets Mpeg4, 2 Jpeg, 3 H264, 4 Mpeg4 again, and every
  // codec is in use on every family.
  const MakerVideoCodec codecs[] = {MakerVideoCodec::H264, MakerVideoCodec::Mpeg4, MakerVideoCodec::Jpeg};
  for (int c = 1; c <= channels(); ++c) recorder.setVideoCodec(c, codecs[c % 3]);
  // Sound on channel 2 and on the last channel, each with its own codec, so the check below can
  // tell them apart.
  recorder.setAudio(2, MakerAudioCodec::Aac);
  recorder.setAudio(channels(), MakerAudioCodec::MuLaw);
  auto events = std::make_shared<LiveEvents>();
  auto client = liveClient(events);
  client->start();

  // Done once every channel has delivered video and at least four sound frames have arrived,
  // whichever channel they came from.
  auto seenAll = [&] {
    std::set<int> video;
    size_t sound = 0;
    for (const auto& f : events->frames) {
      if (f.infoType == 0)
        video.insert(f.channel(channels()));
      else
        ++sound;
    }
    return int(video.size()) == channels() && sound >= 4;
  };
  ASSERT_TRUE(waitUntil(seenAll, kWait));
  client->stop();

  // The checks run after stop, over everything collected, so a frame from any channel is checked
  // against that channel's codec and picture set.
  for (const auto& f : events->frames) {
    const int channel = f.channel(channels());
    if (f.infoType == 0) {
      ASSERT_EQ(f.header.size(), 128u);
      // The header's codec word must equal the enum value the fake was told to use for that
      // channel.
      EXPECT_EQ(f.codec(), uint32_t(codecs[channel % 3])) << channel;
      EXPECT_TRUE(isPictureOf(recorder, f, channel, codecs[channel % 3])) << "channel " << channel;
    } else {
      ASSERT_EQ(f.header.size(), 48u);
      // Sound may come only from the two channels given audio above.
      ASSERT_TRUE(channel == 2 || channel == channels()) << channel;
      const auto codec = channel == 2 ? MakerAudioCodec::Aac : MakerAudioCodec::MuLaw;
      EXPECT_EQ(f.codec(), uint32_t(codec));
      const auto packets = recorder.soundPackets(codec);
      // The payload must be one of the fake's packets for that codec.
      EXPECT_NE(std::find(packets.begin(), packets.end(), f.payload), packets.end());
    }
  }
  EXPECT_TRUE(events->errors.empty());
  EXPECT_TRUE(events->disconnects.empty());  // a stopped client reports nothing
  EXPECT_EQ(events->offMainThread, 0);

  // Login, live identifier, then the stream request as the recorders' clients write it.
  EXPECT_EQ(recorder.requestCount("config/login"), 1u);
  EXPECT_EQ(recorder.requestCount("live/getid"), 1u);
  // Every request, logins included, must carry the same Basic header.
  for (const auto& r : recorder.requests()) EXPECT_EQ(r.authorization, basic()) << r.target;
  const auto streams = recorder.streamRequests();
  ASSERT_EQ(streams.size(), 1u);
  // The identifier the fake issued, every channel flagged "1", and profile 1.
  const std::string path = "/live/mav/nvrprofilestream?id=31337&avdevid=" + ones(channels()) + "&profile=1";
  EXPECT_EQ(client->streamPath(), path);
  // The exact bytes of the stream request: HTTP/1.0, header order and the Basic value all matter
  // to the fake.
  EXPECT_EQ(streams[0].head, "GET " + path +
                                 " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: MyHttpClient 1.0\r\n"
                                 "Authorization: " +
                                 basic() + "\r\nConnection: keep-alive\r\n\r\n");
  // The extra empty line can reach the fake after the head has been recorded, so it is waited for
  // on its own.
  EXPECT_TRUE(waitUntil([&] { return recorder.streamRequests()[0].trailing == "\r\n"; }, kWait))
      << "the header block ends with one empty line more than HTTP needs";
}

TEST_P(RyxClients, EachChannelShowsItsOwnPicture) {
  // The frames are real pictures; their width tells the channels apart.
  const int last = channels();
  // Only the first and last channels send video, and both use the same codec in each round, so
  // only the width can tell them apart.
  recorder.setLiveChannels({1, last});
  for (auto codec : {MakerVideoCodec::H264, MakerVideoCodec::Mpeg4, MakerVideoCodec::Jpeg}) {
    recorder.setVideoCodec(1, codec);
    recorder.setVideoCodec(last, codec);
    auto events = std::make_shared<LiveEvents>();
    auto client = liveClient(events);
    client->start();
    // Twelve frames give both channels several chances to deliver decodable pictures.
    ASSERT_TRUE(waitUntil([&] { return events->frames.size() >= 12; }, kWait));
    client->stop();
    // Rebuilt for each codec, with one decoder per channel made on its first frame from the codec
    // in that frame's header.
    std::map<int, std::unique_ptr<core::VideoDecoder>> decoders;
    std::map<int, std::set<std::pair<int, int>>> sizes;
    for (const auto& f : events->frames) {
      const int channel = f.channel(channels());
      auto& decoder = decoders[channel];
      if (!decoder) decoder = std::make_unique<core::VideoDecoder>(*mavVideoDecoderType(f.codec()));
      // Frames that yield no picture are skipped, so only decoded sizes count; each channel must
      // decode to exactly one size, its own.
      if (auto picture = decoder->decodeVideo(f.payload))
        sizes[channel].insert({picture->width(), picture->height()});
    }
    for (int channel : {1, last}) {
      EXPECT_EQ(sizes[channel], (std::set<std::pair<int, int>>{{FakeMakerRecorder::pictureWidthOf(channel),
                                                                FakeMakerRecorder::kPictureHeight}}))
          << "codec " << int(codec) << ", channel " << channel;
    }
  }
}

TEST_P(RyxClients, LoginRepeatsAndLiveIdentifier) {
  // No live channels, so no frames are sent; this test only needs the client to reach its stream
  // request.
  recorder.setRequireIssuedId(false);
  recorder.setLiveChannels({});
  struct Case {
    int zeros;
    size_t logins, getids;
    std::string id;
  } cases[] = {
      {0, 1, 1, "31337"},
      {1, 2, 1, "31337"},
      {2, 3, 1, "31337"},  // "0" twice, then "1": asked for the identifier after the second repetition
      {3, 3, 0, ""},       // still "0" after two repetitions: the empty identifier, no "live/getid"
  };
  // Requests are cleared per case so the counts belong to that case alone. setLoginZeros gives the
  // number of login replies that say "0" before the fake says "1".
  for (const auto& c : cases) {
    recorder.clearRequests();
    recorder.setLoginZeros(c.zeros);
    auto events = std::make_shared<LiveEvents>();
    auto client = liveClient(events);
    client->start();
    // A non-empty stream path shows the client has finished login and identifier handling.
    ASSERT_TRUE(waitUntil([&] { return !client->streamPath().empty(); }, kWait)) << c.zeros;
    EXPECT_EQ(recorder.requestCount("config/login"), c.logins) << c.zeros;
    EXPECT_EQ(recorder.requestCount("live/getid"), c.getids) << c.zeros;
    EXPECT_EQ(client->streamPath(),
              "/live/mav/nvrprofilestream?id=" + c.id + "&avdevid=" + ones(channels()) + "&profile=1");
    client->stop();
  }
}

// In the table, identifiers with a space, an "&", an empty value, 256 characters or no line at all
// become an empty id. 255 characters and letters, digits, ".", "_" and "-" are sent as given.
TEST_P(RyxClients, OnlySafeIdentifiersGoIntoRequests) {
  recorder.setRequireIssuedId(false);
  recorder.setLiveChannels({});
  struct Case {
    std::optional<std::string> id;
    std::string sent;
  } cases[] = {
      {"a b", ""},
      {"1&avdevid=1", ""},
      {"", ""},
      {std::string(256, '7'), ""},
      {std::nullopt, ""},  // no "id" line at all
      {std::string(255, '7'), std::string(255, '7')},
      {"Ab.9_-x", "Ab.9_-x"},
  };
  for (const auto& c : cases) {
    // A nullopt makes the fake leave the "id" line out of its reply.
    recorder.setLiveId(c.id);
    auto events = std::make_shared<LiveEvents>();
    auto client = liveClient(events);
    client->start();
    ASSERT_TRUE(waitUntil([&] { return !client->streamPath().empty(); }, kWait));
    EXPECT_EQ(client->streamPath(),
              "/live/mav/nvrprofilestream?id=" + c.sent + "&avdevid=" + ones(channels()) + "&profile=1")
        << c.id.value_or("(none)");
    client->stop();
  }
}

TEST_P(RyxClients, FramesAreCutHoweverTheyArrive) {
  // Video on channel 1 and the last channel, and PCM sound on channel 1, give a fixed order of
  // three frames per round.
  recorder.setLiveChannels({1, channels()});
  recorder.setAudio(1, MakerAudioCodec::Pcm);
  using Delivery = FakeMakerRecorder::Delivery;
  struct Case {
    const char* what;
    Delivery delivery;
    size_t piece;
    std::chrono::microseconds pause;
  } cases[] = {
      {"one write per frame", Delivery::Whole, 1, 0us},
      {"one byte per write", Delivery::Split, 1, 0us},
      {"pieces of 100 bytes with pauses", Delivery::Split, 100, 200us},
      {"seven frames per write", Delivery::Coalesced, 7, 0us},
      {"thirty frames per write", Delivery::Coalesced, 30, 0us},
  };
  for (const auto& c : cases) {
    // Whole writes each frame at once, Split cuts the stream into pieces of piece bytes with pause
    // between them, and Coalesced joins piece frames into one write.
    recorder.setDelivery(c.delivery, c.piece, c.pause);
    auto events = std::make_shared<LiveEvents>();
    auto client = liveClient(events);
    client->start();
    // Sixty frames are twenty full rounds.
    ASSERT_TRUE(waitUntil([&] { return events->frames.size() >= 60; }, kWait)) << c.what;
    client->stop();
    // Rounds of: channel 1 video, channel 1 sound, last channel video; each one whole.
    const auto pictures1 = recorder.pictures(1, MakerVideoCodec::H264);
    const auto picturesN = recorder.pictures(channels(), MakerVideoCodec::H264);
    const auto sounds = recorder.soundPackets(MakerAudioCodec::Pcm);
    for (size_t i = 0; i < events->frames.size(); ++i) {
      const Frame& f = events->frames[i];
      // For example, frame 7 is round 2 and position 1, so it must be channel 1's sound packet
      // sounds[2 % sounds.size()]; payloads cycle through each list modulo its length.
      const size_t round = i / 3;
      switch (i % 3) {
        case 0:
          EXPECT_EQ(f.payload, pictures1[round % pictures1.size()]) << c.what << " frame " << i;
          break;
        case 1:
          EXPECT_EQ(f.infoType, 1) << c.what;
          EXPECT_EQ(f.payload, sounds[round % sounds.size()]) << c.what << " frame " << i;
          break;
        case 2:
          EXPECT_EQ(f.channel(channels()), channels()) << c.what;
          EXPECT_EQ(f.payload, picturesN[round % picturesN.size()]) << c.what << " frame " << i;
          break;
      }
    }
    // Any way of cutting the bytes must still yield whole frames with no error.
    EXPECT_TRUE(events->errors.empty()) << c.what;
  }
}

TEST_P(RyxClients, PushedFramesOfEveryShape) {
  // Frames the test writes itself: an empty video payload, JPEG, and every sound codec.
  recorder.setLiveChannels({});
  // The fake writes the pushed bytes in 5-byte pieces, so headers and payloads arrive split at
  // arbitrary points.
  recorder.setDelivery(FakeMakerRecorder::Delivery::Split, 5);
  auto events = std::make_shared<LiveEvents>();
  auto client = liveClient(events);
  client->start();
  // The push goes only to streams already open, so the test waits for the client's stream first.
  ASSERT_TRUE(streamsOpen(recorder, MakerStream::Live, 1));
  const auto jpeg = recorder.pictures(3, MakerVideoCodec::Jpeg)[0];
  // Video frames with an empty H264 payload on channel 1 and a real JPEG picture on channel 3,
  // then one frame for each sound codec on channel 2 using that codec's second packet.
  std::vector<std::vector<uint8_t>> sent = {
      FakeMakerRecorder::videoFrame(1, MakerVideoCodec::H264, {}, 7),
      FakeMakerRecorder::videoFrame(3, MakerVideoCodec::Jpeg, jpeg, 8),
  };
  for (auto codec :
       {MakerAudioCodec::Aac, MakerAudioCodec::MuLaw, MakerAudioCodec::ALaw, MakerAudioCodec::Pcm})
    sent.push_back(FakeMakerRecorder::audioFrame(2, codec, recorder.soundPackets(codec)[1]));
  std::vector<uint8_t> all;
  for (const auto& f : sent) all.insert(all.end(), f.begin(), f.end());
  // All frames go out in one buffer; push must report 1, the single open live stream.
  ASSERT_EQ(recorder.push(MakerStream::Live, all), 1u);
  ASSERT_TRUE(waitUntil([&] { return events->frames.size() == sent.size(); }, kWait));
  for (size_t i = 0; i < sent.size(); ++i) {
    // The client must split each pushed frame at 128 bytes for video or 48 for sound: header bytes
    // first, payload the rest.
    const size_t headerSize = events->frames[i].infoType == 0 ? 128 : 48;
    EXPECT_EQ(events->frames[i].header,
              std::vector<uint8_t>(sent[i].begin(), sent[i].begin() + long(headerSize)));
    EXPECT_EQ(events->frames[i].payload,
              std::vector<uint8_t>(sent[i].begin() + long(headerSize), sent[i].end()));
  }
  // The empty video payload is handed over as an empty frame, not dropped.
  EXPECT_TRUE(events->frames[0].payload.empty());
  client->stop();
}

TEST_P(RyxClients, LiveErrors) {
  // Each case builds its own fake (faulty below), so one case's fault never reaches the next. This
  // call only affects the fixture's recorder.
  recorder.setLiveChannels({1});
  struct Case {
    const char* what;
    std::function<void(FakeMakerRecorder&)> setUp;
    std::vector<std::string> errors;
    bool disconnects;
    // For the fault kinds used here, the number given with the fault is also the frame count
    // expected before it, for example BadStartCode at 3 gives 3 frames.
    std::optional<size_t> framesBefore;  // the frames before the fault (none: a reset may lose some)
  } cases[] = {
      {"wrong password",
       [](auto& r) { r.setCredentials("admin", "other"); },
       {"401 Unauthorized (0)"},
       true,
       0},
      {"status 503 Busy", [](auto& r) { r.setStreamStatus(503, "Busy"); }, {"401 Unauthorized (0)"}, true, 0},
      {"start code 00 00 01 F5",
       [](auto& r) {
         r.setFault(MakerStream::Live, {MakerStreamFault::Kind::BadStartCode, 3});
       },
       {"Unknown Error! (3)"},
       true,
       3},
      {"header length 64",
       [](auto& r) {
         r.setFault(MakerStream::Live, {MakerStreamFault::Kind::BadHeaderLength, 2});
       },
       {"Unknown Error! (3)"},
       true,
       2},
      {"payload of 17 MiB",
       [](auto& r) {
         r.setFault(MakerStream::Live, {MakerStreamFault::Kind::HugePayload, 1});
       },
       {"Unknown Error! (3)"},
       true,
       1},
      {"dropped",
       [](auto& r) {
         r.setFault(MakerStream::Live, {MakerStreamFault::Kind::Drop, 3});
       },
       {},
       true,
       3},
      {"dropped inside a frame",
       [](auto& r) {
         r.setFault(MakerStream::Live, {MakerStreamFault::Kind::DropMidFrame, 2});
       },
       {},
       true,
       2},
      {"reset",
       [](auto& r) {
         r.setFault(MakerStream::Live, {MakerStreamFault::Kind::Reset, 2});
       },
       {},
       true,
       std::nullopt},
  };
  // Every case ends with exactly one disconnect. Faults in the stream bytes add an error with code
  // 3, refusals add one with code 0, and dropped or reset connections add none.
  for (const auto& c : cases) {
    FakeMakerRecorder faulty(makerFamily(family()));
    faulty.setFrameInterval(5ms);
    faulty.setLiveChannels({1});
    c.setUp(faulty);
    auto events = std::make_shared<LiveEvents>();
    auto client = liveClient(events, faulty.liveUrl());
    client->start();
    // The disconnect is the last report a faulty stream produces, so once it has arrived the error
    // and frame counts are final.
    ASSERT_TRUE(waitUntil([&] { return !events->disconnects.empty(); }, kWait)) << c.what;
    std::vector<std::string> errors;
    for (const auto& e : events->errors) errors.push_back(describe(e));
    EXPECT_EQ(errors, c.errors) << c.what;
    // A code 0 error carries the credentials hint as its recovery suggestion; a code 3 error
    // carries none.
    if (!events->errors.empty() && events->errors[0].code == 0) {
      EXPECT_EQ(events->errors[0].recoverySuggestion, "Input correct combination of Username and password.");
    }
    if (!events->errors.empty() && events->errors[0].code == 3) {
      EXPECT_FALSE(events->errors[0].recoverySuggestion);
    }
    if (c.framesBefore) {
      EXPECT_EQ(events->frames.size(), *c.framesBefore) << c.what;
    }
    ASSERT_EQ(events->disconnects.size(), 1u) << c.what;
    EXPECT_EQ(events->disconnects[0].description, "Disconnected");
    EXPECT_EQ(events->disconnects[0].recoverySuggestion, "Network loss.");
    // After any of these faults the client ends up stopped.
    EXPECT_TRUE(client->isStopped());
    EXPECT_EQ(events->offMainThread, 0);
  }
}

TEST_P(RyxClients, ARefusedStreamWaitsUntilTheRecorderCloses) {
  recorder.setStreamStatus(401, "Unauthorized");
  // The fake keeps the socket open after refusing, so the test can see what the client does while
  // the connection lasts.
  recorder.setCloseAfterRefusal(false);
  auto events = std::make_shared<LiveEvents>();
  auto client = liveClient(events);
  client->start();
  ASSERT_TRUE(waitUntil([&] { return !events->errors.empty(); }, kWait));
  EXPECT_EQ(describe(events->errors[0]), "401 Unauthorized (0)");
  // 100 ms with the socket still open: a refusal alone must not produce a disconnect.
  spinFor(100ms);
  EXPECT_TRUE(events->disconnects.empty());
  recorder.closeStreams(MakerStream::Live);
  // Closing from the fake's side ends it; the refusal is still reported once.
  ASSERT_TRUE(waitUntil([&] { return !events->disconnects.empty(); }, kWait));
  EXPECT_EQ(events->errors.size(), 1u);
}

TEST_P(RyxClients, AStatusLineThatIsNotExaminedLetsTheStreamStart) {
  recorder.setStreamReplyHead("HTTP/1.0 503 Service Unavailable\r\n\r\n");  // four parts
  recorder.setLiveChannels({1});
  auto events = std::make_shared<LiveEvents>();
  auto client = liveClient(events);
  client->start();
  // Three frames with no error show the stream started despite the 503 in the reply head.
  ASSERT_TRUE(waitUntil([&] { return events->frames.size() >= 3; }, kWait));
  EXPECT_TRUE(events->errors.empty());
  client->stop();
}

TEST_P(RyxClients, ASilentStreamIsLostButABusyOneIsNot) {
  // A 200 ms silence limit; the stall below sends two frames and then nothing.
  timing->setDelay("recorder.streamSilence", 200ms);
  recorder.setLiveChannels({1});
  recorder.setFault(MakerStream::Live, {MakerStreamFault::Kind::Stall, 2});
  auto stalled = std::make_shared<LiveEvents>();
  auto client = liveClient(stalled);
  client->start();
  // The stalled stream is dropped with a disconnect only, and exactly the two frames sent before
  // the stall arrive.
  ASSERT_TRUE(waitUntil([&] { return !stalled->disconnects.empty(); }, kWait));
  EXPECT_EQ(stalled->frames.size(), 2u);
  EXPECT_TRUE(stalled->errors.empty());

  // Frames every 5 ms keep a stream alive well past the limit (three times
  // it), with a limit that a busy machine's pauses between two frames do not reach.
  constexpr auto kLimit = 1s;
  timing->setDelay("recorder.streamSilence", kLimit);
  // An empty fault clears the stall for the next stream.
  recorder.setFault(MakerStream::Live, {});
  auto busy = std::make_shared<LiveEvents>();
  auto other = liveClient(busy);
  other->start();
  ASSERT_TRUE(waitUntil([&] { return !busy->frames.empty(); }, kWait));
  // The count is taken after the first frame, so growth during the spin shows frames kept coming
  // past three silence limits.
  const size_t first = busy->frames.size();
  spinFor(3 * kLimit);
  EXPECT_GT(busy->frames.size(), first);
  EXPECT_TRUE(busy->disconnects.empty());
  other->stop();
}

TEST_P(RyxClients, ConnectionFailures) {
  // A host that is no host: the socket refuses at once.
  for (std::string url : {"http:///live", "http://bad host:80/live", "http://h%0d%0aX:80/"}) {
    auto events = std::make_shared<LiveEvents>();
    auto client = liveClient(events, url);
    client->start();
    ASSERT_EQ(events->errors.size(), 1u) << url;
    // These failures carry the socket layer's error domain, and no disconnect follows them.
    EXPECT_EQ(events->errors[0].domain, "AsyncSocketErrorDomain");
    EXPECT_TRUE(events->disconnects.empty());
  }
  // Nobody listening: the attempt ends in the disconnected report.
  auto events = std::make_shared<LiveEvents>();
  // A port with no listener: the connection attempt fails later and ends in a disconnect, with no
  // error.
  auto client =
      liveClient(events, "http://127.0.0.1:" + std::to_string(testpeers::TcpTestServer::unusedPort()));
  client->start();
  ASSERT_TRUE(waitUntil([&] { return !events->disconnects.empty(); }, kWait));
  EXPECT_TRUE(events->errors.empty());
}

TEST_P(RyxClients, StopEndsTheStreamSilently) {
  recorder.setLiveChannels({1});
  auto events = std::make_shared<LiveEvents>();
  auto client = liveClient(events);
  // Stop from inside a frame hand-over: nothing more is handed over.
  events->onFrame = [](RyxHttpClient& c) { c.stop(); };
  client->start();
  ASSERT_TRUE(waitUntil([&] { return !events->frames.empty(); }, kWait));
  // The fake must see the stream closed, then 50 ms more must bring no further frame.
  ASSERT_TRUE(streamsOpen(recorder, MakerStream::Live, 0));
  spinFor(50ms);
  EXPECT_EQ(events->frames.size(), 1u);
  EXPECT_TRUE(events->disconnects.empty());
  // Stage 0 after stop.
  EXPECT_EQ(client->connectionStage(), 0);
  // The closed socket stays with the client: start does nothing.
  client->start();
  spinFor(50ms);
  EXPECT_EQ(recorder.streamRequests().size(), 1u);
}

TEST_P(RyxClients, ClientsMayGoFromAnyThread) {
  recorder.setLiveChannels({1});
  auto events = std::make_shared<LiveEvents>();
  auto client = liveClient(events);
  client->start();
  ASSERT_TRUE(waitUntil([&] { return !events->frames.empty(); }, kWait));
  // The last reference goes on another thread: the socket still closes on the main thread.
  ::testing::internal::CaptureStderr();
  // The moved-in pointer is the last reference, so the client is destroyed on this short-lived
  // thread.
  std::thread([c = std::move(client)]() mutable { c.reset(); }).join();
  // The socket still closes, and draining the main queue runs whatever the destruction queued
  // there before the log is read.
  ASSERT_TRUE(streamsOpen(recorder, MakerStream::Live, 0));
  testsupport::drainMainQueue();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // Destroying a client reports nothing to its delegate.
  EXPECT_TRUE(events->disconnects.empty());
  EXPECT_EQ(logged.find("off the socket's thread"), std::string::npos) << logged;
}

TEST_P(RyxClients, NonAsciiPasswordsLogIn) {
  // The same non-ASCII byte string is set on the fake and given to the client; frames with no
  // error show the client's Authorization header matched the fake's.
  recorder.setCredentials("admin", "p\xc3\xa4ssw\xc3\xb6rd");
  recorder.setLiveChannels({1});
  auto events = std::make_shared<LiveEvents>();
  auto client = liveClient(events, {}, std::string("admin"), std::string("p\xc3\xa4ssw\xc3\xb6rd"));
  client->start();
  ASSERT_TRUE(waitUntil([&] { return events->frames.size() >= 2; }, kWait));
  EXPECT_TRUE(events->errors.empty());
  client->stop();
}

// ---- Playback ----

class RyxPlayback : public RyxClients {
 protected:
  // One record on the played channel, 7 May 2014 10:00:00 to 12:30:00; the nine numbers are the
  // start date and time followed by the end time. No live channels, so only playback traffic
  // reaches the clients.
  RyxPlayback() {
    recorder.addRecord(played(), {2014, 5, 7, 10, 0, 0, 12, 30, 0});
    recorder.setLiveChannels({});
  }
  // Channel 10 of a 16-channel family, the last of a 9-channel one.
  int played() const { return std::min(10, channels()); }
  // Only the played channel is flagged, for example "0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0" with sixteen
  // channels.
  std::string channelList() const { return ones(channels(), played()); }

  // Starts a playback and waits for its outcome.
  int32_t start(RyxPlaybackClient& client, PlaybackEvents& events, platform::TimePoint from,
                platform::TimePoint to) {
    // Counting reports first lets a client that has already reported be started again, as
    // TheRecordCheckWalksThePages does.
    const size_t before = events.statusCount();
    client.startPlayStream(played(), from, to);
    // -1 means no new report within kWait; otherwise the newest report's status is returned.
    if (!waitUntil([&] { return events.statusCount() > before; }, kWait)) return -1;
    std::lock_guard lock(events.mutex);
    return events.statuses.back().status;
  }
};

INSTANTIATE_TEST_SUITE_P(Families, RyxPlayback,
                         ::testing::Values(RyxFamily::Axo, RyxFamily::Bexo, RyxFamily::Cirro), familyName);

TEST_P(RyxPlayback, StartsAndStreamsTheChannel) {
  auto events = std::make_shared<PlaybackEvents>();
  auto client = playbackClient(events);
  const auto from = localTime(2014, 5, 7, 11, 0), to = localTime(2014, 5, 7, 11, 5);
  // The first status report must be the requested one and must echo the channel and both times.
  ASSERT_EQ(start(*client, *events, from, to), RyxPlaybackClient::kStatusRequested);
  {
    std::lock_guard lock(events->mutex);
    EXPECT_EQ(events->statuses[0].channel, played());
    EXPECT_EQ(events->statuses[0].start, from);
    EXPECT_EQ(events->statuses[0].end, to);
  }
  ASSERT_TRUE(waitUntil([&] { return events->frameCount() >= 5; }, kWait));
  // After stopPlayStream the fake must see the playback stream closed.
  client->stopPlayStream();
  ASSERT_TRUE(streamsOpen(recorder, MakerStream::Playback, 0));

  // The command exchange, in order.
  std::vector<std::string> targets;
  for (const auto& r : recorder.requests()) targets.push_back(r.target);
  // The record-list request numbers channels from 0, so played channel 10 is sent as "9", while
  // searchdata and the stream request use the flag list.
  const std::string input = std::to_string(played() - 1);
  // Login, play identifier, one record-list page for the day, then the search for the requested
  // span, in that order and nothing else.
  EXPECT_EQ(targets,
            (std::vector<std::string>{
                "/config/login",
                "/play/getid",
                "/play/rectimelist?id=4242&avdevid=" + input + "&start=0&recyear=2014&recmonth=5&recday=7",
                "/play/searchdata?id=4242&avdevids=" + channelList() +
                    "&recstarttime=2014,5,7,11,0,0&recendtime=2014,5,7,11,5,0",
            }));
  const auto streams = recorder.streamRequests();
  ASSERT_EQ(streams.size(), 1u);
  // Profile 0 and the "/play" path, otherwise the same head as the live request.
  EXPECT_EQ(streams[0].head, "GET /play/mav/nvrprofilestream?id=4242&avdevid=" + channelList() +
                                 "&profile=0 HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: MyHttpClient 1.0\r\n"
                                 "Authorization: " +
                                 basic() + "\r\nConnection: keep-alive\r\n\r\n");

  // Frames of the played channel, with recording times from the start on.
  std::lock_guard lock(events->mutex);
  // Frame i carries the start time plus i seconds: one frame per recorded second, beginning at the
  // requested start.
  for (size_t i = 0; i < events->frames.size(); ++i) {
    const Frame& f = events->frames[i];
    EXPECT_EQ(f.channel(channels()), played());
    EXPECT_TRUE(isPictureOf(recorder, f, played(), MakerVideoCodec::H264));
    EXPECT_EQ(int64_t(f.time()), epochOf(from) + int64_t(i));
  }
  // firstTime is the first frame's time; position is at least 4 after five frames.
  EXPECT_EQ(client->firstTime(), epochOf(from));
  EXPECT_GE(client->position(), 4);
  EXPECT_TRUE(events->disconnects.empty());
  EXPECT_EQ(events->offMainThread, 0);
}

// In this table, 3 means the start was requested, 6 comes for times outside the record, and 5
// comes when login or the play identifier fails. searchdata is sent only for status 3.
TEST_P(RyxPlayback, StartStatuses) {
  struct Case {
    const char* what;
    std::function<void(FakeMakerRecorder&)> setUp;
    int hour, minute;
    int32_t status;
    size_t logins, getids, rectimes;
  } cases[] = {
      {"recorded", [](auto&) {}, 10, 0, 3, 1, 1, 1},
      {"the last recorded minute", [](auto&) {}, 12, 30, 3, 1, 1, 1},
      {"before the recording", [](auto&) {}, 9, 59, 6, 1, 1, 1},
      {"after the recording", [](auto&) {}, 12, 31, 6, 1, 1, 1},
      {"login 0 once", [](auto& r) { r.setLoginZeros(1); }, 11, 0, 3, 2, 1, 1},
      {"login 0 twice", [](auto& r) { r.setLoginZeros(2); }, 11, 0, 5, 2, 0, 0},
      {"no identifier", [](auto& r) { r.setPlayId(std::nullopt); }, 11, 0, 5, 1, 7, 0},
      {"an unsafe identifier", [](auto& r) { r.setPlayId("42 42"); }, 11, 0, 5, 1, 7, 0},
      {"the identifier at the last retry", [](auto& r) { r.setPlayIdMissing(6); }, 11, 0, 3, 1, 7, 1},
  };
  for (const auto& c : cases) {
    // A separate fake per case, with the same record as the fixture's, so the request counts start
    // from zero.
    FakeMakerRecorder other(makerFamily(family()));
    other.addRecord(played(), {2014, 5, 7, 10, 0, 0, 12, 30, 0});
    c.setUp(other);
    auto events = std::make_shared<PlaybackEvents>();
    auto client = std::make_shared<RyxPlaybackClient>(
        family(), "127.0.0.1", other.port(), std::string("admin"), std::string("1234"), events, 10.0, false);
    const auto from = localTime(2014, 5, 7, c.hour, c.minute);
    EXPECT_EQ(start(*client, *events, from, from + 60s), c.status) << c.what;
    EXPECT_EQ(other.requestCount("config/login"), c.logins) << c.what;
    EXPECT_EQ(other.requestCount("play/getid"), c.getids) << c.what;
    EXPECT_EQ(other.requestCount("play/rectimelist"), c.rectimes) << c.what;
    EXPECT_EQ(other.requestCount("play/searchdata"), c.status == 3 ? 1u : 0u) << c.what;
    client->stopPlayStream();
  }
}

TEST_P(RyxPlayback, TheRecordCheckWalksThePages) {
  // Two records per page: with records at 01:00, 02:00 and 10:00, the check needs a second page
  // starting at 2 to find the 10:00 record that covers 12:00.
  recorder.setRecordPageSize(2);
  recorder.addRecord(played(), {2014, 5, 7, 1, 0, 0, 1, 30, 0});
  recorder.addRecord(played(), {2014, 5, 7, 2, 0, 0, 2, 30, 0});
  auto events = std::make_shared<PlaybackEvents>();
  auto client = playbackClient(events);
  // The records are 01:00, 02:00 and 10:00; the third is on the second page.
  ASSERT_EQ(start(*client, *events, localTime(2014, 5, 7, 12, 0), localTime(2014, 5, 7, 12, 1)), 3);
  std::vector<std::string> starts;
  for (const auto& r : recorder.requests())
    if (r.path == "play/rectimelist") starts.push_back(r.query.at("start"));
  EXPECT_EQ(starts, (std::vector<std::string>{"0", "2"}));
  client->stopPlayStream();

  // A recorder whose next page does not hold the record asked for: the check stops.
  recorder.clearRequests();
  // Every page request gets the same reply, a first page whose only record is 01:00 while claiming
  // five in total.
  recorder.setCommandHandler("play/rectimelist", [](const FakeMakerRecorder::Request&) {
    return std::optional<std::string>("start=0\r\ntotal=5\r\nrectime0=2014,5,7,1,0,0;2014,5,7,1,30,0,0\r\n");
  });
  // The second page shows the same record, so the check stops after two requests and reports 6.
  ASSERT_EQ(start(*client, *events, localTime(2014, 5, 7, 12, 0), localTime(2014, 5, 7, 12, 1)), 6);
  EXPECT_EQ(recorder.requestCount("play/rectimelist"), 2u);
}

TEST_P(RyxPlayback, RefusedSocket) {
  auto events = std::make_shared<PlaybackEvents>();
  auto client = playbackClient(events, "no such host");
  // The unusable host makes startPlayStream return false, and the refused status is already
  // recorded by the time it returns, with no wait.
  EXPECT_FALSE(client->startPlayStream(played(), localTime(2014, 5, 7, 11, 0), localTime(2014, 5, 7, 11, 1)));
  std::lock_guard lock(events->mutex);
  ASSERT_EQ(events->statuses.size(), 1u);
  EXPECT_EQ(events->statuses[0].status, RyxPlaybackClient::kStatusSocketRefused);
  EXPECT_EQ(events->statuses[0].channel, played());
}

TEST_P(RyxPlayback, PauseResumeStepsAndSpeeds) {
  // 200 ms of silence is the limit and frames come every 20 ms.
  timing->setDelay("recorder.streamSilence", 200ms);
  recorder.setFrameInterval(20ms);
  auto events = std::make_shared<PlaybackEvents>();
  auto client = playbackClient(events);
  ASSERT_EQ(start(*client, *events, localTime(2014, 5, 7, 10, 0), localTime(2014, 5, 7, 12, 0)), 3);
  ASSERT_TRUE(waitUntil([&] { return events->frameCount() >= 3; }, kWait));

  // A paused playback sends nothing and keeps its connection past the silence limit.
  ASSERT_TRUE(client->pause());
  EXPECT_TRUE(client->isPaused());
  EXPECT_TRUE(recorder.playbackPaused());
  // 100 ms lets frames already on the way arrive before the count is taken; the 600 ms that follow
  // span three silence limits without a frame or a disconnect.
  spinFor(100ms);
  const size_t pausedAt = events->frameCount();
  spinFor(600ms);
  EXPECT_EQ(events->frameCount(), pausedAt);
  EXPECT_TRUE(events->disconnects.empty());

  // Single steps go from the position of the latest frame.
  const int64_t position = client->position();
  EXPECT_GE(position, 2);
  // A step of +1 from the latest position sends a timeslider jump with mode 0 and the new
  // position; -1 returns to the original.
  EXPECT_TRUE(client->gotoTime(+1));
  ASSERT_TRUE(waitUntil([&] { return client->position() == position + 1; }, kWait));
  EXPECT_TRUE(client->gotoTime(-1));
  ASSERT_TRUE(waitUntil([&] { return client->position() == position; }, kWait));
  std::vector<std::string> jumps;
  for (const auto& r : recorder.requests())
    if (r.path == "play/timeslider") jumps.push_back(r.query.at("mode") + "/" + r.query.at("jumptime"));
  EXPECT_EQ(jumps,
            (std::vector<std::string>{"0/" + std::to_string(position + 1), "0/" + std::to_string(position)}));

  // After play, three more frames must arrive.
  ASSERT_TRUE(client->play());
  EXPECT_FALSE(client->isPaused());
  const size_t resumedAt = events->frameCount();
  ASSERT_TRUE(waitUntil([&] { return events->frameCount() >= resumedAt + 3; }, kWait));

  // Speeds: the word sent, and what comes back.
  struct Case {
    int32_t speed;
    std::optional<std::string> answer;
    int32_t result;
    std::optional<std::string> sent;
  } cases[] = {
      {4000, std::nullopt, 4000, "104"},
      {1000, std::nullopt, 1000, "1"},
      {32000, std::nullopt, 32000, "132"},
      {4000, "108", 8000, "104"},
      {2000, "7", 0, "102"},
      {3000, std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    recorder.setSpeedAnswer(c.answer);
    // Cleared per case so at most the one speed request is present.
    recorder.clearRequests();
    EXPECT_EQ(client->playSpeed(c.speed), c.result) << c.speed;
    const auto requests = recorder.requests();
    if (c.sent) {
      ASSERT_EQ(requests.size(), 1u) << c.speed;
      EXPECT_EQ(requests[0].target, "/play/speed?id=4242&speed=" + *c.sent);
    } else {
      EXPECT_TRUE(requests.empty()) << c.speed;
    }
  }

  // A refused pause is no pause.
  recorder.setOperationStatus("oppause", "0");
  EXPECT_FALSE(client->pause());
  EXPECT_FALSE(client->isPaused());
  EXPECT_TRUE(client->stop());  // "play/opstop"; identifier and connection stay
  EXPECT_EQ(client->playbackID(), "4242");
  EXPECT_EQ(recorder.openStreams(MakerStream::Playback), 1);

  // Without an identifier nothing is sent.
  client->stopPlayStream();
  recorder.clearRequests();
  EXPECT_FALSE(client->play());
  EXPECT_FALSE(client->gotoTime(1));
  EXPECT_EQ(client->playSpeed(2000), 0);
  EXPECT_TRUE(recorder.requests().empty());
  ASSERT_TRUE(streamsOpen(recorder, MakerStream::Playback, 0));
  EXPECT_TRUE(events->disconnects.empty());
}

TEST_P(RyxPlayback, PauseResumeAndSpeedTakeNoClientLock) {
  auto events = std::make_shared<PlaybackEvents>();
  auto client = playbackClient(events);
  // The identifier is fetched first so pause, play and speed have one to send.
  ASSERT_TRUE(client->retainPlaybackID());
  std::mutex m;
  std::condition_variable cv;
  bool locked = false, release = false;
  // Takes the client's lock, signals through the condition variable, then holds the lock until
  // release is set.
  std::thread holder([&] {
    std::lock_guard clientLock(client->clientLock());
    std::unique_lock lock(m);
    locked = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    // The main thread waits until the holder really has the client's lock before calling anything.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return locked; });
  }
  // These go through while another thread holds the client's lock...
  EXPECT_TRUE(client->pause());
  EXPECT_TRUE(client->play());
  EXPECT_EQ(client->playSpeed(2000), 2000);
  // ...a step waits for it.
  std::atomic<bool> stepped{false};
  // gotoTime runs on its own thread because it waits for the client's lock; 100 ms later it must
  // not have finished.
  std::thread stepper([&] {
    client->gotoTime(1);
    stepped = true;
  });
  spinFor(100ms);
  EXPECT_FALSE(stepped.load());
  {
    // release is set under m so the holder's wait predicate cannot miss it; after that both
    // threads must finish.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  stepper.join();
  EXPECT_TRUE(stepped.load());
}

TEST_P(RyxPlayback, TheEndOfTheRecording) {
  // A five-second record at 14:00; playing 14:00 to 15:00 runs past its end.
  recorder.addRecord(played(), {2014, 5, 7, 14, 0, 0, 14, 0, 5});
  auto events = std::make_shared<PlaybackEvents>();
  auto client = playbackClient(events);
  ASSERT_EQ(start(*client, *events, localTime(2014, 5, 7, 14, 0), localTime(2014, 5, 7, 15, 0)), 3);
  ASSERT_TRUE(waitUntil([&] { return events->endReports > 0; }, kWait));
  // 100 ms more makes sure no second end report follows.
  spinFor(100ms);
  std::lock_guard lock(events->mutex);
  EXPECT_EQ(events->endReports, 1);
  // Both ends count, so six frames. The stream stays open after the end and no disconnect is
  // reported.
  EXPECT_EQ(events->frames.size(), 6u);  // 14:00:00 to 14:00:05
  EXPECT_TRUE(events->disconnects.empty());
  EXPECT_EQ(recorder.openStreams(MakerStream::Playback), 1);
}

TEST_P(RyxPlayback, StreamErrors) {
  struct Case {
    const char* what;
    std::function<void(FakeMakerRecorder&)> setUp;
    std::string error;
    bool disconnects;
  } cases[] = {
      {"refused", [](auto& r) { r.setStreamStatus(401, "Unauthorized"); }, "401 Unauthorized (0)", false},
      {"start code",
       [](auto& r) {
         r.setFault(MakerStream::Playback, {MakerStreamFault::Kind::BadStartCode, 2});
       },
       "Unknown Error! (3)", true},
      {"header length",
       [](auto& r) {
         r.setFault(MakerStream::Playback, {MakerStreamFault::Kind::BadHeaderLength, 2});
       },
       "Unknown Error! (3)", true},
      {"dropped",
       [](auto& r) {
         r.setFault(MakerStream::Playback, {MakerStreamFault::Kind::Drop, 2});
       },
       "", true},
  };
  for (const auto& c : cases) {
    // A separate fake per case, so the fault does not reach the next case.
    FakeMakerRecorder other(makerFamily(family()));
    other.addRecord(played(), {2014, 5, 7, 10, 0, 0, 12, 30, 0});
    other.setFrameInterval(5ms);
    c.setUp(other);
    auto events = std::make_shared<PlaybackEvents>();
    auto client = std::make_shared<RyxPlaybackClient>(
        family(), "127.0.0.1", other.port(), std::string("admin"), std::string("1234"), events, 10.0, false);
    // Every case starts normally (status 3); the fault only shows once the stream is running.
    ASSERT_EQ(start(*client, *events, localTime(2014, 5, 7, 11, 0), localTime(2014, 5, 7, 11, 5)), 3)
        << c.what;
    // For cases with a disconnect, the disconnect is waited for; otherwise the error.
    ASSERT_TRUE(waitUntil(
        [&] {
          std::lock_guard lock(events->mutex);
          return c.disconnects ? !events->disconnects.empty() : !events->errors.empty();
        },
        kWait))
        << c.what;
    // In every case the fake's playback stream ends up closed, and 50 ms more lets any late report
    // arrive before counting.
    ASSERT_TRUE(streamsOpen(other, MakerStream::Playback, 0)) << c.what;
    spinFor(50ms);
    std::lock_guard lock(events->mutex);
    if (c.error.empty()) {
      EXPECT_TRUE(events->errors.empty()) << c.what;
    } else {
      ASSERT_EQ(events->errors.size(), 1u) << c.what;
      EXPECT_EQ(describe(events->errors[0]), c.error) << c.what;
    }
    EXPECT_EQ(events->disconnects.size(), c.disconnects ? 1u : 0u) << c.what;
  }
}

TEST_P(RyxPlayback, RecordedDaysAndMinutes) {
  const int channel = 3;
  // One record per page, so the minutes query has to walk pages.
  recorder.setRecordPageSize(1);
  // Channel 3 has two records on 7 May, one on 21 May and one in June; the fixture adds the played
  // channel's record on 7 May.
  recorder.addRecord(channel, {2014, 5, 7, 10, 0, 0, 10, 2, 0});
  recorder.addRecord(channel, {2014, 5, 7, 23, 58, 0, 23, 59, 0});
  recorder.addRecord(channel, {2014, 5, 21, 8, 0, 0, 9, 0, 0});
  recorder.addRecord(channel, {2014, 6, 3, 8, 0, 0, 9, 0, 0});
  auto events = std::make_shared<PlaybackEvents>();
  auto client = playbackClient(events);

  // 32 entries indexed by day of month. A day with a record holds its own number, every other
  // entry, index 0 included, holds "0", and the June record does not appear.
  const auto days = client->getRecordedDays(channel, 2014, 5);
  ASSERT_TRUE(days);
  ASSERT_EQ(days->size(), 32u);
  for (size_t d = 0; d < 32; ++d)
    EXPECT_EQ((*days)[d], d == 7 ? "7" : d == 21 ? "21" : "0") << d;  // channel 10's 7 May counts too

  // 1440 entries, one per minute of the day, holding "1" where a record covers that minute.
  const auto minutes = client->getRecordedMins(channel, 2014, 5, 7);
  ASSERT_TRUE(minutes);
  ASSERT_EQ(minutes->size(), 1440u);
  std::vector<size_t> marked;
  for (size_t i = 0; i < minutes->size(); ++i)
    if ((*minutes)[i] == "1") marked.push_back(i);
  // Both ends count: 10:00 to 10:02 marks 600, 601 and 602, and 23:58 to 23:59 marks 1438 and
  // 1439.
  EXPECT_EQ(marked, (std::vector<size_t>{600, 601, 602, 1438, 1439}));
  std::vector<std::string> pages;
  for (const auto& r : recorder.requests())
    if (r.path == "play/rectimelist") pages.push_back(r.query.at("avdevid") + "@" + r.query.at("start"));
  // Only the minutes query asks for record pages: channel 3 as "2", at starts 0 and 1.
  EXPECT_EQ(pages, (std::vector<std::string>{"2@0", "2@1"}));
  // One identifier serves both queries.
  EXPECT_EQ(recorder.requestCount("play/getid"), 1u);

  // No reply without "start" and "total": none.
  recorder.setCommandHandler("play/rectimelist",
                             [](const auto&) { return std::optional<std::string>("total=1\r\n"); });
  EXPECT_FALSE(client->getRecordedMins(channel, 2014, 5, 7));
  // Without a play identifier: none.
  auto other = std::make_shared<PlaybackEvents>();
  // Set before the new client is made, so that client never gets an identifier and the days query
  // returns none.
  recorder.setPlayId(std::nullopt);
  auto fresh = playbackClient(other);
  EXPECT_FALSE(fresh->getRecordedDays(channel, 2014, 5));
}

// ---- Recording mode ----

TEST_P(RyxClients, RecordingModeReports) {
  // From the table: the key may be upper case, any number after it is reported as given, a
  // non-number is reported as 0, and no "record" key or no reply means no report.
  struct Case {
    std::optional<std::string> body;
    std::optional<int32_t> reported;
  } cases[] = {
      {"record=1\r\n", 1},
      {"RECORD=0\r\n", 0},
      {"record=2\r\n", 2},
      {"record=abc\r\n", 0},
      {"status=1\r\n", std::nullopt},
      {std::nullopt, std::nullopt},  // no reply at all
  };
  for (const auto& c : cases) {
    // A recorder of its own for each case: a check runs once per recorder at a
    // time, and the previous case's check may still be finishing on a busy machine.
    FakeMakerRecorder own{makerFamily(GetParam())};
    // The handler returns the case's body as the reply, or none when body is nullopt.
    own.setCommandHandler("config/manrecord", [body = c.body](const auto&) { return body; });
    auto events = std::make_shared<ControlEvents>();
    auto control = std::make_shared<RyxControl>(family(), "127.0.0.1", own.port(), std::string("admin"),
                                                std::string("1234"), events);
    control->checkRecordingMode(0);
    // Waiting for the request first means the absence check below covers the time after the reply.
    ASSERT_TRUE(own.waitForRequests("config/manrecord", 1, kWait));
    if (c.reported) {
      ASSERT_TRUE(waitUntil([&] { return events->count() == 1; }, kWait)) << c.body.value_or("(none)");
      EXPECT_EQ(events->modes[0], *c.reported);
      // The report arrives off the main thread.
      EXPECT_EQ(events->onMainThread, 0);
    } else {
      // 100 ms without a report is taken as none.
      spinFor(100ms);
      EXPECT_EQ(events->count(), 0u) << c.body.value_or("(none)");
    }
  }
}

TEST_P(RyxClients, RecordingModeSwitch) {
  auto events = std::make_shared<ControlEvents>();
  auto control = std::make_shared<RyxControl>(family(), "127.0.0.1", recorder.port(), std::string("admin"),
                                              std::string("1234"), events);
  // setRecordingMode returns only after the fake has the new mode, so both checks follow directly
  // without a wait.
  control->setRecordingMode(0, 1);
  EXPECT_EQ(recorder.recordingMode(), 1);
  ASSERT_EQ(recorder.requests().size(), 1u);
  EXPECT_EQ(recorder.requests()[0].target, "/config/manrecord?record=1");
  control->checkRecordingMode(0);
  ASSERT_TRUE(waitUntil([&] { return events->count() == 1; }, kWait));
  EXPECT_EQ(events->modes[0], 1);
  control->setRecordingMode(0, 0);
  EXPECT_EQ(recorder.recordingMode(), 0);
  // A port of 0 means 80.
  EXPECT_EQ(RyxControl(family(), "127.0.0.1", 0, std::nullopt, std::nullopt, {}).port(), 80);
}

TEST_P(RyxClients, OneRecordingModeCheckAtATime) {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
  };
  // Shared by the handler and the test; the handler holds each check's reply until the gate opens,
  // for at most 10 s.
  auto gate = std::make_shared<Gate>();
  recorder.setCommandHandler("config/manrecord", [gate](const auto&) {
    std::unique_lock lock(gate->m);
    gate->cv.wait_for(lock, 10s, [&] { return gate->open; });
    return std::optional<std::string>("record=1\r\n");
  });
  auto events = std::make_shared<ControlEvents>();
  auto first = std::make_shared<RyxControl>(family(), "127.0.0.1", recorder.port(), std::string("admin"),
                                            std::string("1234"), events);
  auto second = std::make_shared<RyxControl>(family(), "127.0.0.1", recorder.port(), std::string("admin"),
                                             std::string("1234"), events);
  // The first check's request must reach the fake before the other calls, so they overlap with it.
  first->checkRecordingMode(0);
  ASSERT_TRUE(recorder.waitForRequests("config/manrecord", 1, kWait));
  // A second check on the same control, and one on another control of the same host and port, must
  // both send nothing while the first is pending.
  first->checkRecordingMode(0);
  second->checkRecordingMode(0);  // another control of the same recorder
  spinFor(200ms);
  EXPECT_EQ(recorder.requestCount("config/manrecord"), 1u);
  {
    std::lock_guard lock(gate->m);
    gate->open = true;
  }
  gate->cv.notify_all();
  // When the gate opens there is exactly one report and still one request: the held-back checks
  // are not sent later.
  ASSERT_TRUE(waitUntil([&] { return events->count() == 1; }, kWait));
  spinFor(100ms);
  EXPECT_EQ(events->count(), 1u);
  EXPECT_EQ(recorder.requestCount("config/manrecord"), 1u);
  // Once it has ended, the next check goes out (on a slow machine the loop may
  // start a third before it looks again).
  ASSERT_TRUE(waitUntil(
      [&] {
        // Calls the check on every turn until a second request arrives.
        second->checkRecordingMode(0);
        return recorder.requestCount("config/manrecord") >= 2;
      },
      kWait));
  ASSERT_TRUE(waitUntil([&] { return events->count() >= 2; }, kWait));
}

// ---- The families under their own names ----

#define FAMILY_EVENTS(Family, prefix)                                                                        \
  struct Family##Events : Zorvel##Family##HttpClientDelegate,                                                \
                          Zorvel##Family##PlaybackClientDelegate,                                            \
                          Zorvel##Family##ControlControlDelegate {                                           \
    std::atomic<int> frames{0}, statuses{0}, modes{0};                                                       \
    void prefix##HttpClientDidReceiveData(Zorvel##Family##HttpClient&, std::span<const uint8_t>,             \
                                          std::span<const uint8_t>, int32_t) override {                      \
      ++frames;                                                                                              \
    }                                                                                                        \
    void prefix##HttpClientDidReceiveError(Zorvel##Family##HttpClient&, const RyxError&) override {}         \
    void prefix##HttpClientDidDisconnect(Zorvel##Family##HttpClient&, const RyxError&) override {}           \
    void prefix##HttpClientCommandStatus(Zorvel##Family##HttpClient&, int32_t, int32_t) override {}          \
    void prefix##HttpClientMediaPlayRequestStatus(Zorvel##Family##HttpClient&, int32_t, platform::TimePoint, \
                                                  platform::TimePoint, int32_t) override {}                  \
    void prefix##PlaybackClientDidReceiveData(Zorvel##Family##PlaybackClient&, std::span<const uint8_t>,     \
                                              std::span<const uint8_t>, int32_t) override {}                 \
    void prefix##PlaybackClientDidReceiveError(Zorvel##Family##PlaybackClient&, const RyxError&) override {} \
    void prefix##PlaybackClientDidDisconnect(Zorvel##Family##PlaybackClient&, const RyxError&) override {}   \
    void prefix##PlaybackClientMediaPlayRequestStatus(Zorvel##Family##PlaybackClient&, int32_t,              \
                                                      platform::TimePoint, platform::TimePoint,              \
                                                      int32_t status) override {                             \
      if (status == 3) ++statuses;                                                                           \
    }                                                                                                        \
    void prefix##PlaybackClientCommandStatus(Zorvel##Family##PlaybackClient&, int32_t, int32_t) override {}  \
    void prefix##Control(Zorvel##Family##Control&, int32_t mode) override {                                  \
      if (mode == 1) ++modes;                                                                                \
    }                                                                                                        \
  };
// Each expansion defines one Events type that implements a family's live, playback and control
// delegates under that family's prefix. Counters are atomic because control reports arrive off the
// main thread. Only status 3 and mode 1 count, and override makes every name match its interface.
FAMILY_EVENTS(Axo, zorvelaxo)
FAMILY_EVENTS(Bexo, zorvelbexo)
FAMILY_EVENTS(Cirro, zorvelCirro)
#undef FAMILY_EVENTS

template <class Events, class Live, class Playback, class Control>
void runFamily(testpeers::MakerFamily makerFamily, int channelCount) {
  // A fresh fake per family. Live video comes only from the last channel and the recorded span is
  // on channel 1, so the two requests differ in their flags.
  FakeMakerRecorder recorder(makerFamily);
  recorder.setFrameInterval(5ms);
  recorder.setLiveChannels({channelCount});
  recorder.setRecordingMode(1);
  recorder.addRecord(1, {2014, 5, 7, 10, 0, 0, 12, 30, 0});
  auto events = std::make_shared<Events>();
  auto live =
      std::make_shared<Live>(recorder.liveUrl(), std::string("admin"), std::string("1234"), events, 10.0);
  auto playback = std::make_shared<Playback>("127.0.0.1", recorder.port(), std::string("admin"),
                                             std::string("1234"), events, 10.0, false);
  auto control = std::make_shared<Control>("127.0.0.1", recorder.port(), std::string("admin"),
                                           std::string("1234"), events);
  live->start();
  // Playback of channel 1, which the record covers, and one recording-mode check are started
  // together with the live stream.
  playback->startPlayStream(1, localTime(2014, 5, 7, 11, 0), localTime(2014, 5, 7, 11, 1));
  control->checkRecordingMode(0);
  // Needs a live frame, a status 3 playback report and a mode 1 report, each through the family's
  // own delegate names.
  EXPECT_TRUE(
      waitUntil([&] { return events->frames > 0 && events->statuses == 1 && events->modes == 1; }, kWait));
  // The live path still flags every channel, even though only the last one sends frames.
  EXPECT_EQ(live->streamPath(),
            "/live/mav/nvrprofilestream?id=31337&avdevid=" + ones(channelCount) + "&profile=1");
  for (const auto& request : recorder.streamRequests()) {
    if (request.kind == MakerStream::Playback) {
      // The playback stream request flags only channel 1.
      EXPECT_EQ(request.query.at("avdevid"), ones(channelCount, 1));
    }
  }
  // Stopping and draining the main queue before the fake is destroyed at the end of the function.
  live->stop();
  playback->stopPlayStream();
  testsupport::drainMainQueue();
}

TEST(ZorvelFamilies, EachFamilyReportsUnderItsOwnNames) {
  // There is no fixture here, so the same delays as in RyxClients are installed directly and hold
  // for all three runs.
  testsupport::TestTiming::Installed timing;
  timing->setDelay("recorder.request", 10s);
  timing->setDelay("socket.connect", 10s);
  timing->setDelay("socket.write", 10s);
  timing->setDelay("recorder.streamSilence", 5s);
  // Axo runs with 9 channels; Bexo and Cirro with 16.
  runFamily<AxoEvents, ZorvelAxoHttpClient, ZorvelAxoPlaybackClient, ZorvelAxoControl>(
      testpeers::MakerFamily::Axo, 9);
  runFamily<BexoEvents, ZorvelBexoHttpClient, ZorvelBexoPlaybackClient, ZorvelBexoControl>(
      testpeers::MakerFamily::Bexo, 16);
  runFamily<CirroEvents, ZorvelCirroHttpClient, ZorvelCirroPlaybackClient, ZorvelCirroControl>(
      testpeers::MakerFamily::Cirro, 16);
}

}  // namespace
