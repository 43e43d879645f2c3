/*
 * A recorder channel that builds its stream URLs from host and channel identifier, drives
 * pan-tilt-zoom and reads the recording timeline. `setHostString` writes live, playback and
 * snapshot URLs into the sources the `_OverrideToCreate` hooks produce, and credentials go into
 * those same sources. Pan-tilt steps run on the main thread over one kept NSPTZConnection, which
 * the callbacks, `destroy` and the destructor drop. `timelineFrom` downloads the getParts reply
 * and `parseTimeline` turns its alternating run lengths into Record spans.
 */
#include "cameras/orlu/OrluNVRChannel.h"

#include <algorithm>
#include <cstdio>

#include "cameras/http/HttpMJPGVideoSource.h"
#include "cameras/orlu/HttpMJPGPlaybackVideoSource.h"
#include "cameras/orlu/OrluUrl.h"
#include "core/Create.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NumberText.h"
#include "platform/ReleaseOnMainThread.h"
#include "platform/Timing.h"
#include "platform/UrlAuthority.h"
#include "platform/UrlLoader.h"
#include "platform/UserDefaults.h"

namespace cameras {
namespace {

// "http://" and the host text without a prefix of its own, then `rest`.
std::string urlOn(const core::OptString& hostText, std::string_view rest) {
  return "http://" + std::string(platform::withoutHttpPrefix(core::orNull(hostText))) + std::string(rest);
}

}  // namespace

void OrluNVRChannel::init() {
  core::Channel::init();
  // CapableOf answers only from these three names, by exact, case-sensitive match; before init the
  // list is empty.
  _capabilities = {core::kCapTimeBasePlaybackSupport, core::kCapOpticalPanTiltSupport,
                   core::kCapOpticalZoomSupport};
}

std::shared_ptr<core::StreamSource> OrluNVRChannel::_OverrideToCreatePrimaryVideoSource() {
  auto source = core::create<HttpMJPGVideoSource>();
  source->setCodecType(core::StreamCodecType::H264);
  return source;
}

std::shared_ptr<core::StreamSource> OrluNVRChannel::_OverrideToCreatePlaybackVideoSource() {
  auto source = core::create<HttpMJPGPlaybackVideoSource>();
  source->setCodecType(core::StreamCodecType::H264);
  return source;
}

std::shared_ptr<core::StreamSource> OrluNVRChannel::_OverrideToCreateSecondaryVideoSoure() {
  auto source = core::create<HttpMJPGVideoSource>();
  source->setCodecType(core::StreamCodecType::H264);
  return source;
}

std::string OrluNVRChannel::playbackSession() {
  auto stored = platform::UserDefaults::standardUserDefaults().stringForKey(kSessionDefaultName);
  // A stored user default, even an empty one, wins over kDefaultSession.
  return stored ? *stored : std::string(kDefaultSession);
}

core::OptString OrluNVRChannel::ChannelID() const {
  // The copy is taken under the lock, so readers on other threads never see a half-written value.
  std::lock_guard lock(_fieldsMutex);
  return _channelID;
}

void OrluNVRChannel::setChannelID(const core::OptString& id) {
  std::lock_guard lock(_fieldsMutex);
  _channelID = id;
}

core::OptString OrluNVRChannel::HostAddress() const {
  std::lock_guard lock(_fieldsMutex);
  return _hostAddress;
}

void OrluNVRChannel::setHostAddress(const core::OptString& host) {
  std::lock_guard lock(_fieldsMutex);
  _hostAddress = host;
}

std::string OrluNVRChannel::encodedChannelID() const {
  auto id = ChannelID();
  // Without an identifier, the URLs carry the literal text "(null)" where the channel number goes.
  return id ? percentEncode(*id) : std::string("(null)");
}

void OrluNVRChannel::setHostString(const core::OptString& host) {
  core::Channel::setHostString(host);
  setHostAddress(host);
  // The identifier is read now, which is why setChannelID has to come first; a later setChannelID
  // leaves these URLs unchanged.
  const std::string id = encodedChannelID();
  const std::string live = urlOn(host, "/airvideo/media?channel=channel" + id + "&stream=2&audiooff=1");
  if (auto source = VideoStream()) source->setConnectionString(live);
  if (auto source = SecondaryVideoStream()) source->setConnectionString(live);
  if (auto source = PlaybackVideoStream()) {
    source->setConnectionString(
        urlOn(host, "/airvideo/playback?channel=channel" + id +
                        "&track=video&audiooff=1&session=" + percentEncode(playbackSession())));
    // Only a source of the playback class takes a snapshot URL; "[time]" is passed on literally.
    if (auto playback = std::dynamic_pointer_cast<HttpMJPGPlaybackVideoSource>(source))
      playback->setSnapshotConnectionString(
          urlOn(host, "/cgi-bin/snapshot?channel=channel" + id + "&timestamp=[time]"));
  }
}

void OrluNVRChannel::setUserString(const core::OptString& user) {
  core::Channel::setUserString(user);
  for (const auto& source : {VideoStream(), SecondaryVideoStream(), PlaybackVideoStream(), AudioStream()})
    if (source) source->setUserString(user);
}

void OrluNVRChannel::setPasswordString(const core::OptString& password) {
  core::Channel::setPasswordString(password);
  for (const auto& source : {VideoStream(), SecondaryVideoStream(), PlaybackVideoStream(), AudioStream()})
    if (source) source->setPasswordString(password);
}

bool OrluNVRChannel::CapableOf(const std::string& capability) {
  return std::find(_capabilities.begin(), _capabilities.end(), capability) != _capabilities.end();
}

std::optional<std::vector<uint8_t>> OrluNVRChannel::fnHttpDownload(const std::string& url) {
  platform::UrlReply reply = platform::UrlLoader::sendSynchronousRequest(platform::UrlRequest(url));
  // Any completed reply counts, whatever its HTTP status; unlike fetchDocument, no cache policy or
  // time-out is set here.
  if (!reply.ok) return std::nullopt;
  return std::move(reply.body);
}

core::OptString OrluNVRChannel::fnHttpCommand(const std::string& url) {
  auto body = fnHttpDownload(url);
  if (!body) return std::nullopt;
  return std::string(body->begin(), body->end());
}

void OrluNVRChannel::resetPanTiltZoom(bool) {
  // The reply is discarded; the call blocks its thread until the request completes.
  fnHttpCommand(urlOn(HostAddress(), "/config/ptz_home.cgi?act=go"));
}

void OrluNVRChannel::relativePan(float pan, float tilt, float zoom) {
  // The connection's socket lives on the main thread; a step given elsewhere
  // (a screen's command queue) is carried out there, in the order given.
  if (!platform::isMainThread()) {
    // Only a weak reference is queued, so a channel released before the main queue reaches the
    // step is not kept alive and the step is dropped.
    std::weak_ptr<core::Channel> weak = weak_from_this();
    platform::mainQueue().async([weak, pan, tilt, zoom] {
      if (auto self = std::static_pointer_cast<OrluNVRChannel>(weak.lock()))
        self->relativePan(pan, tilt, zoom);
    });
    return;
  }
  // The connection's scale is five times the caller's: a pan of 0.2 goes out as 1.0.
  const float p = 5.0f * pan, t = 5.0f * tilt, z = 5.0f * zoom;
  // A live connection takes the step directly; one that exists but is no longer connected is
  // cancelled below and replaced.
  if (_ptzConnection && _ptzConnection->Connected()) {
    _ptzConnection->relativePan(p, t, z);
    return;
  }
  const std::string url = urlOn(HostAddress(), "/airvideo/ptz?channel=channel" + encodedChannelID());
  auto self = std::static_pointer_cast<OrluNVRChannel>(shared_from_this());
  // The aliasing shared_ptr shares the channel's ownership, so the weak delegate expires exactly
  // when the channel does.
  std::weak_ptr<NSPTZConnectionDelegate> delegate =
      std::shared_ptr<NSPTZConnectionDelegate>(self, self.get());
  if (_ptzConnection) _ptzConnection->cancel();
  _ptzConnection = NSPTZConnection::connectionWithRequest(url, "POST", delegate);
  _ptzConnection->start();
  _ptzConnection->relativePan(p, t, z);
}

OrluNVRChannel::~OrluNVRChannel() {
  // The connection is moved out and cancelled on the main thread, since the last owner may let go
  // of the channel on another thread.
  platform::releaseOnMainThread(std::move(_ptzConnection), &NSPTZConnection::cancel);
}

void OrluNVRChannel::destroy() {
  // The connection is the main thread's: a destroy from elsewhere closes it there.
  platform::onMainThread(this, &OrluNVRChannel::closePtzConnection);
  core::Channel::destroy();
}

void OrluNVRChannel::closePtzConnection() {
  // Moving it out empties the member before cancel runs, and an empty pointer makes this a no-op.
  if (auto connection = std::move(_ptzConnection)) connection->cancel();
}

void OrluNVRChannel::dropPtzConnection(NSPTZConnection& connection) {
  // Only the current connection is dropped; a callback from an older, replaced connection leaves
  // the new one in place.
  if (_ptzConnection.get() == &connection) _ptzConnection.reset();
}

void OrluNVRChannel::connectionDidFinishLoading(NSPTZConnection& connection) {
  dropPtzConnection(connection);
}

void OrluNVRChannel::connectionDidFailWithError(NSPTZConnection& connection, const std::string&) {
  dropPtzConnection(connection);
}

namespace {

// Reads the first timeline item as a flag: leading white space, one sign and leading zeros are
// skipped, then a digit 1–9 or Y/y/T/t means true. "1" and "yes" read true; "0", "-00" and "" read
// false.
bool readsAsTrue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  const char c = text[i];
  return (c >= '1' && c <= '9') || c == 'Y' || c == 'y' || c == 'T' || c == 't';
}

// Removes every occurrence of `what`, also those that removing others brings
// together ("<Pa<Parts>rts>"), in one pass: each byte is kept, then dropped
// again when it completes an occurrence at the end of what is kept.
void eraseAll(std::string& text, std::string_view what) {
  if (what.empty()) return;
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // kept never passes i, so writing in place never overwrites a byte not yet read.
    text[kept++] = text[i];
    if (kept >= what.size() && std::string_view(text).substr(kept - what.size(), what.size()) == what)
      kept -= what.size();
  }
  text.resize(kept);
}

}  // namespace

std::vector<std::shared_ptr<core::Record>> OrluNVRChannel::parseTimeline(const std::string& reply,
                                                                         platform::TimePoint from,
                                                                         platform::TimePoint to,
                                                                         int64_t parts, int32_t type) {
  std::vector<std::shared_ptr<core::Record>> records;
  // Replies under 16 bytes also give no records, before any splitting.
  if (parts <= 0 || reply.size() < 16) return records;
  std::string text = reply;
  eraseAll(text, "<Parts>");
  eraseAll(text, "</Parts>");
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    // The cap bounds the items vector at kMaxTimelineItems; the rest of the text is ignored.
    if (items.size() >= kMaxTimelineItems) break;
    size_t dash = text.find('-', start);
    items.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  const double F = platform::secondsSince1970(from);
  const double T = platform::secondsSince1970(to);
  const double unit = (T - F) / static_cast<double>(parts);
  const bool firstState = readsAsTrue(items[0]);
  int64_t position = 0;
  // Example: "<Parts>1-10-20-5</Parts>" with from 0 s, to 100 s and parts 100 gives a unit of 1 s.
  // The item "1" marks the first run as recorded, so 10 gives [0, 10], 20 is a gap, and 5 gives
  // [30, 35].
  for (size_t i = 1; i < items.size(); ++i) {
    const int64_t n = platform::integerValue(items[i]);
    // Odd items share the first item's state and even items the opposite, so the runs alternate
    // between recorded and not.
    const bool recorded = (i % 2 == 1) ? firstState : !firstState;
    if (recorded) {
      records.push_back(core::Record::recordFrom(
          platform::fromSecondsSince1970(F + unit * static_cast<double>(position)),
          platform::fromSecondsSince1970(F + unit * (static_cast<double>(position) + static_cast<double>(n))),
          type));
    }
    // 64-bit arithmetic that saturates instead of overflowing.
    if (n > 0 && position > INT64_MAX - n)
      position = INT64_MAX;
    else if (n < 0 && position < INT64_MIN - n)
      position = INT64_MIN;
    else
      position += n;
  }
  return records;
}

std::vector<std::shared_ptr<core::Record>> OrluNVRChannel::timelineFrom(platform::TimePoint from,
                                                                        platform::TimePoint to,
                                                                        int64_t parts) {
  if (parts <= 0) return {};
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, "&part=%lld&starttime=%.0f&endtime=%.0f",
                static_cast<long long>(parts), platform::secondsSince1970(from),
                platform::secondsSince1970(to));
  const std::string url =
      urlOn(HostAddress(), "/cgi-bin/playbackinfo?channel=channel" + encodedChannelID() + "&action=getParts" +
                               numbers + "&type=record&eventtype=record");

  // The caller is a strip's own worker: the download waits there, so the
  // model's main queue goes on turning while the recorder takes its time.
  std::vector<std::shared_ptr<core::Record>> records;
  if (auto body = fnHttpDownload(url)) {
    std::string text(body->begin(), body->end());
    bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // A body with any byte of 0x80 or above gives no records at all, as does a failed download.
    if (ascii) records = parseTimeline(text, from, to, parts, 1);  // kind 1: recordings
  }
  return records;
}

}  // namespace cameras
