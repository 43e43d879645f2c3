/*
 * Drives one recorder playback in two parts: HTTP commands sent through `RyxCommand` and keyed by
 * a play identifier, and a raw stream connection inherited from `RyxStreamConnection`, whose
 * callbacks go to the weakly held delegate tagged with the start they belong to. A start runs on
 * the main thread in this order: `startPlayStream` stores the parameters and calls `connect`;
 * `streamDidConnect` runs `mediaPlay` (identifier, record check, search) off the main thread; the
 * stream request is then written back on the main thread. The recursive `_lock` serializes these
 * multi-request sequences and the list queries, and it may be taken again by nested calls.
 * `_stateMutex` guards only the identifier and the playback parameters and is held just long
 * enough to copy them.
 */
#include "recorders/ryx/RyxPlaybackClient.h"

#include <algorithm>
#include <climits>
#include <thread>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "recorders/ryx/RyxCommand.h"
#include "recorders/ryx/RyxRecordList.h"

namespace recorders {
namespace {

struct SpeedWord {
  int32_t speed;
  const char* word;
};
// Pairs each speed in thousandths with the word the recorder uses; for example, 4000 is sent as
// "104".
constexpr SpeedWord kSpeeds[] = {{1000, "1"},   {2000, "102"},  {4000, "104"},
                                 {8000, "108"}, {16000, "116"}, {32000, "132"}};

std::string dateText(const RyxDateFields& f) {
  // The seconds are always written as 0, and the fields are not padded, so month 3 is written "3".
  return std::to_string(f.year) + "," + std::to_string(f.month) + "," + std::to_string(f.day) + "," +
         std::to_string(f.hour) + "," + std::to_string(f.minute) + ",0";
}

// The recorder's input number of a channel: the channel number minus 1, 0 for
// channel 0 or 1.
int32_t inputNumberOf(int32_t channel) {
  // Channel 5 gives input 4; channel 1, channel 0 and any negative channel give 0.
  return channel > 1 ? channel - 1 : 0;
}

std::string rectimeCommand(const std::string& id, const std::string& input, int32_t first,
                           const std::string& year, const std::string& month, const std::string& day) {
  // `first` is the record index the requested page starts at; the first page uses 0.
  return "play/rectimelist?id=" + id + "&avdevid=" + input + "&start=" + std::to_string(first) +
         "&recyear=" + year + "&recmonth=" + month + "&recday=" + day;
}

}  // namespace

RyxPlaybackClient::RyxPlaybackClient(RyxFamily family, std::string host, int port, core::OptString user,
                                     core::OptString password,
                                     std::weak_ptr<RyxPlaybackClientDelegate> delegate, double timeoutSeconds,
                                     bool isRelay)
    : RyxStreamConnection(family, MavStreamParser::Mode::Playback, std::move(host),
                          static_cast<uint16_t>(port > 0 && port <= 65535 ? port : 80), std::move(user),
                          std::move(password), timeoutSeconds),
      _delegate(std::move(delegate)),
      _isRelay(isRelay) {}

RyxPlaybackClient::~RyxPlaybackClient() = default;

// ---- Commands ----

core::OptString RyxPlaybackClient::getDataInKey(std::string_view data, std::string_view key) {
  return RyxCommand::getDataInKey(data, key);
}

std::optional<std::string> RyxPlaybackClient::httpRequest(std::string_view command) {
  // A new `RyxCommand` is built for each request from the current host, port and credentials.
  return RyxCommand(_host, _port, _user, _password).request(command);
}

core::OptString RyxPlaybackClient::httpRequestReturnDataKey(std::string_view command, std::string_view key) {
  return RyxCommand(_host, _port, _user, _password).requestValue(command, key);
}

core::OptString RyxPlaybackClient::playbackID() const {
  // Returns a copy taken under the state lock, so callers get a snapshot even while another thread
  // replaces the identifier.
  std::lock_guard lock(_stateMutex);
  return _playbackId;
}

RyxPlaybackClient::Playback RyxPlaybackClient::playback() const {
  std::lock_guard lock(_stateMutex);
  return _playback;
}

core::OptString RyxPlaybackClient::commandWithId(std::string_view before, std::string_view after,
                                                 std::string_view key) {
  const core::OptString id = playbackID();
  // With no identifier nothing is sent and the answer is none.
  if (!id) return std::nullopt;
  return httpRequestReturnDataKey(std::string(before) + *id + std::string(after), key);
}

core::OptString RyxPlaybackClient::doPlay() {
  return commandWithId("play/opplay?id=", "", "status");
}
core::OptString RyxPlaybackClient::doPause() {
  return commandWithId("play/oppause?id=", "", "status");
}
core::OptString RyxPlaybackClient::doStop() {
  return commandWithId("play/opstop?id=", "", "status");
}

core::OptString RyxPlaybackClient::doGoto(int32_t offset) {
  // The sum is taken in 64 bits and then clamped to the int32 range. Position 100 with offset -30
  // asks for jumptime=70; a sum past INT32_MAX is sent as INT32_MAX.
  const int64_t target = std::clamp<int64_t>(position() + int64_t(offset), INT32_MIN, INT32_MAX);
  return commandWithId("play/timeslider?id=", "&mode=0&jumptime=" + std::to_string(target), "starttime");
}

core::OptString RyxPlaybackClient::doSpeed(const std::string& word) {
  return commandWithId("play/speed?id=", "&speed=" + word, "speed");
}

std::string RyxPlaybackClient::doGetID() {
  core::OptString login = httpRequestReturnDataKey("config/login", "login");
  // Only an explicit "0" counts as a refused login. No reply at all goes straight on to
  // "play/getid".
  if (login == "0") {
    const int repeats = platform::Timing::current()->count("recorder.playLoginRepeats", 1);
    for (int i = 0; i < repeats && login == "0"; ++i) {
      login = httpRequestReturnDataKey("config/login", "login");
      // The wait follows every repeat, even one that succeeded. With the default of one repeat, a
      // refused first login costs one more request and 3 s.
      std::this_thread::sleep_for(
          platform::Timing::current()->delay("recorder.loginWait", platform::Duration(3.0)));
    }
    if (login == "0") return std::string();
  }
  // An empty host gives no identifier, even after a login that succeeded.
  if (_host.empty()) return std::string();
  // An identifier that could not go safely into a request counts as none.
  auto fetch = [this]() -> core::OptString {
    core::OptString id = httpRequestReturnDataKey("play/getid", "id");
    if (id && RyxCommand::isValidIdentifier(*id)) return id;
    return std::nullopt;
  };
  core::OptString id = fetch();
  // One attempt plus up to 6 retries by default, each retry preceded by a 2 s wait: at most 7
  // requests and 12 s of waiting, plus the request time.
  const int retries = platform::Timing::current()->count("recorder.playIdRetries", 6);
  for (int i = 0; i < retries && !id; ++i) {
    std::this_thread::sleep_for(
        platform::Timing::current()->delay("recorder.playIdWait", platform::Duration(2.0)));
    id = fetch();
  }
  // The empty text stands for "none"; `retainPlaybackID` tests for it.
  return id ? *id : std::string();
}

bool RyxPlaybackClient::retainPlaybackID() {
  // Holding the client lock keeps two threads from fetching an identifier at the same time. It is
  // recursive because `mediaPlay` and the list queries already hold it when they call in.
  std::lock_guard lock(_lock);
  if (playbackID()) return true;
  std::string id = doGetID();
  if (id.empty()) return false;
  // The state lock is taken only after the slow requests, so `playbackID` readers are not held up
  // by them.
  std::lock_guard state(_stateMutex);
  _playbackId = std::move(id);
  return true;
}

bool RyxPlaybackClient::doCheckDateTimeForPlayback() {
  std::lock_guard lock(_lock);
  const core::OptString id = playbackID();
  const Playback p = playback();
  // Only the start minute is checked against the day's records; the end time plays no part.
  const RyxDateFields start = localDateFields(p.start);
  const std::string year = std::to_string(start.year), month = std::to_string(start.month),
                    day = std::to_string(start.day);
  const std::string idText = core::orNull(id);
  std::string first = httpRequest(rectimeCommand(idText, p.inputNumber, 0, year, month, day)).value_or("");
  // A first page without a reply, or without "total", counts as 0 records.
  const int32_t total = RyxCommand::intValue(RyxCommand::getDataInKey(first, "total").value_or("0"));
  const RyxWalkEnd end = walkRyxRecords(
      std::move(first), total,
      [&](int32_t index) {
        return httpRequest(rectimeCommand(idText, p.inputNumber, index, year, month, day));
      },
      [&](const RyxRecord& record) { return ryxRecordContains(record, start); });
  return end == RyxWalkEnd::Matched;
}

core::OptString RyxPlaybackClient::doGetRecEffectiveDateTimeCommandForPlayback() {
  std::lock_guard lock(_lock);
  // A failed check makes `mediaPlay` answer `kStatusNoRecording`.
  if (!doCheckDateTimeForPlayback()) return std::nullopt;
  const Playback p = playback();
  return "avdevids=" + p.channelList + "&recstarttime=" + dateText(localDateFields(p.start)) +
         "&recendtime=" + dateText(localDateFields(p.end));
}

void RyxPlaybackClient::doSearchdataForPlay(const std::string& text) {
  const core::OptString id = playbackID();
  // Without an identifier nothing is sent; the reply is never read.
  if (id) httpRequest("play/searchdata?id=" + *id + "&" + text);
}

int32_t RyxPlaybackClient::mediaPlay() {
  std::lock_guard lock(_lock);
  // The identifier comes first because both the record check and the search send it. A status
  // other than 3 keeps the stream request from being written.
  if (!retainPlaybackID()) return kStatusNoPlayId;
  const core::OptString search = doGetRecEffectiveDateTimeCommandForPlayback();
  if (!search) return kStatusNoRecording;
  doSearchdataForPlay(*search);
  return kStatusRequested;
}

std::string RyxPlaybackClient::streamPathOfPlayback() const {
  return "/play/mav/nvrprofilestream?id=" + core::orNull(playbackID()) +
         "&avdevid=" + playback().channelList + (_isRelay ? "&profile=1" : "&profile=0");
}

// ---- The stream ----

bool RyxPlaybackClient::startPlayStream(RyxPlaybackStartId start, int32_t channel,
                                        platform::TimePoint startTime, platform::TimePoint endTime) {
  if (!platform::isMainThread()) {
    // Posted to the main thread; the call answers true without knowing the socket outcome, which
    // reaches the delegate from `connect` instead.
    onMain(
        [this, start, channel, startTime, endTime] { startPlayStream(start, channel, startTime, endTime); });
    return true;
  }
  // Called with `kEveryStart`, so whatever start the earlier stream carried is stopped.
  stopPlayStream();
  Playback p;
  p.channel = channel;
  p.start = startTime;
  p.end = endTime;
  p.inputNumber = std::to_string(inputNumberOf(channel));
  // One entry per channel of the family. Channel 2 of a 9-channel family gives
  // "0,1,0,0,0,0,0,0,0"; a channel outside 1..N marks none.
  for (int i = 1; i <= channelCountOf(_family); ++i)
    p.channelList += std::string(i > 1 ? "," : "") + (i == channel ? "1" : "0");
  {
    std::lock_guard state(_stateMutex);
    _playback = std::move(p);
  }
  // Kept atomic for the `channel()` readers on other threads.
  _channel.store(channel);
  // From here on every report of this client's stream answers this start.
  _streamStart = start;
  // Cleared so that `firstTime` and `position` start again with this stream.
  _parser.reset();
  return connect();
}

bool RyxPlaybackClient::connect() {
  if (!platform::isMainThread()) {
    onMain([this] { connect(); });
    return true;
  }
  std::string error;
  if (openSocket(&error)) return true;
  platform::log("Error to connect. The reason is " + error);
  const Playback p = playback();
  // The refusal is reported with the stored playback parameters, and then false is returned.
  if (auto d = delegate())
    d->playbackClientMediaPlayRequestStatus(*this, _streamStart, p.channel, p.start, p.end,
                                            kStatusSocketRefused);
  return false;
}

void RyxPlaybackClient::disconnect() {
  // Unlike `stopPlayStream`, this keeps the play identifier.
  onMain([this] { closeSocket(false); });
}

void RyxPlaybackClient::stopPlayStream(RyxPlaybackStartId upTo) {
  onMain([this, upTo] {
    // A stop posted for start 7 that runs after start 8 has opened does nothing. `kEveryStart`,
    // UINT64_MAX, always passes this check.
    if (_streamStart > upTo) return;
    {
      std::lock_guard state(_stateMutex);
      // Forgetting the identifier makes the next start fetch a new one.
      _playbackId.reset();
    }
    // Clearing the pause means `streamMayStaySilent` no longer lets a silent stream go on.
    _paused.store(false);
    closeSocket(false);
  });
}

void RyxPlaybackClient::destroy() {
  stopPlayStream();
  // Posted after the stop, so the stop runs before the parameters and the parser are reset.
  onMain([this] {
    {
      std::lock_guard state(_stateMutex);
      _playback = Playback();
    }
    _parser.reset();
  });
}

void RyxPlaybackClient::streamDidConnect() {
  // The continuation runs only while this socket is current, that is for the
  // stream of this start.
  requestThenMain([this] { return mediaPlay(); },
                  [this, start = _streamStart](int32_t status) {
                    if (status == kStatusRequested) writeStreamRequest(streamPathOfPlayback());
                    const Playback p = playback();
                    if (auto d = delegate())
                      d->playbackClientMediaPlayRequestStatus(*this, start, p.channel, p.start, p.end,
                                                              status);
                  });
}

void RyxPlaybackClient::streamDidCutFrame(std::span<const uint8_t> payload, std::span<const uint8_t> header,
                                          int32_t infoType) {
  // Each frame carries the start of the stream the socket currently holds.
  if (auto d = delegate()) d->playbackClientDidReceiveData(*this, _streamStart, payload, header, infoType);
}

void RyxPlaybackClient::streamDidEnd() {
  // The connection stays, reading nothing.
  if (auto d = delegate()) d->playbackClientDidReachEnd(*this, _streamStart);
}

void RyxPlaybackClient::streamWasRefused() {
  // The socket is closed before the error goes out, and no disconnect report follows for this
  // case.
  closeSocket(false);
  if (auto d = delegate()) d->playbackClientDidReceiveError(*this, _streamStart, RyxError::unauthorized());
}

void RyxPlaybackClient::streamDidFail(const RyxError& error) {
  // The socket is left open here; closing it is left to the disconnect path.
  if (auto d = delegate()) d->playbackClientDidReceiveError(*this, _streamStart, error);
}

void RyxPlaybackClient::streamDidDisconnect() {
  closeSocket(false);
  if (auto d = delegate()) d->playbackClientDidDisconnect(*this, _streamStart, RyxError::disconnected());
}

// ---- Operations ----

bool RyxPlaybackClient::play() {
  // Only "1" counts as success, and the pause flag changes only on success; a failed pause leaves
  // the stream unable to stay silent.
  if (doPlay() != "1") return false;
  _paused.store(false);
  return true;
}

bool RyxPlaybackClient::pause() {
  if (doPause() != "1") return false;
  _paused.store(true);
  return true;
}

bool RyxPlaybackClient::stop() {
  std::lock_guard lock(_lock);
  // Runs under the client lock; the identifier and the connection stay.
  return doStop() == "1";
}

bool RyxPlaybackClient::gotoTime(int32_t offset) {
  std::lock_guard lock(_lock);
  return doGoto(offset) == "1";
}

std::optional<std::string> RyxPlaybackClient::speedWord(int32_t speed) {
  for (const auto& s : kSpeeds)
    if (s.speed == speed) return std::string(s.word);
  return std::nullopt;
}

int32_t RyxPlaybackClient::speedOfWord(std::string_view word) {
  for (const auto& s : kSpeeds)
    if (word == s.word) return s.speed;
  // An unknown word, including one taken from an unexpected reply, maps to 0.
  return 0;
}

int32_t RyxPlaybackClient::playSpeed(int32_t speed) {
  const std::optional<std::string> word = speedWord(speed);
  if (!word) return 0;
  const core::OptString reply = doSpeed(*word);
  if (!reply) return 0;
  // Speed 4000 sends "104": the reply "104" gives 4000, "102" gives 2000, and any other word gives
  // 0. Speed 3000 is not in the table, so nothing is sent and the answer is 0.
  if (*reply == *word) return speed;
  return speedOfWord(*reply);
}

// ---- Recording lists ----

std::optional<std::vector<std::string>> RyxPlaybackClient::getRecordedDays(int32_t channel, int32_t year,
                                                                           int32_t month) {
  (void)channel;
  std::lock_guard lock(_lock);
  // Fetches the identifier first if there is none yet; the request then sends the identifier it
  // kept.
  if (!retainPlaybackID()) return std::nullopt;
  const std::optional<std::string> body =
      httpRequest("play/recdatelist?id=" + core::orNull(playbackID()) + "&recyear=" + std::to_string(year) +
                  "&recmonth=" + std::to_string(month));
  if (!body) return std::nullopt;
  return parseRecordedDays(*body, year, month);
}

std::optional<std::vector<std::string>> RyxPlaybackClient::getRecordedMins(int32_t channel, int32_t year,
                                                                           int32_t month, int32_t day) {
  std::lock_guard lock(_lock);
  if (!retainPlaybackID()) return std::nullopt;
  const std::string id = core::orNull(playbackID());
  const std::string input = std::to_string(inputNumberOf(channel));
  const std::string y = std::to_string(year), m = std::to_string(month), d = std::to_string(day);
  std::optional<std::string> first = httpRequest(rectimeCommand(id, input, 0, y, m, d));
  if (!first) return std::nullopt;
  const core::OptString total = RyxCommand::getDataInKey(*first, "total");
  // Both "start" and "total" must be present in the first page, or there is no answer at all.
  if (!RyxCommand::getDataInKey(*first, "start") || !total) return std::nullopt;
  // One entry per minute of the day, 24 × 60, each starting as "0".
  std::vector<std::string> minutes(1440, "0");
  walkRyxRecords(
      std::move(*first), RyxCommand::intValue(*total),
      [&](int32_t index) { return httpRequest(rectimeCommand(id, input, index, y, m, d)); },
      [&](const RyxRecord& record) {
        markRecordedMinutes(record, minutes);
        // Returning false never matches, so the walk covers every page; the way it ends is
        // ignored.
        return false;
      });
  return minutes;
}

}  // namespace recorders
