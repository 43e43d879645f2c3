/*
 * A loopback HTTP server that imitates a video recorder for tests. An accept thread starts one
 * thread per connection; each thread reads a request head and either answers a command with a
 * plain-text key=value body, or, for the two stream paths, sends a status head and then an endless
 * run of binary frames. Tests shape its behaviour through setters and watch it through recorded
 * requests, counters and wait helpers; shared state sits behind _mutex and changes are signalled
 * on _changed. Playback streams follow a search registered by play/searchdata and obey the play,
 * pause, speed and timeslider commands. stop() ends everything and is also run by the destructor.
 */
#include "tests/peers/FakeMakerRecorder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

extern "C" {
#include <libavutil/log.h>
}

#include "core/Base64.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/FixtureEncoder.h"

namespace testpeers {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// serve stops reading a head once it reaches this size; with no blank line found by then, no reply
// is sent and the connection just closes.
constexpr size_t kMaxRequestHead = 64 * 1024;
// Upper bound on each poll, so loops recheck _stopping, stream.ended and the pushed queue at least
// this often.
constexpr auto kPollSlice = 5ms;
constexpr double kPi = 3.14159265358979323846;

// Little-endian: put16(b, 0, 0x1234) stores 0x34 and then 0x12; the caller must keep offset + 1
// inside the vector.
void put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes[offset] = uint8_t(value);
  bytes[offset + 1] = uint8_t(value >> 8);
}

// Little-endian, low byte first: the value 128 becomes the bytes 80 00 00 00.
void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + size_t(i)] = uint8_t(value >> (8 * i));
}

// ASCII-only lowercasing, used to compare header names regardless of case; other bytes pass
// through unchanged.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// "a=1&b&c=" gives a -> "1", b -> "" and c -> ""; emplace keeps the first value when a key
// repeats.
std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> values;
  size_t begin = 0;
  // The empty() test keeps an empty query from producing one empty key; because begin may equal
  // size, a trailing '&' adds a final empty pair.
  while (begin <= query.size() && !query.empty()) {
    size_t end = query.find('&', begin);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(begin, end - begin);
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
      values.emplace(std::string(pair), "");
    else
      values.emplace(std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));
    begin = end + 1;
  }
  return values;
}

// Falls back when the key is absent or when stoi throws on text that is not a number or is out of
// range; "12abc" still gives 12, because stoi stops at the first non-digit.
int toInt(const std::map<std::string, std::string>& query, const std::string& key, int fallback = 0) {
  auto it = query.find(key);
  if (it == query.end()) return fallback;
  try {
    return std::stoi(it->second);
  } catch (...) {
    return fallback;
  }
}

// "Y,M,D,h,m,s" as seconds since 1970 (none when it has fewer than five fields).
std::optional<int64_t> epochOfDateList(const std::string& text) {
  // Fields that are not present stay 0, so a five-field list means second 0; a field atoi cannot
  // read also counts as 0.
  int f[6] = {};
  int count = 0;
  size_t begin = 0;
  // At most six fields are read, so any extra fields are ignored.
  while (count < 6 && begin <= text.size()) {
    size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    f[count++] = std::atoi(text.substr(begin, end - begin).c_str());
    begin = end + 1;
  }
  if (count < 5) return std::nullopt;
  return FakeMakerRecorder::localSeconds(f[0], f[1], f[2], f[3], f[4], f[5]);
}

// Start and end share the record's date and are joined by ';'; the end part carries an extra
// trailing ",0" field.
std::string recordText(const MakerRecord& r) {
  char text[128];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d;%d,%d,%d,%d,%d,%d,0", r.year, r.month, r.day,
                r.startHour, r.startMinute, r.startSecond, r.year, r.month, r.day, r.endHour, r.endMinute,
                r.endSecond);
  return text;
}

// Turns the word stored by play/speed into a multiplier for playback advance: 104 gives 4, and any
// other value, including 1 or 0, gives 1.
int speedFactorOf(int word) {
  switch (word) {
    case 102:
      return 2;
    case 104:
      return 4;
    case 108:
      return 8;
    case 116:
      return 16;
    case 132:
      return 32;
    default:
      return 1;
  }
}

// Mu-law: the magnitude is clipped to 32635 and biased by 0x84; the exponent is the highest set
// bit from bit 14 down, four mantissa bits sit below it, and the whole byte is inverted. Sample 0
// gives pcm 0x84, exponent 0, mantissa 0, so the result is 0xFF.
uint8_t muLawOf(int16_t sample) {
  constexpr int kBias = 0x84, kClip = 32635;
  int pcm = sample;
  const int sign = pcm < 0 ? 0x80 : 0;
  if (sign) pcm = -pcm;
  pcm = std::min(pcm, kClip) + kBias;
  int exponent = 7;
  for (int mask = 0x4000; (pcm & mask) == 0 && exponent > 0; --exponent, mask >>= 1) {
  }
  const int mantissa = (pcm >> (exponent + 3)) & 0x0F;
  return uint8_t(~(sign | (exponent << 4) | mantissa));
}

// A-law: a negative sample uses ~sample >> 4, which avoids negating -32768; values above 15 are
// shifted down into a 4-bit mantissa with the exponent in bits 4-6. Non-negative samples get bit
// 7, and the result is XORed with 0x55, so sample 0 gives 0x80 ^ 0x55 = 0xD5.
uint8_t aLawOf(int16_t sample) {
  int ix = sample < 0 ? (~sample) >> 4 : sample >> 4;
  if (ix > 15) {
    int exponent = 1;
    while (ix > 16 + 15) {
      ix >>= 1;
      ++exponent;
    }
    ix -= 16;
    ix += exponent << 4;
  }
  if (sample >= 0) ix |= 0x80;
  return uint8_t((ix ^ 0x55) & 0xFF);
}

// 40 ms of a 440 Hz tone at 8 kHz, starting at sample `first`.
std::vector<int16_t> tone(size_t first) {
  // 320 samples are 40 ms at 8 kHz; soundSet passes first = p * 320, so each packet continues the
  // sine where the last one stopped. An amplitude of 12000 stays inside the int16 range.
  std::vector<int16_t> samples(320);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = int16_t(12000.0 * std::sin(2.0 * kPi * 440.0 * double(first + i) / 8000.0));
  return samples;
}

// The pictures and sound packets, made once per process.
std::mutex& mediaMutex() {
  // Guards the static caches in pictureSet and soundSet, which every recorder in the process
  // shares; being function-local, it is built on first use.
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// State of one stream connection. frames, faulted and the coalescing buffer are touched only by
// the thread serving the stream; ended, stalled and pushed are also reached from other threads
// through _streams.
struct FakeMakerRecorder::Stream {
  int fd = -1;
  MakerStream kind = MakerStream::Live;
  bool ended = false;    // closed by the test (under _mutex)
  bool stalled = false;  // a stall fault: pushes are not sent
  // Set once the configured fault has fired on this stream, so it fires at most once.
  bool faulted = false;
  // Lets wait() append bytes the client sends after the head to that request's trailing text.
  size_t requestIndex = 0;  // in _streamRequests
  // Frames actually delivered on this stream; sendFrame compares it with the fault's afterFrames.
  uint64_t frames = 0;
  std::deque<std::vector<uint8_t>> pushed;  // under _mutex
  // Frames gathered in Coalesced mode until _piece of them go out as one write.
  std::vector<uint8_t> coalesced;
  size_t coalescedFrames = 0;
};

// ---- Set-up ----

FakeMakerRecorder::FakeMakerRecorder(MakerFamily family, uint16_t port) : _family(family) {
  // Without TZ, every mktime re-reads the zone and frees glibc's copy of its
  // name under a lock the thread sanitizer cannot see. Naming the default zone
  // changes no time and keeps the name.
  static std::once_flag zone;
  // Overwrite flag 0 leaves a TZ the environment already sets; call_once makes it happen once per
  // process.
  std::call_once(zone, [] { ::setenv("TZ", ":/etc/localtime", 0); });
  _listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (_listenFd < 0) throw std::runtime_error("socket() failed");
  int one = 1;
  ::setsockopt(_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads the real one into _port.
  if (::bind(_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(_listenFd, 64) != 0) {
    ::close(_listenFd);
    throw std::runtime_error("the fake recorder cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  socklen_t length = sizeof address;
  ::getsockname(_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
  _port = ntohs(address.sin_port);
  // stop() writes one byte here to wake the accept thread's poll.
  if (::pipe2(_wakePipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2() failed");
  // Started last, because acceptLoop reads _listenFd and _wakePipe.
  _acceptThread = std::thread([this] { acceptLoop(); });
}

// Safe after an explicit stop(), since a second stop() returns at once.
FakeMakerRecorder::~FakeMakerRecorder() {
  stop();
}

// Connections are shut down, not closed: their blocking calls return while the descriptors stay
// valid until each serve thread closes its own.
void FakeMakerRecorder::stop() {
  {
    std::lock_guard lock(_mutex);
    if (_stopping) return;
    _stopping = true;
    for (int fd : _openFds) ::shutdown(fd, SHUT_RDWR);
  }
  _changed.notify_all();
  const char byte = 0;
  (void)!::write(_wakePipe[1], &byte, 1);
  // Once the accept thread has ended, _threads can no longer grow, so the swap below collects
  // every serve thread.
  if (_acceptThread.joinable()) _acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(_mutex);
    // Threads are joined outside the lock because serve threads take _mutex while finishing.
    threads.swap(_threads);
  }
  for (auto& thread : threads) thread.join();
  ::close(_listenFd);
  ::close(_wakePipe[0]);
  ::close(_wakePipe[1]);
}

// mktime reads the fields as local time and chooses DST itself because tm_isdst is -1.
// Out-of-range fields are normalised, so hour 24 rolls into the next day; a failure returns -1.
int64_t FakeMakerRecorder::localSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  return int64_t(std::mktime(&fields));
}

std::string FakeMakerRecorder::hostPort() const {
  return "127.0.0.1:" + std::to_string(_port);
}

std::string FakeMakerRecorder::liveUrl() const {
  std::string list;
  // One "1" flag per channel: three channels give "1,1,1".
  for (int i = 0; i < channelCount(); ++i) list += i ? ",1" : "1";
  return "http://" + hostPort() + "/live/mav/nvrprofilestream?id=1&avdevid=" + list + "&profile=1";
}

// ---- Settings ----

void FakeMakerRecorder::setCredentials(std::string user, std::string password) {
  std::lock_guard lock(_mutex);
  _user = std::move(user);
  _password = std::move(password);
}

// The next count config/login requests answer login=0; after that, requests answer login=1.
void FakeMakerRecorder::setLoginZeros(int count) {
  std::lock_guard lock(_mutex);
  _loginZeros = count;
}

// With nullopt, live/getid answers status=1 and gives no id.
void FakeMakerRecorder::setLiveId(std::optional<std::string> id) {
  std::lock_guard lock(_mutex);
  _liveId = std::move(id);
}

void FakeMakerRecorder::setPlayId(std::optional<std::string> id) {
  std::lock_guard lock(_mutex);
  _playId = std::move(id);
}

// The next count play/getid requests answer status=0 even when a play id is set.
void FakeMakerRecorder::setPlayIdMissing(int count) {
  std::lock_guard lock(_mutex);
  _playIdMissing = count;
}

// A handler replaces the built-in answer for its path; when it returns nullopt, serve sends
// nothing and closes the connection.
void FakeMakerRecorder::setCommandHandler(const std::string& path, CommandHandler handler) {
  std::lock_guard lock(_mutex);
  _handlers[path] = std::move(handler);
}

// When set, serveStream refuses a live stream whose id is not the live id, and a playback stream
// whose id is not both a registered search and the play id.
void FakeMakerRecorder::setRequireIssuedId(bool require) {
  std::lock_guard lock(_mutex);
  _requireIssuedId = require;
}

void FakeMakerRecorder::addRecord(int channel, const MakerRecord& record) {
  std::lock_guard lock(_mutex);
  _records[channel].push_back(record);
}

// Clamped to at least 1, so each rectime page lists at least one record when any remain.
void FakeMakerRecorder::setRecordPageSize(int size) {
  std::lock_guard lock(_mutex);
  _pageSize = std::max(1, size);
}

// When set, recordsOf drops records that start after now and cuts records that end later back to
// now.
void FakeMakerRecorder::setRecordsEndNow(bool endNow) {
  std::lock_guard lock(_mutex);
  _recordsEndNow = endNow;
}

// A generator asked per channel with the current time; it replaces records added with addRecord,
// and recordedChannels then reports every channel.
void FakeMakerRecorder::setRecordsAt(RecordsAt records) {
  std::lock_guard lock(_mutex);
  _recordsAt = std::move(records);
}

// recordsOf uses this in place of std::time when it is set.
void FakeMakerRecorder::setClock(std::function<std::time_t()> clock) {
  std::lock_guard lock(_mutex);
  _clock = std::move(clock);
}

// Reads _recordsAt and _records without locking; every caller shown holds _mutex. Without a
// generator, only channels given to addRecord are listed, in ascending map order.
std::vector<int> FakeMakerRecorder::recordedChannels() const {
  std::vector<int> channels;
  if (_recordsAt) {
    for (int channel = 1; channel <= channelCount(); ++channel) channels.push_back(channel);
  } else {
    for (const auto& entry : _records) channels.push_back(entry.first);
  }
  return channels;
}

// Also relies on the caller holding _mutex. Example with now at 12:00:00: a record from 11:00 to
// 13:00 becomes 11:00 to 12:00:00, and one from 12:30 to 13:00 is dropped.
std::vector<MakerRecord> FakeMakerRecorder::recordsOf(int channel) const {
  const std::time_t now = _clock ? _clock() : std::time(nullptr);
  std::vector<MakerRecord> all;
  if (_recordsAt) {
    all = _recordsAt(channel, now);
  } else if (const auto it = _records.find(channel); it != _records.end()) {
    all = it->second;
  }
  if (!_recordsEndNow) return all;
  std::tm local{};
  localtime_r(&now, &local);
  std::vector<MakerRecord> records;
  for (MakerRecord r : all) {
    if (localSeconds(r.year, r.month, r.day, r.startHour, r.startMinute, r.startSecond) > now) continue;
    if (localSeconds(r.year, r.month, r.day, r.endHour, r.endMinute, r.endSecond) > now) {
      // Only the time of day is replaced; the record keeps its own date.
      r.endHour = local.tm_hour;
      r.endMinute = local.tm_min;
      r.endSecond = local.tm_sec;
    }
    records.push_back(r);
  }
  return records;
}

void FakeMakerRecorder::setRecordingMode(int mode) {
  std::lock_guard lock(_mutex);
  _recordingMode = mode;
}

// Keyed by the 1-based channel; ptzInfoReply looks up avdevid + 1. nullopt removes the head, so
// ptzinfo reports none for that channel.
void FakeMakerRecorder::setPtzHead(int channel, std::optional<MakerPtzHead> head) {
  std::lock_guard lock(_mutex);
  if (head)
    _ptzHeads[channel] = *head;
  else
    _ptzHeads.erase(channel);
}

int FakeMakerRecorder::recordingMode() const {
  std::lock_guard lock(_mutex);
  return _recordingMode;
}

// An op with no entry answers status=1. A nullopt status answers result=none and leaves the pause
// state as it was.
void FakeMakerRecorder::setOperationStatus(const std::string& op, std::optional<std::string> status) {
  std::lock_guard lock(_mutex);
  _operationStatus[op] = std::move(status);
}

// When set, play/speed answers this word in place of the requested one, and _speedWord follows the
// answer.
void FakeMakerRecorder::setSpeedAnswer(std::optional<std::string> word) {
  std::lock_guard lock(_mutex);
  _speedAnswer = std::move(word);
}

// When set, play/timeslider answers starttime=<value>; otherwise it answers status=1.
void FakeMakerRecorder::setTimesliderAnswer(std::optional<std::string> value) {
  std::lock_guard lock(_mutex);
  _timesliderAnswer = std::move(value);
}

bool FakeMakerRecorder::playbackPaused() const {
  std::lock_guard lock(_mutex);
  return _paused;
}

int FakeMakerRecorder::playbackSpeedWord() const {
  std::lock_guard lock(_mutex);
  return _speedWord;
}

int64_t FakeMakerRecorder::lastPlaybackTime() const {
  std::lock_guard lock(_mutex);
  return _lastPlaybackTime;
}

void FakeMakerRecorder::setVideoCodec(int channel, MakerVideoCodec codec) {
  std::lock_guard lock(_mutex);
  _codecs[channel] = codec;
}

void FakeMakerRecorder::setLiveChannels(std::vector<int> channels) {
  std::lock_guard lock(_mutex);
  _liveChannels = std::move(channels);
}

void FakeMakerRecorder::setAudio(int channel, std::optional<MakerAudioCodec> codec) {
  std::lock_guard lock(_mutex);
  if (codec)
    _audio[channel] = *codec;
  else
    _audio.erase(channel);
}

void FakeMakerRecorder::setFrameInterval(std::chrono::microseconds interval) {
  std::lock_guard lock(_mutex);
  _frameInterval = interval;
}

void FakeMakerRecorder::setPlaybackStep(std::chrono::milliseconds step) {
  std::lock_guard lock(_mutex);
  _playbackStep = step;
}

// piece is at least 1. It counts frames joined per write in Coalesced mode, and bytes per write in
// the piecewise mode, where pause separates the writes.
void FakeMakerRecorder::setDelivery(Delivery delivery, size_t piece, std::chrono::microseconds pause) {
  std::lock_guard lock(_mutex);
  _delivery = delivery;
  _piece = std::max<size_t>(1, piece);
  _piecePause = pause;
}

// This overload clears any kind restriction, so the status applies to both stream kinds.
void FakeMakerRecorder::setStreamStatus(int status, std::string reason) {
  std::lock_guard lock(_mutex);
  _streamStatus = status;
  _streamStatusKind.reset();
  _streamReason = std::move(reason);
}

// Sets status and reason first, then limits them to one kind; the other kind still gets 200 OK.
void FakeMakerRecorder::setStreamStatus(MakerStream kind, int status, std::string reason) {
  setStreamStatus(status, std::move(reason));
  std::lock_guard lock(_mutex);
  _streamStatusKind = kind;
}

// A full head sent as it stands in place of the built status line; frames follow as for an
// accepted stream.
void FakeMakerRecorder::setStreamReplyHead(std::optional<std::string> rawHead) {
  std::lock_guard lock(_mutex);
  _rawStreamHead = std::move(rawHead);
}

// When true, a refused stream closes right after its head; otherwise it stays open until the
// client closes, closeStreams runs or the recorder stops.
void FakeMakerRecorder::setCloseAfterRefusal(bool close) {
  std::lock_guard lock(_mutex);
  _closeAfterRefusal = close;
}

void FakeMakerRecorder::setCloseAtEndOfRecording(bool close) {
  std::lock_guard lock(_mutex);
  _closeAtEndOfRecording = close;
}

void FakeMakerRecorder::setFault(MakerStream kind, MakerStreamFault fault) {
  std::lock_guard lock(_mutex);
  _faults[kind] = fault;
}

void FakeMakerRecorder::setSilenceLimit(std::chrono::milliseconds limit) {
  std::lock_guard lock(_mutex);
  _silenceLimit = limit;
}

// Each open stream of the kind gets its own copy, which sendPushed sends between frames; the
// result is how many streams got it, 0 when none are open.
size_t FakeMakerRecorder::push(MakerStream kind, std::vector<uint8_t> bytes) {
  size_t count = 0;
  {
    std::lock_guard lock(_mutex);
    for (auto& stream : _streams)
      if (stream->kind == kind && !stream->ended) {
        stream->pushed.push_back(bytes);
        ++count;
      }
  }
  _changed.notify_all();
  return count;
}

// Marks each stream ended under the lock and shuts its socket, so the serving thread's next write
// or wait fails and it cleans up.
void FakeMakerRecorder::closeStreams(MakerStream kind) {
  std::lock_guard lock(_mutex);
  for (auto& stream : _streams)
    if (stream->kind == kind && !stream->ended) {
      stream->ended = true;
      ::shutdown(stream->fd, SHUT_RDWR);
    }
}

// ---- Observation ----

std::vector<FakeMakerRecorder::Request> FakeMakerRecorder::requests() const {
  std::lock_guard lock(_mutex);
  return _requests;
}

size_t FakeMakerRecorder::requestCount(std::string_view path) const {
  std::lock_guard lock(_mutex);
  return size_t(
      std::count_if(_requests.begin(), _requests.end(), [&](const Request& r) { return r.path == path; }));
}

std::vector<FakeMakerRecorder::StreamRequest> FakeMakerRecorder::streamRequests() const {
  std::lock_guard lock(_mutex);
  return _streamRequests;
}

// An empty path counts every command request; stream requests are never in _requests. Returns
// false on timeout.
bool FakeMakerRecorder::waitForRequests(std::string_view path, size_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, timeout, [&] {
    return size_t(std::count_if(_requests.begin(), _requests.end(),
                                [&](const Request& r) { return path.empty() || r.path == path; })) >= count;
  });
}

int FakeMakerRecorder::openStreams(MakerStream kind) const {
  std::lock_guard lock(_mutex);
  return int(std::count_if(_streams.begin(), _streams.end(),
                           [&](const auto& s) { return s->kind == kind && !s->ended; }));
}

// Waits for exactly count streams, so count 0 waits for all of them to close.
bool FakeMakerRecorder::waitForOpenStreams(MakerStream kind, int count,
                                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, timeout, [&] {
    return int(std::count_if(_streams.begin(), _streams.end(),
                             [&](const auto& s) { return s->kind == kind && !s->ended; })) == count;
  });
}

uint64_t FakeMakerRecorder::framesSent(MakerStream kind) const {
  std::lock_guard lock(_mutex);
  auto it = _framesSent.find(kind);
  return it == _framesSent.end() ? 0 : it->second;
}

uint64_t FakeMakerRecorder::bytesSent(MakerStream kind) const {
  std::lock_guard lock(_mutex);
  auto it = _bytesSent.find(kind);
  return it == _bytesSent.end() ? 0 : it->second;
}

// Only command requests are cleared; stream requests and silent connections remain.
void FakeMakerRecorder::clearRequests() {
  std::lock_guard lock(_mutex);
  _requests.clear();
}

std::vector<FakeMakerRecorder::SilentConnection> FakeMakerRecorder::silentConnections() const {
  std::lock_guard lock(_mutex);
  return _silentConnections;
}

void FakeMakerRecorder::setEventLog(EventLog log) {
  std::lock_guard lock(_mutex);
  _eventLog = std::move(log);
}

// The callback is copied under the lock and called outside it, so it may call back into the
// recorder without deadlocking.
void FakeMakerRecorder::logEvent(const std::string& line) const {
  EventLog log;
  {
    std::lock_guard lock(_mutex);
    log = _eventLog;
  }
  if (log) log(line);
}

// ---- Media ----

std::vector<uint8_t> FakeMakerRecorder::videoFrame(int channel, MakerVideoCodec codec,
                                                   const std::vector<uint8_t>& payload, uint32_t time,
                                                   uint16_t pictureFlags, uint32_t pictureFlag3) {
  // A 128-byte little-endian header, then the payload: start code at 0, header length at 4,
  // payload length at 8, time at 20, codec at 108, channel bit at 112, picture flags at 114 and
  // 116, third flag at 118. Channel 3 sets bit 2 (0x0004); channel 17 wraps to bit 0 through the &
  // 15.
  std::vector<uint8_t> frame(128 + payload.size(), 0);
  frame[0] = 0x00, frame[1] = 0x00, frame[2] = 0x01, frame[3] = 0xF3;
  put32(frame, 4, 128);
  put32(frame, 8, uint32_t(payload.size()));
  put32(frame, 20, time);
  put32(frame, 108, uint32_t(codec));
  put16(frame, 112, uint16_t(1u << ((channel - 1) & 15)));
  put16(frame, 114, pictureFlags);
  put16(frame, 116, pictureFlags);
  put32(frame, 118, pictureFlag3);
  std::copy(payload.begin(), payload.end(), frame.begin() + 128);
  return frame;
}

std::vector<uint8_t> FakeMakerRecorder::audioFrame(int channel, MakerAudioCodec codec,
                                                   const std::vector<uint8_t>& payload, int sampleRate,
                                                   int channels, int bits) {
  // A 48-byte little-endian header: start code, header length at 4, payload length at 8, codec at
  // 28, channel bit at 32, channel count at 34, sample rate at 36, bits per sample at 40.
  std::vector<uint8_t> frame(48 + payload.size(), 0);
  frame[0] = 0x00, frame[1] = 0x00, frame[2] = 0x01, frame[3] = 0xF9;
  put32(frame, 4, 48);
  put32(frame, 8, uint32_t(payload.size()));
  put32(frame, 28, uint32_t(codec));
  put16(frame, 32, uint16_t(1u << ((channel - 1) & 15)));
  put16(frame, 34, uint16_t(channels));
  put32(frame, 36, uint32_t(sampleRate));
  put32(frame, 40, uint32_t(bits));
  std::copy(payload.begin(), payload.end(), frame.begin() + 48);
  return frame;
}

// Pictures set with setPictures win and are never cached. Otherwise each (channel, codec) is
// encoded once per process and shared by all instances; _mutex is released before mediaMutex is
// taken, so this function never holds both.
FakeMakerRecorder::Media FakeMakerRecorder::pictureSet(int channel, MakerVideoCodec codec) {
  {
    std::lock_guard lock(_mutex);
    auto it = _pictureOverrides.find({channel, codec});
    if (it != _pictureOverrides.end()) return it->second;
  }
  static std::map<std::pair<int, MakerVideoCodec>, Media> cache;
  std::lock_guard lock(mediaMutex());
  Media& media = cache[{channel, codec}];
  // operator[] inserts an empty Media on a miss; only a filled entry counts as a hit.
  if (media) return media;
  testsupport::FixtureOptions options;
  options.codec = codec == MakerVideoCodec::Mpeg4  ? testsupport::FixtureCodec::Mpeg4
                  : codec == MakerVideoCodec::Jpeg ? testsupport::FixtureCodec::Mjpeg
                                                   : testsupport::FixtureCodec::H264;
  options.width = pictureWidthOf(channel);
  options.height = kPictureHeight;
  // Jpeg gets 2 pictures and the others 10 in GOPs of 5, so live rounds cycle through these.
  options.frameCount = codec == MakerVideoCodec::Jpeg ? 2 : 10;
  options.gopLength = 5;
  options.dropSei = true;
  av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are no use here
  std::vector<std::vector<uint8_t>> pictures;
  try {
    // An encoder exception leaves pictures empty, and the filler below then takes over.
    for (auto& frame : testsupport::encodeFixture(options)) pictures.push_back(std::move(frame.bytes));
  } catch (const std::exception&) {
  }
  // Without an encoder the stream still runs, with bytes that are no picture.
  if (pictures.empty()) pictures.push_back(std::vector<uint8_t>(512, uint8_t(channel)));
  media = std::make_shared<const std::vector<std::vector<uint8_t>>>(std::move(pictures));
  return media;
}

// Cached like pictureSet but keyed by codec alone, with no per-instance override. AAC uses 10
// fixture packets at 16 kHz; every other codec gets 10 packets of 320 samples at 8 kHz, each
// packet 640 bytes for PCM or 320 one-byte codes for G.711.
FakeMakerRecorder::Media FakeMakerRecorder::soundSet(MakerAudioCodec codec) {
  static std::map<MakerAudioCodec, Media> cache;
  std::lock_guard lock(mediaMutex());
  Media& media = cache[codec];
  if (media) return media;
  std::vector<std::vector<uint8_t>> packets;
  if (codec == MakerAudioCodec::Aac) {
    packets = testsupport::encodeAacTone(16000, 1, 10, {440.0}).frames;
  } else {
    for (size_t p = 0; p < 10; ++p) {
      const std::vector<int16_t> samples = tone(p * 320);
      std::vector<uint8_t> packet;
      for (int16_t s : samples) {
        if (codec == MakerAudioCodec::Pcm) {
          // Little-endian: sample -2 (0xFFFE) becomes FE FF.
          packet.push_back(uint8_t(uint16_t(s) & 0xFF));
          packet.push_back(uint8_t(uint16_t(s) >> 8));
        } else {
          packet.push_back(codec == MakerAudioCodec::MuLaw ? muLawOf(s) : aLawOf(s));
        }
      }
      packets.push_back(std::move(packet));
    }
  }
  // Keeps the set non-empty, so the modulo in audioFrameFor never divides by zero.
  if (packets.empty()) packets.push_back(std::vector<uint8_t>(64, 0));
  media = std::make_shared<const std::vector<std::vector<uint8_t>>>(std::move(packets));
  return media;
}

// Returns a copy of the shared set; callers may change it freely.
std::vector<std::vector<uint8_t>> FakeMakerRecorder::pictures(int channel, MakerVideoCodec codec) {
  return *pictureSet(channel, codec);
}

std::vector<std::vector<uint8_t>> FakeMakerRecorder::soundPackets(MakerAudioCodec codec) {
  return *soundSet(codec);
}

// The whole byte string becomes one element; runLive then repeats only it, ignoring channels,
// codecs, faults and frame interval. Empty input turns the loop off.
void FakeMakerRecorder::setLiveLoop(std::vector<uint8_t> frames) {
  std::lock_guard lock(_mutex);
  if (frames.empty())
    _liveLoop.reset();
  else
    _liveLoop = std::make_shared<const std::vector<std::vector<uint8_t>>>(1, std::move(frames));
}

void FakeMakerRecorder::setLiveFrameObserver(LiveFrameObserver observer) {
  std::lock_guard lock(_mutex);
  _liveFrameObserver = std::move(observer);
}

// An empty vector clears the override, so the encoded pictures are used again.
void FakeMakerRecorder::setPictures(int channel, MakerVideoCodec codec,
                                    std::vector<std::vector<uint8_t>> pictures) {
  setSharedPictures(channel, codec,
                    pictures.empty()
                        ? nullptr
                        : std::make_shared<const std::vector<std::vector<uint8_t>>>(std::move(pictures)));
}

void FakeMakerRecorder::setSharedPictures(int channel, MakerVideoCodec codec,
                                          std::shared_ptr<const std::vector<std::vector<uint8_t>>> pictures) {
  std::lock_guard lock(_mutex);
  if (!pictures || pictures->empty())
    _pictureOverrides.erase({channel, codec});
  else
    _pictureOverrides[{channel, codec}] = std::move(pictures);
}

// An empty result means the channel has no audio, and the stream loops then send no sound. Index
// 12 with 10 packets picks packet 2. Audio is mono: AAC at 16 kHz and 16 bits, PCM at 8 kHz and 16
// bits, G.711 at 8 kHz and 8 bits.
std::vector<uint8_t> FakeMakerRecorder::audioFrameFor(int channel, size_t index) {
  MakerAudioCodec codec;
  {
    std::lock_guard lock(_mutex);
    auto it = _audio.find(channel);
    if (it == _audio.end()) return {};
    codec = it->second;
  }
  const Media packets = soundSet(codec);
  const bool aac = codec == MakerAudioCodec::Aac;
  return audioFrame(channel, codec, (*packets)[index % packets->size()], aac ? 16000 : 8000, 1,
                    codec == MakerAudioCodec::Pcm || aac ? 16 : 8);
}

// ---- Connections ----

void FakeMakerRecorder::acceptLoop() {
  // poll has no timeout; a new connection or stop()'s byte on the pipe wakes it, and any pipe
  // activity ends the loop.
  pthread_setname_np(pthread_self(), kThreadName);
  while (true) {
    pollfd fds[2] = {{_listenFd, POLLIN, 0}, {_wakePipe[0], POLLIN, 0}};
    // A poll error other than EINTR ends the accept thread.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // _stopping is read under the same lock stop() sets it with, so a connection accepted during
    // stop is closed here and never gets a thread that stop() would miss.
    std::lock_guard lock(_mutex);
    if (_stopping) {
      ::close(fd);
      return;
    }
    _openFds.insert(fd);
    _threads.emplace_back([this, fd] { serve(fd); });
  }
}

// An exact match with "Basic " plus the base64 of "user:password"; a missing header never matches,
// and case or extra spaces after the scheme make it fail.
bool FakeMakerRecorder::authorised(const std::optional<std::string>& authorization) const {
  std::lock_guard lock(_mutex);
  return authorization == "Basic " + core::Base64::encodeText(_user + ":" + _password);
}

// Reads one request head, or records the connection as silent when nothing arrives, then hands
// stream paths to serveStream and answers every other path once before closing.
void FakeMakerRecorder::serve(int fd) {
  pthread_setname_np(pthread_self(), kThreadName);
  // The request head, up to its empty line.
  std::string head;
  const auto accepted = SteadyClock::now();
  // The silence limit is read once per connection, so a later setSilenceLimit affects only new
  // connections.
  const auto deadline = accepted + [&] {
    std::lock_guard lock(_mutex);
    return _silenceLimit;
  }();
  size_t headEnd = std::string::npos;
  bool closedByClient = false, stopping = false;
  while (headEnd == std::string::npos && head.size() < kMaxRequestHead && SteadyClock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or poll error rechecks _stopping each slice; the flag is assigned inside the
    // condition so it survives the loop.
    if (::poll(&p, 1, int(kPollSlice.count())) <= 0) {
      std::lock_guard lock(_mutex);
      if ((stopping = _stopping)) break;
      continue;
    }
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      closedByClient = true;
      break;
    }
    head.append(buffer, size_t(got));
    headEnd = head.find("\r\n\r\n");
  }
  // Only a connection that sent no bytes counts as silent; a partial head that runs out of time
  // closes with no record and no reply.
  if (head.empty() && !stopping) {
    // The first field tells whether the recorder, not the client, ended the connection.
    const SilentConnection silent{!closedByClient, accepted, SteadyClock::now()};
    {
      std::lock_guard lock(_mutex);
      _silentConnections.push_back(silent);
    }
    _changed.notify_all();
    const auto open = std::chrono::duration_cast<std::chrono::milliseconds>(silent.ended - silent.accepted);
    logEvent(std::string("connection without a request closed by the ") +
             (closedByClient ? "client" : "recorder (silence)") + " after " + std::to_string(open.count()) +
             " ms");
  }
  if (headEnd != std::string::npos) {
    // Bytes that arrived after the blank line in the last read are kept as the stream's trailing
    // text.
    const std::string after = head.substr(headEnd + 4);
    head.resize(headEnd + 4);
    Request request;
    request.head = head;
    const size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    // The target lies between the first and last spaces: "GET /live/getid?x=1 HTTP/1.1" gives
    // "/live/getid?x=1"; a line with one space leaves it empty.
    const size_t first = line.find(' '), second = line.rfind(' ');
    if (first != std::string::npos && second > first)
      request.target = line.substr(first + 1, second - first - 1);
    const size_t question = request.target.find('?');
    const std::string path = request.target.substr(0, question);
    // Drops the first character, expected to be '/': "/play/speed" becomes "play/speed".
    request.path = path.empty() ? path : path.substr(1);
    if (question != std::string::npos)
      request.query = parseQuery(std::string_view(request.target).substr(question + 1));
    // Walks the header lines up to the blank line; each find succeeds because the head ends with
    // CRLF CRLF. Only Authorization is kept, with leading spaces trimmed, and a later one
    // overwrites an earlier one.
    for (size_t at = lineEnd + 2; at < headEnd;) {
      const size_t end = head.find("\r\n", at);
      const std::string field = head.substr(at, end - at);
      const size_t colon = field.find(':');
      if (colon != std::string::npos && lower(field.substr(0, colon)) == "authorization") {
        size_t value = colon + 1;
        while (value < field.size() && field[value] == ' ') ++value;
        request.authorization = field.substr(value);
      }
      at = end + 2;
    }
    // Stream requests go to _streamRequests instead of _requests; the authorization result travels
    // with them and serveStream decides the refusal.
    if (request.path == "live/mav/nvrprofilestream" || request.path == "play/mav/nvrprofilestream") {
      StreamRequest stream;
      // The first letter tells the paths apart: 'l' for live, anything else for play.
      stream.kind = request.path[0] == 'l' ? MakerStream::Live : MakerStream::Playback;
      stream.target = request.target;
      stream.query = request.query;
      stream.head = head;
      stream.trailing = after;
      stream.accepted = authorised(request.authorization);
      serveStream(fd, std::move(stream));
    } else {
      {
        std::lock_guard lock(_mutex);
        _requests.push_back(request);
      }
      _changed.notify_all();
      // The target without its "/": the path with its query, so a log shows
      // what was asked of the head ("config/ptzdirection?avdevid=0&direction=3...").
      logEvent("request " + request.target.substr(request.target.starts_with('/') ? 1 : 0));
      std::optional<std::string> body;
      int status = 200;
      // Each connection carries one request, so replies say Connection: close.
      if (!authorised(request.authorization)) {
        status = 401;
        body = "<html><head><title>401 Unauthorized</title></head><body>401 Unauthorized</body></html>";
      } else {
        body = commandReply(request);
      }
      // A handler that returns nullopt gets no reply; the socket just closes.
      if (body) {
        const std::string reply =
            "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Unauthorized") +
            "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body->size()) +
            "\r\nConnection: close\r\n\r\n" + *body;
        // writeAll needs only the fd from a Stream; this temporary one is never added to _streams.
        Stream plain;
        plain.fd = fd;
        writeAll(plain, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
      }
    }
  }
  // The fd leaves _openFds and is closed under the lock, so stop() cannot shut down a number the
  // system has already given to another socket.
  std::lock_guard lock(_mutex);
  _openFds.erase(fd);
  ::close(fd);
}

// ---- Commands ----

std::optional<std::string> FakeMakerRecorder::commandReply(const Request& request) {
  // The handler is copied under the lock and run without it, so it may call recorder methods.
  CommandHandler handler;
  {
    std::lock_guard lock(_mutex);
    auto it = _handlers.find(request.path);
    if (it != _handlers.end()) handler = it->second;
  }
  if (handler) return handler(request);
  return builtinReply(request);
}

// The record-list replies are chosen before _mutex is taken because they lock it themselves; every
// other path is answered under the lock, and unknown paths get status=0.
std::string FakeMakerRecorder::builtinReply(const Request& request) {
  const std::string& path = request.path;
  const Query& query = request.query;
  if (path == "play/rectimelist") return rectimeReply(query);
  if (path == "play/recdatelist") return recdateReply(query);
  std::lock_guard lock(_mutex);
  if (path == "config/login") {
    if (_loginZeros > 0) {
      --_loginZeros;
      return "login=0\r\n";
    }
    return "login=1\r\n";
  }
  if (path == "live/getid") return _liveId ? "id=" + *_liveId + "\r\n" : "status=1\r\n";
  if (path == "play/getid") {
    if (_playIdMissing > 0) {
      --_playIdMissing;
      return "status=0\r\n";
    }
    return _playId ? "id=" + *_playId + "\r\n" : "status=0\r\n";
  }
  if (path == "play/searchdata") {
    PlaybackSearch search;
    // avdevids is a comma-separated list of flags; the channel is the 1-based position of the
    // first '1', so "0,0,1,1" gives 3. With no '1' the channel stays 0, and serveStream then reads
    // it from the stream's avdevid.
    const auto channels = query.count("avdevids") ? query.at("avdevids") : std::string();
    for (size_t i = 0, entry = 1; i < channels.size(); ++i) {
      if (channels[i] == ',') ++entry;
      if (channels[i] == '1' && search.channel == 0) search.channel = int(entry);
    }
    // Missing or short date lists become 0.
    search.start = epochOfDateList(query.count("recstarttime") ? query.at("recstarttime") : "").value_or(0);
    search.end = epochOfDateList(query.count("recendtime") ? query.at("recendtime") : "").value_or(0);
    // Keyed by the id parameter, or "" without one; a new search under the same id replaces the
    // old one, and serveStream looks it up by the stream's id.
    _searches[query.count("id") ? query.at("id") : std::string()] = search;
    return "status=1\r\n";
  }
  if (path == "play/opplay" || path == "play/oppause" || path == "play/opstop") {
    // Drops "play/", leaving "opplay", "oppause" or "opstop".
    const std::string op = path.substr(5);
    auto it = _operationStatus.find(op);
    const std::optional<std::string> status =
        it == _operationStatus.end() ? std::optional<std::string>("1") : it->second;
    // Only a status of exactly "1" changes state: opplay unpauses, while oppause and opstop both
    // pause, so opstop does not end the stream.
    if (status == "1") _paused = op != "opplay";
    _changed.notify_all();
    return status ? "status=" + *status + "\r\n" : "result=none\r\n";
  }
  if (path == "play/timeslider") {
    // jumptime is in seconds from the search start and is stored in milliseconds: 30 gives 30000,
    // and the next frame carries start + 30. _jumped makes runPlayback send that frame even while
    // paused.
    _playPosition = int64_t(toInt(query, "jumptime")) * 1000;
    _jumped = true;
    _changed.notify_all();
    return _timesliderAnswer ? "starttime=" + *_timesliderAnswer + "\r\n" : "status=1\r\n";
  }
  if (path == "play/speed") {
    const std::string asked = query.count("speed") ? query.at("speed") : std::string("1");
    const std::string answer = _speedAnswer.value_or(asked);
    // A word atoi cannot read becomes 0, which speedFactorOf treats as 1.
    _speedWord = std::atoi(answer.c_str());
    return "speed=" + answer + "\r\n";
  }
  // With a record parameter the mode is set; without one the current mode is reported.
  if (path == "config/manrecord") {
    if (query.count("record")) {
      _recordingMode = toInt(query, "record");
      return "status=1\r\n";
    }
    return "record=" + std::to_string(_recordingMode) + "\r\n";
  }
  if (path == "config/ptzinfo") return ptzInfoReply(query);
  if (path == "config/ptzdirection" || path == "config/ptzhome") return "status=1\r\n";
  return "status=0\r\n";
}

// avdevid is 0-based here while heads are keyed 1-based, so avdevid=0 reads channel 1. Without a
// head, only directionways=0 and zoom=0 follow the avdevid line.
std::string FakeMakerRecorder::ptzInfoReply(const Query& query) const {
  const int input = toInt(query, "avdevid");
  std::string reply = "avdevid=" + std::to_string(input) + "\r\n";
  const auto head = _ptzHeads.find(input + 1);
  if (head == _ptzHeads.end()) return reply + "directionways=0\r\nzoom=0\r\n";
  const MakerPtzHead& h = head->second;
  for (const auto& [key, value] : {std::pair<const char*, int>{"focus", 0},
                                   {"preset", 0},
                                   {"patrol", 0},
                                   {"home", h.home},
                                   {"autopan", 0},
                                   {"zoom", h.zoom},
                                   {"directionways", h.directionways},
                                   {"oneshotdiretion", h.oneshotdiretion},
                                   {"continuousdiretion", h.continuousdiretion}})
    reply += std::string(key) + "=" + std::to_string(value) + "\r\n";
  // The speed range is sent as "min,max".
  return reply + "movespeed=" + std::to_string(h.movespeedMin) + "," + std::to_string(h.movespeedMax) +
         "\r\n";
}

// Lists one day's records for one channel, sorted by start, one page at a time. With 5 records,
// start 4 and page size 2, the reply has total=5 and only rectime4; total always counts the whole
// day.
std::string FakeMakerRecorder::rectimeReply(const Query& query) {
  const int channel = toInt(query, "avdevid") + 1;
  const int year = toInt(query, "recyear"), month = toInt(query, "recmonth"), day = toInt(query, "recday");
  const int start = std::max(0, toInt(query, "start"));
  std::vector<MakerRecord> records;
  int pageSize;
  {
    std::lock_guard lock(_mutex);
    pageSize = _pageSize;
    // recordsOf depends on this lock being held.
    for (const auto& r : recordsOf(channel))
      if (r.year == year && r.month == month && r.day == day) records.push_back(r);
  }
  // All records here share one date, so ordering by start time of day is enough.
  std::sort(records.begin(), records.end(), [](const MakerRecord& a, const MakerRecord& b) {
    return std::tie(a.startHour, a.startMinute, a.startSecond) <
           std::tie(b.startHour, b.startMinute, b.startSecond);
  });
  std::string reply =
      "start=" + std::to_string(start) + "\r\ntotal=" + std::to_string(records.size()) + "\r\n";
  for (int i = start; i < int(records.size()) && i < start + pageSize; ++i)
    reply += "rectime" + std::to_string(i) + "=" + recordText(records[size_t(i)]) + "\r\n";
  return reply;
}

// Days come from every recorded channel; the set removes duplicates and sorts them, and recdayN
// counts up from 0. With no days the reply is status=0.
std::string FakeMakerRecorder::recdateReply(const Query& query) {
  const int year = toInt(query, "recyear"), month = toInt(query, "recmonth");
  std::set<int> days;
  {
    std::lock_guard lock(_mutex);
    for (const int channel : recordedChannels())
      for (const auto& r : recordsOf(channel))
        if (r.year == year && r.month == month) days.insert(r.day);
  }
  std::string reply;
  int index = 0;
  for (int day : days)
    reply += "recday" + std::to_string(index++) + "=" + std::to_string(year) + "," + std::to_string(month) +
             "," + std::to_string(day) + "\r\n";
  return reply.empty() ? "status=0\r\n" : reply;
}

// ---- Streams ----

void FakeMakerRecorder::serveStream(int fd, StreamRequest request) {
  // Decides the head under one lock: a refusal head first, then a raw head, then the configured
  // status.
  std::string head;
  bool refused = !request.accepted;
  bool closeAfterRefusal;
  std::optional<PlaybackSearch> search;
  {
    std::lock_guard lock(_mutex);
    const std::string id = request.query.count("id") ? request.query.at("id") : std::string();
    if (_requireIssuedId) {
      if (request.kind == MakerStream::Live && id != _liveId.value_or("")) refused = true;
      // A playback id must both name a registered search and equal the play id.
      if (request.kind == MakerStream::Playback && (!_searches.count(id) || id != _playId.value_or("")))
        refused = true;
    }
    // The search is looked up whatever the outcome; without a match, playback uses the default
    // search built further down.
    if (_searches.count(id)) search = _searches.at(id);
    if (refused) {
      head =
          "HTTP/1.0 401 Unauthorized\r\nContent-Type: text/html\r\n\r\n<html><body>401 "
          "Unauthorized</body></html>";
    } else if (_rawStreamHead) {
      head = *_rawStreamHead;  // frames follow whatever it says
    } else {
      // A status set for one kind leaves the other kind at 200 OK; any status other than 200
      // counts as refused, so no frames follow.
      const bool applies = !_streamStatusKind || *_streamStatusKind == request.kind;
      const int status = applies ? _streamStatus : 200;
      head = "HTTP/1.0 " + std::to_string(status) + " " + (applies ? _streamReason : std::string("OK")) +
             "\r\nContent-Type: application/octet-stream\r\n\r\n";
      refused = status != 200;
    }
    // Stores the final decision in the request that tests read back.
    request.accepted = !refused;
    closeAfterRefusal = _closeAfterRefusal;
    _streamRequests.push_back(request);
  }
  logEvent(std::string("stream ") + (request.kind == MakerStream::Live ? "live" : "play") +
           (refused ? " refused" : " accepted"));
  // Shared with _streams, through which push and closeStreams reach the stream from other threads.
  auto stream = std::make_shared<Stream>();
  stream->fd = fd;
  stream->kind = request.kind;
  {
    std::lock_guard lock(_mutex);
    stream->requestIndex = _streamRequests.size() - 1;
    _streams.push_back(stream);
  }
  _changed.notify_all();
  _changed.notify_all();
  // If the head cannot be written, streaming is skipped and cleanup runs at once.
  if (writeAll(*stream, reinterpret_cast<const uint8_t*>(head.data()), head.size())) {
    if (refused) {
      // A refused stream stays open, keeping whatever the client sends as trailing text, until the
      // client closes, closeStreams runs or the recorder stops.
      if (!closeAfterRefusal)
        while (wait(*stream, kPollSlice)) {
        }
    } else if (request.kind == MakerStream::Live) {
      runLive(*stream);
    } else {
      if (!search) search = PlaybackSearch{1, 0, 0};
      if (search->channel == 0) {
        // The stream request names the channel when the search did not.
        const std::string list = request.query.count("avdevid") ? request.query.at("avdevid") : std::string();
        // "0,1" gives channel 2, as in play/searchdata.
        for (size_t i = 0, entry = 1; i < list.size() && search->channel == 0; ++i) {
          if (list[i] == ',') ++entry;
          if (list[i] == '1') search->channel = int(entry);
        }
      }
      runPlayback(*stream, *search);
    }
  }
  // ended stops later pushes from queuing here, and removal drops the stream from openStreams
  // counts; the notify wakes waitForOpenStreams. serve closes the fd afterwards.
  std::lock_guard lock(_mutex);
  stream->ended = true;
  _streams.erase(std::remove(_streams.begin(), _streams.end(), stream), _streams.end());
  _changed.notify_all();
}

// Loops over partial sends and retries on EINTR; any other error or a zero-byte send fails.
// MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
// process.
bool FakeMakerRecorder::writeAll(Stream& stream, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(stream.fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= size_t(sent);
  }
  return true;
}

// Delivery settings are read on every call, so a change applies from the next frame. Whole sends
// one write. In piecewise mode a 1000-byte frame with piece 300 goes out as 300, 300, 300 and 100
// bytes, with the pause between writes.
bool FakeMakerRecorder::deliver(Stream& stream, const std::vector<uint8_t>& bytes) {
  Delivery delivery;
  size_t piece;
  std::chrono::microseconds pause;
  {
    std::lock_guard lock(_mutex);
    delivery = _delivery;
    piece = _piece;
    pause = _piecePause;
  }
  if (delivery == Delivery::Coalesced) {
    stream.coalesced.insert(stream.coalesced.end(), bytes.begin(), bytes.end());
    // With piece 3, frames one and two are only buffered; the third sends all three in one write.
    // A buffered frame still counts as sent.
    if (++stream.coalescedFrames < piece) return true;
    stream.coalescedFrames = 0;
    const bool ok = writeAll(stream, stream.coalesced.data(), stream.coalesced.size());
    stream.coalesced.clear();
    return ok;
  }
  if (delivery == Delivery::Whole) return writeAll(stream, bytes.data(), bytes.size());
  for (size_t offset = 0; offset < bytes.size(); offset += piece) {
    if (offset > 0 && pause.count() > 0) {
      std::this_thread::sleep_for(pause);
      std::lock_guard lock(_mutex);
      // The stream may have closed or the recorder stopped during the pause; false ends the stream
      // loop.
      if (_stopping || stream.ended) return false;
    }
    if (!writeAll(stream, bytes.data() + offset, std::min(piece, bytes.size() - offset))) return false;
  }
  return true;
}

// Sends queued pushes one at a time, taking each under the lock and writing it outside. Buffered
// frames go out first so the pushed bytes follow them in order. Returns true once the queue is
// empty; pushed bytes count in bytesSent but never in framesSent.
bool FakeMakerRecorder::sendPushed(Stream& stream) {
  while (true) {
    std::vector<uint8_t> bytes;
    {
      std::lock_guard lock(_mutex);
      if (_stopping || stream.ended) return false;
      if (stream.pushed.empty()) return true;
      bytes = std::move(stream.pushed.front());
      stream.pushed.pop_front();
    }
    if (!stream.coalesced.empty()) {
      if (!writeAll(stream, stream.coalesced.data(), stream.coalesced.size())) return false;
      stream.coalesced.clear();
      stream.coalescedFrames = 0;
    }
    if (!deliver(stream, bytes)) return false;
    // A pushed write goes out by itself even when frames are joined.
    if (!stream.coalesced.empty()) {
      if (!writeAll(stream, stream.coalesced.data(), stream.coalesced.size())) return false;
      stream.coalesced.clear();
      stream.coalescedFrames = 0;
    }
    std::lock_guard lock(_mutex);
    _bytesSent[stream.kind] += bytes.size();
  }
}

// Waits up to duration while reading and keeping what the client sends. Returns true at the
// deadline or early when pushes wait on a stream that is not stalled, and false on stop, end of
// stream, peer close or error; a stalled stream therefore leaves its loop only through false.
bool FakeMakerRecorder::wait(Stream& stream, std::chrono::microseconds duration) {
  const auto deadline = SteadyClock::now() + duration;
  while (true) {
    {
      std::lock_guard lock(_mutex);
      if (_stopping || stream.ended) return false;
      if (!stream.pushed.empty() && !stream.stalled) return true;
    }
    const auto now = SteadyClock::now();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    pollfd p{stream.fd, POLLIN, 0};
    // The remaining time is clamped to 0..5 ms, so an overdue deadline polls without blocking.
    const int ready = ::poll(&p, 1, int(std::clamp<int64_t>(left.count(), 0, kPollSlice.count())));
    if (ready > 0) {
      if (p.revents & (POLLERR | POLLHUP)) return false;
      char buffer[4096];
      const ssize_t got = ::recv(stream.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      // recv returning 0 means the client closed its side.
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
      std::lock_guard lock(_mutex);
      if (got > 0 && stream.requestIndex < _streamRequests.size()) {
        std::string& trailing = _streamRequests[stream.requestIndex].trailing;
        // Trailing text stops growing at about 64 KiB; later bytes are read and discarded.
        if (trailing.size() < 64 * 1024) trailing.append(buffer, size_t(got));
      }
    }
    if (SteadyClock::now() >= deadline) return true;
  }
}

// The fault fires once, when the stream's delivered count reaches afterFrames: with 3, frames 0-2
// go out normally and the fourth triggers it. When applyFault returns true, the real frame is
// still delivered after the bad bytes, and only that real frame is counted.
bool FakeMakerRecorder::sendFrame(Stream& stream, std::vector<uint8_t> frame, const MakerStreamFault& fault) {
  if (fault.kind != MakerStreamFault::Kind::None && !stream.faulted &&
      stream.frames >= uint64_t(fault.afterFrames)) {
    stream.faulted = true;
    if (!applyFault(stream, fault, frame)) return false;
  }
  if (!deliver(stream, frame)) return false;
  ++stream.frames;
  std::lock_guard lock(_mutex);
  ++_framesSent[stream.kind];
  _bytesSent[stream.kind] += frame.size();
  return true;
}

// Buffered frames are written first, so the fault lands after them; false ends the stream.
bool FakeMakerRecorder::applyFault(Stream& stream, const MakerStreamFault& fault,
                                   const std::vector<uint8_t>& nextFrame) {
  using Kind = MakerStreamFault::Kind;
  if (!stream.coalesced.empty()) {
    writeAll(stream, stream.coalesced.data(), stream.coalesced.size());
    stream.coalesced.clear();
    stream.coalescedFrames = 0;
  }
  switch (fault.kind) {
    case Kind::None:
      return true;
    case Kind::Drop:
      ::shutdown(stream.fd, SHUT_RDWR);
      return false;
    case Kind::Reset: {
      // A zero linger timeout makes the close in serve send a reset instead of an orderly close;
      // only the read side is shut here.
      linger hard{1, 0};
      ::setsockopt(stream.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::shutdown(stream.fd, SHUT_RD);
      return false;
    }
    case Kind::DropMidFrame:
      // Sends the first half of the frame, 100 bytes of a 200-byte frame, then closes.
      writeAll(stream, nextFrame.data(), nextFrame.size() / 2);
      ::shutdown(stream.fd, SHUT_RDWR);
      return false;
    // The stream stays open but sends nothing and ignores pushes until the client closes,
    // closeStreams runs or the recorder stops.
    case Kind::Stall: {
      std::lock_guard lock(_mutex);
      stream.stalled = true;
    }
      while (wait(stream, kPollSlice)) {
      }
      return false;
    case Kind::BadStartCode: {
      std::vector<uint8_t> bad = nextFrame;
      // A copy with a changed start code goes out before the real frame.
      bad[3] = 0xF5;
      return writeAll(stream, bad.data(), bad.size());
    }
    case Kind::BadHeaderLength: {
      std::vector<uint8_t> bad = nextFrame;
      // The copy claims a 64-byte header while its real header is 128 bytes.
      put32(bad, 4, 64);
      return writeAll(stream, bad.data(), bad.size());
    }
    // Only a 128-byte header that claims a 17 MiB payload, with no payload bytes after it.
    case Kind::HugePayload: {
      std::vector<uint8_t> bad(nextFrame.begin(),
                               nextFrame.begin() + std::min<size_t>(nextFrame.size(), 128));
      bad.resize(128, 0);
      bad[0] = 0x00, bad[1] = 0x00, bad[2] = 0x01, bad[3] = 0xF3;
      put32(bad, 4, 128);
      put32(bad, 8, 17u * 1024u * 1024u);
      return writeAll(stream, bad.data(), bad.size());
    }
  }
  return true;
}

// Sends the loop in chunks of up to 256 KiB that never cross its end, so a 600 KiB loop goes out
// as 256, 256 and 88 KiB and then starts over. Pushed bytes can land between chunks, mid-frame,
// and only bytes are counted.
void FakeMakerRecorder::runLoop(Stream& stream, const Media& loop) {
  // Whole frames over and over, in large writes, with no work per frame.
  constexpr size_t kWrite = 256 * 1024;
  const std::vector<uint8_t>& bytes = loop->front();
  for (size_t at = 0;;) {
    if (!sendPushed(stream)) return;
    const size_t n = std::min(kWrite, bytes.size() - at);
    if (!writeAll(stream, bytes.data() + at, n)) return;
    at = (at + n) % bytes.size();
    std::lock_guard lock(_mutex);
    _bytesSent[stream.kind] += n;
  }
}

// Each round sends pushed bytes, takes a snapshot of the settings, sends one video frame per
// channel plus its audio when set, then waits one interval; setting changes apply from the next
// round.
void FakeMakerRecorder::runLive(Stream& stream) {
  Media loop;
  {
    std::lock_guard lock(_mutex);
    loop = _liveLoop;
  }
  if (loop) return runLoop(stream, loop);
  for (size_t round = 0;; ++round) {
    if (!sendPushed(stream)) return;
    std::vector<int> channels;
    std::map<int, MakerVideoCodec> codecs;
    std::chrono::microseconds interval;
    MakerStreamFault fault;
    LiveFrameObserver observer;
    {
      std::lock_guard lock(_mutex);
      observer = _liveFrameObserver;
      if (_liveChannels) {
        channels = *_liveChannels;
      } else {
        for (int c = 1; c <= channelCount(); ++c) channels.push_back(c);
      }
      codecs = _codecs;
      interval = _frameInterval;
      fault = _faults[MakerStream::Live];
    }
    // Every frame in a round carries the same wall-clock seconds.
    const auto now = uint32_t(std::time(nullptr));
    for (int channel : channels) {
      const MakerVideoCodec codec = codecs.count(channel) ? codecs.at(channel) : MakerVideoCodec::H264;
      const Media pics = pictureSet(channel, codec);
      // Round 13 with 10 pictures sends picture 3; Jpeg's two pictures alternate.
      const size_t picture = round % pics->size();
      if (observer) observer(channel, picture);
      if (!sendFrame(stream, videoFrame(channel, codec, (*pics)[picture], now), fault)) return;
      std::vector<uint8_t> sound = audioFrameFor(channel, round);
      if (!sound.empty() && !sendFrame(stream, std::move(sound), fault)) return;
    }
    if (!wait(stream, interval)) return;
  }
}

// Finds where the recording holding search.start ends: the latest end among records that span it,
// or the start itself when none does. It then resets pause, jump, speed and position, so each
// playback begins unpaused at the start.
void FakeMakerRecorder::runPlayback(Stream& stream, const PlaybackSearch& search) {
  const int channel = std::max(1, search.channel);
  MakerVideoCodec codec;
  int64_t recordingEnd = search.start;  // where the recording holding the start ends
  {
    std::lock_guard lock(_mutex);
    codec = _codecs.count(channel) ? _codecs.at(channel) : MakerVideoCodec::H264;
    for (const auto& r : recordsOf(channel)) {
      const int64_t from =
          FakeMakerRecorder::localSeconds(r.year, r.month, r.day, r.startHour, r.startMinute, r.startSecond);
      const int64_t to =
          FakeMakerRecorder::localSeconds(r.year, r.month, r.day, r.endHour, r.endMinute, r.endSecond);
      if (from <= search.start && search.start <= to) recordingEnd = std::max(recordingEnd, to);
    }
    // A later search end trims it: a recording ending at 10:30 with a search end of 10:15 ends at
    // 10:15.
    if (search.end > search.start) recordingEnd = std::min(recordingEnd, search.end);
    _paused = false;
    _jumped = false;
    _speedWord = 1;
    _playPosition = 0;
  }
  // The pictures are fixed for the whole stream; later codec changes do not reach it.
  const Media pics = pictureSet(channel, codec);
  for (size_t index = 0;; ++index) {
    if (!sendPushed(stream)) return;
    std::chrono::microseconds interval;
    MakerStreamFault fault;
    int64_t time, step;
    bool paused, jumped;
    int factor;
    {
      std::lock_guard lock(_mutex);
      interval = _frameInterval;
      step = _playbackStep.count();
      fault = _faults[MakerStream::Playback];
      paused = _paused;
      jumped = _jumped;
      _jumped = false;
      factor = speedFactorOf(_speedWord);
      // The position is in milliseconds and frame times in whole seconds: 1500 ms gives start + 1.
      time = search.start + _playPosition / 1000;
    }
    // While paused, no frames go out; a timeslider jump sends exactly one frame at the new time.
    if (paused && !jumped) {
      if (!wait(stream, kPollSlice)) return;
      continue;
    }
    // The end marker is a video frame with no payload, time recordingEnd and zero flags.
    if (time > recordingEnd) {
      // The end of the recording; then the recorder sends nothing more.
      if (!sendFrame(stream, videoFrame(channel, codec, {}, uint32_t(recordingEnd), 0, 0), fault)) return;
      bool closeAtEnd;
      {
        std::lock_guard lock(_mutex);
        closeAtEnd = _closeAtEndOfRecording;
      }
      // After the marker the stream stays open and silent unless close-at-end is set.
      while (!closeAtEnd && wait(stream, kPollSlice)) {
      }
      return;
    }
    if (!sendFrame(stream, videoFrame(channel, codec, (*pics)[index % pics->size()], uint32_t(time)), fault))
      return;
    std::vector<uint8_t> sound = audioFrameFor(channel, index);
    if (!sound.empty() && !sendFrame(stream, std::move(sound), fault)) return;
    {
      std::lock_guard lock(_mutex);
      _lastPlaybackTime = time;
      // Each frame advances by step times factor: a 40 ms step at speed word 104 moves 160 ms. A
      // jump frame does not advance, so the next frame carries the same time.
      if (!jumped) _playPosition += step * factor;
    }
    if (!wait(stream, interval)) return;
  }
}

}  // namespace testpeers
