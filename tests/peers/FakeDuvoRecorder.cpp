/*
 * Emulates a recorder over raw TCP on loopback. An accept thread hands each connection to a thread
 * of its own, which reads the request head, classifies the path into a Kind and answers a first
 * login, a digest login, a command or a long binary stream of framed pictures. The Request of
 * every connection is kept for tests, along with issued nonces, digest checks, session
 * identifiers, playback start times and picture counts, all under one mutex shared with the
 * serving threads. Options choose faulty behaviours. endRecordings, silenceStreams and
 * closeStreams bump counters that running streams compare with the values they saw at start. stop
 * wakes every wait, joins every thread and closes the sockets.
 */
#include "tests/peers/FakeDuvoRecorder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/Base64.h"
#include "core/MD5.h"
#include "tests/support/FixtureEncoder.h"

namespace testpeers {
namespace {

using namespace std::chrono_literals;

// A request head longer than 64 KiB that has no blank line ends the connection without an answer.
constexpr size_t kMaxHead = 64u << 10;
// Also used as the GOP length, so each channel's ten pictures form one group, and only picture 0
// is a key picture.
constexpr int kPicturesPerChannel = 10;

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Empty pieces are kept: "a&&b" gives a, an empty piece and b, and an empty text gives one empty
// piece.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + separator.size();
  }
}

std::string trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = text.find_last_not_of(" \t");
  return text.substr(a, b - a + 1);
}

// The parameters of "Digest a="x", b=y, ...", quotes (and backslash escapes) removed.
std::map<std::string, std::string> digestParameters(const std::string& value) {
  // Returns an empty map unless the value starts with the Digest scheme. Quoted values keep their
  // commas and spaces. Unquoted values run to the next comma and are trimmed. A repeated name
  // overwrites the earlier value.
  std::map<std::string, std::string> out;
  std::string text = trim(value);
  if (text.rfind("Digest ", 0) != 0) return out;
  text = text.substr(7);
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
    size_t eq = text.find('=', i);
    if (eq == std::string::npos) break;
    std::string name = trim(text.substr(i, eq - i));
    i = eq + 1;
    std::string parsed;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        parsed += text[i++];
      }
      // Skips the closing quote. An unterminated quote runs to the end of the text.
      ++i;
    } else {
      while (i < text.size() && text[i] != ',') parsed += text[i++];
      parsed = trim(parsed);
    }
    out[name] = parsed;
  }
  return out;
}

// Writes value as exactly 16 lowercase hex digits, high digits first and zero-padded: 255 gives
// 00000000000000ff.
std::string hexCounter(uint64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = kHex[value & 15];
  return out;
}

// Returns the text after the '=' of the first item with that name, without percent-decoding. A
// missing name and an empty value both give "".
std::string queryValue(const std::string& query, const std::string& name) {
  for (const auto& item : split(query, "&")) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos && item.substr(0, eq) == name) return item.substr(eq + 1);
  }
  return "";
}

// Matches only bare items, so "STOP=1" does not count as the STOP item.
bool hasItem(const std::string& query, const std::string& name) {
  for (const auto& item : split(query, "&"))
    if (item == name) return true;
  return false;
}

// Channel 0 gets H.264, channel 1 MPEG-4 and channel 2 Motion JPEG, and the pattern repeats every
// three channels.
testsupport::FixtureCodec codecOf(int channel) {
  switch (channel % 3) {
    case 0:
      return testsupport::FixtureCodec::H264;
    case 1:
      return testsupport::FixtureCodec::Mpeg4;
    default:
      return testsupport::FixtureCodec::Mjpeg;
  }
}

using PictureTable = std::array<std::vector<std::vector<uint8_t>>, FakeDuvoRecorder::kChannels>;

// Each channel is encoded at its own width with its own codec. The recorded table differs from the
// live one only by the reversed option.
PictureTable encodeAll(bool recorded) {
  PictureTable table;
  for (int channel = 0; channel < FakeDuvoRecorder::kChannels; ++channel) {
    testsupport::FixtureOptions options;
    options.codec = codecOf(channel);
    options.width = FakeDuvoRecorder::widthOf(channel);
    options.height = FakeDuvoRecorder::heightOf(channel);
    options.frameCount = kPicturesPerChannel;
    options.gopLength = kPicturesPerChannel;
    options.reversed = recorded;
    for (auto& frame : testsupport::encodeFixture(options))
      table[static_cast<size_t>(channel)].push_back(std::move(frame.bytes));
  }
  return table;
}

}  // namespace

struct FakeDuvoRecorder::Connection {
  int fd = -1;
  Request request;         // guarded by the recorder's mutex
  std::string received;    // this thread's copy
  bool answerNow = false;  // a held answer goes out (guarded by the mutex)
};

// Header names are compared case-insensitively, and the first matching header wins.
std::optional<std::string> FakeDuvoRecorder::Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (lower(key) == lower(name)) return value;
  return std::nullopt;
}

FakeDuvoRecorder::FakeDuvoRecorder() : FakeDuvoRecorder(Options{}) {}

FakeDuvoRecorder::FakeDuvoRecorder(Options options) : _options(std::move(options)) {
  // Make the pictures before the first stream needs them.
  (void)pictures(0, false);
  (void)pictures(0, true);
  // Every waiting poll watches the read end of this pipe. stop writes one byte that is never read,
  // so the pipe stays readable and every later poll returns at once.
  if (::pipe(_wakePipe) != 0) throw std::runtime_error("fake recorder: pipe failed");
  _listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (_listenFd < 0) throw std::runtime_error("fake recorder: socket failed");
  int one = 1;
  ::setsockopt(_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(_listenFd, 64) != 0)
    throw std::runtime_error("fake recorder: bind or listen failed");
  socklen_t length = sizeof address;
  ::getsockname(_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
  _port = ntohs(address.sin_port);
  _acceptThread = std::thread([this] { acceptLoop(); });
}

FakeDuvoRecorder::~FakeDuvoRecorder() {
  stop();
}

void FakeDuvoRecorder::stop() {
  {
    std::lock_guard lock(_mutex);
    // A call made after a stop has finished returns at once.
    if (_stopping && !_acceptThread.joinable()) return;
    _stopping = true;
  }
  // notify_all wakes pause and holdAnswer. The pipe byte wakes the polls of the accept loop and of
  // the serving threads.
  _stopped.notify_all();
  if (_wakePipe[1] >= 0) {
    char byte = 1;
    (void)!::write(_wakePipe[1], &byte, 1);
  }
  // The accept thread is joined before _threads is swapped, so no new serving thread can be added
  // once the swap is done.
  if (_acceptThread.joinable()) _acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(_mutex);
    threads.swap(_threads);
  }
  for (auto& thread : threads) thread.join();
  std::lock_guard lock(_mutex);
  // Descriptors are closed only after every serving thread has been joined, so no thread is still
  // using one. The Connection objects stay in _connections, so requests() still works after stop.
  for (auto& connection : _connections) {
    if (connection->fd >= 0) ::close(connection->fd);
    connection->fd = -1;
  }
  if (_listenFd >= 0) ::close(_listenFd);
  _listenFd = -1;
  for (int& fd : _wakePipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

bool FakeDuvoRecorder::stopping() const {
  std::lock_guard lock(_mutex);
  return _stopping;
}

bool FakeDuvoRecorder::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(_mutex);
  // Returns true when the whole duration passed, and false as soon as the recorder stops.
  return !_stopped.wait_for(lock, duration, [this] { return _stopping; });
}

bool FakeDuvoRecorder::holdAnswer(Connection& connection, std::chrono::milliseconds duration) {
  std::unique_lock lock(_mutex);
  // Ends early when answerHeld marks this connection or when the recorder stops. It returns false
  // only on stop, so a hold that simply runs out still answers.
  _stopped.wait_for(lock, duration, [&] { return _stopping || connection.answerNow; });
  return !_stopping;
}

void FakeDuvoRecorder::answerHeld(Kind kind) {
  {
    std::lock_guard lock(_mutex);
    // Every connection of that kind is marked, including ones not yet holding. Because the flag
    // stays set, such a connection skips its wait when it later holds.
    for (const auto& connection : _connections)
      if (connection->request.kind == kind) connection->answerNow = true;
  }
  _stopped.notify_all();
}

std::string FakeDuvoRecorder::hostPort() const {
  return "127.0.0.1:" + std::to_string(_port);
}

void FakeDuvoRecorder::setOptions(const Options& options) {
  std::lock_guard lock(_mutex);
  _options = options;
}

FakeDuvoRecorder::Options FakeDuvoRecorder::options() const {
  std::lock_guard lock(_mutex);
  return _options;
}

std::vector<FakeDuvoRecorder::Request> FakeDuvoRecorder::requests() const {
  std::lock_guard lock(_mutex);
  std::vector<Request> out;
  for (const auto& connection : _connections) out.push_back(connection->request);
  return out;
}

std::vector<FakeDuvoRecorder::Request> FakeDuvoRecorder::requestsOf(Kind kind) const {
  std::vector<Request> out;
  // Filters a copy returned by requests(), so the lock is not held while filtering.
  for (auto& request : requests())
    if (request.kind == kind) out.push_back(std::move(request));
  return out;
}

size_t FakeDuvoRecorder::countOf(Kind kind) const {
  return requestsOf(kind).size();
}

std::vector<FakeDuvoRecorder::DigestCheck> FakeDuvoRecorder::digestChecks() const {
  std::lock_guard lock(_mutex);
  return _digests;
}

std::vector<std::string> FakeDuvoRecorder::identifiersIssued() const {
  std::lock_guard lock(_mutex);
  return _identifiers;
}

size_t FakeDuvoRecorder::activeSessions() const {
  std::lock_guard lock(_mutex);
  return static_cast<size_t>(std::count_if(_sessions.begin(), _sessions.end(),
                                           [](const auto& entry) { return entry.second.active; }));
}

std::vector<long long> FakeDuvoRecorder::playbackStartTimes() const {
  std::lock_guard lock(_mutex);
  return _startTimes;
}

size_t FakeDuvoRecorder::picturesSent(int channel) const {
  std::lock_guard lock(_mutex);
  return channel >= 0 && channel < kChannels ? _picturesSent[static_cast<size_t>(channel)] : 0;
}

size_t FakeDuvoRecorder::streamsServed() const {
  std::lock_guard lock(_mutex);
  return _streams;
}

size_t FakeDuvoRecorder::recordingsEnded() const {
  std::lock_guard lock(_mutex);
  return _recordingsEnded;
}

void FakeDuvoRecorder::endRecordings() {
  std::lock_guard lock(_mutex);
  ++_ending;
}

void FakeDuvoRecorder::silenceStreams() {
  std::lock_guard lock(_mutex);
  ++_silence;
}

void FakeDuvoRecorder::closeStreams() {
  std::lock_guard lock(_mutex);
  ++_closing;
}

// The tables are built once per process, on the first call, and shared by every recorder; the
// constructor makes that first call. channel is clamped, so -1 gives channel 0's pictures.
const std::vector<std::vector<uint8_t>>& FakeDuvoRecorder::pictures(int channel, bool recorded) {
  static const PictureTable live = encodeAll(false);
  static const PictureTable played = encodeAll(true);
  return (recorded ? played : live)[static_cast<size_t>(std::clamp(channel, 0, kChannels - 1))];
}

// Follows codecOf, so a channel's frames announce the codec its pictures were encoded with.
int FakeDuvoRecorder::formatOf(int channel) {
  switch (codecOf(channel)) {
    case testsupport::FixtureCodec::H264:
      return 15;
    case testsupport::FixtureCodec::Mpeg4:
      return 14;
    default:
      return 13;
  }
}

int FakeDuvoRecorder::widthOf(int channel) {
  // Gives each channel its own width: channel 0 is 64 pixels wide and channel 3 is 112. Every
  // channel is 48 high.
  return 64 + 16 * channel;
}
int FakeDuvoRecorder::heightOf(int) {
  return 48;
}

// Builds 32 bytes with the size big-endian in bytes 4 to 7 and the channel in the top five bits of
// byte 14. The mask makes channel 33 come out as 1.
std::vector<uint8_t> FakeDuvoRecorder::makeBareHeader(uint32_t size, int channel) {
  std::vector<uint8_t> header(32, 0);
  header[0] = 0x44;
  header[1] = 0x56;
  header[4] = static_cast<uint8_t>(size >> 24);
  header[5] = static_cast<uint8_t>(size >> 16);
  header[6] = static_cast<uint8_t>(size >> 8);
  header[7] = static_cast<uint8_t>(size);
  header[14] = static_cast<uint8_t>((channel & 0x1f) << 3);
  return header;
}

std::vector<uint8_t> FakeDuvoRecorder::makeFrame(int channel, int format, const std::vector<uint8_t>& payload,
                                                 bool sound, uint16_t extra) {
  // For a 500-byte payload the size field holds 532.
  std::vector<uint8_t> frame = makeBareHeader(static_cast<uint32_t>(32 + payload.size()), channel);
  frame[8] = 0x5e;                                  // a time, which the client does not read
  frame[12] = 0x01 | (sound ? 0x04 : 0x00) | 0x40;  // NTSC_PAL, Audio, Motion
  frame[14] |= 0x01;                                // a picture type in the bits below the channel
  frame[15] = 0xa5;                                 // check sum
  frame[18] = static_cast<uint8_t>(extra >> 8);
  frame[19] = static_cast<uint8_t>(extra);
  // The extra count goes into bytes 18 and 19 in every case, but the bytes themselves follow only
  // for picture frames. A sound frame announces its count without carrying those bytes.
  if (!sound)
    for (uint16_t i = 0; i < extra; ++i) frame.push_back(static_cast<uint8_t>(0xe0 + (i & 0x0f)));
  std::vector<uint8_t> pes(32, 0);
  pes[2] = 0x01;
  // The format goes in the high nibble and the channel's low four bits in the low nibble: channel
  // 9 with format 15 gives 0xf9.
  pes[3] = static_cast<uint8_t>(((format & 0x0f) << 4) | (channel & 0x0f));
  pes[24] = 0x80;
  pes[26] = static_cast<uint8_t>(payload.size());
  frame.insert(frame.end(), pes.begin(), pes.end());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// ---- serving ------------------------------------------------------------------

void FakeDuvoRecorder::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{_listenFd, POLLIN, 0}, {_wakePipe[0], POLLIN, 0}};
    // A poll error other than EINTR ends the accept thread. The 200 ms timeout and the wake pipe
    // let it notice stop promptly.
    if (::poll(fds, 2, 200) < 0 && errno != EINTR) return;
    // Checked after every wake-up, because after stop the wake pipe stays readable.
    if (stopping()) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept(_listenFd, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    std::lock_guard lock(_mutex);
    // Connection numbers start at 1 and follow the order of accept.
    connection->request.connection = static_cast<int>(_connections.size()) + 1;
    connection->request.accepted = std::chrono::steady_clock::now();
    _connections.push_back(connection);
    // The thread holds the shared_ptr, so the Connection outlives any reader while the thread
    // runs.
    _threads.emplace_back([this, connection] { serve(connection); });
  }
}

void FakeDuvoRecorder::record(Connection& connection) {
  std::lock_guard lock(_mutex);
  // Copies the bytes read so far, so requests() also shows heads that are still partial.
  connection.request.raw = connection.received;
}

void FakeDuvoRecorder::serve(std::shared_ptr<Connection> connection) {
  // Most behaviour follows this snapshot, taken when serving starts. serveCommand reads _options
  // directly for logoutHold, user, password and playbackStart.
  const Options options = this->options();
  // Read the request head.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  size_t headEnd = std::string::npos;
  while ((headEnd = connection->received.find("\r\n\r\n")) == std::string::npos) {
    // Gives up without answering after 10 seconds, 64 KiB or stop. Whatever was received stays in
    // the recorded request.
    if (connection->received.size() > kMaxHead || std::chrono::steady_clock::now() > deadline || stopping())
      return;
    pollfd fds[2] = {{connection->fd, POLLIN, 0}, {_wakePipe[0], POLLIN, 0}};
    // A timeout, or a wake from the pipe alone, loops back to the checks above. POLLHUP also leads
    // to a read, so a closed client shows up as recv returning 0.
    if (::poll(fds, 2, 100) <= 0 || !(fds[0].revents & (POLLIN | POLLHUP))) continue;
    char buffer[4096];
    ssize_t n = ::recv(connection->fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      std::lock_guard lock(_mutex);
      connection->request.clientClosed = true;
      connection->request.raw = connection->received;
      return;
    }
    connection->received.append(buffer, static_cast<size_t>(n));
    record(*connection);
  }
  {
    const std::string head = connection->received.substr(0, headEnd);
    const auto lines = split(head, "\r\n");
    // split always returns at least one piece, so lines[0] exists. A request line that is not
    // exactly three words leaves method and target as they were.
    const auto parts = split(lines[0], " ");
    std::lock_guard lock(_mutex);
    Request& request = connection->request;
    if (parts.size() == 3) {
      request.method = parts[0];
      request.target = parts[1];
    }
    const size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    request.query = question == std::string::npos ? "" : request.target.substr(question + 1);
    for (size_t i = 1; i < lines.size(); ++i) {
      const size_t colon = lines[i].find(':');
      if (colon == std::string::npos) continue;
      request.headers.emplace_back(lines[i].substr(0, colon), trim(lines[i].substr(colon + 1)));
    }
    // The login path counts as a digest answer when it carries Authorization, and as a first login
    // otherwise. Unknown paths keep the request's existing kind.
    if (request.path == "/auth/login")
      request.kind = request.header("Authorization") ? Kind::DigestLogin : Kind::Login;
    else if (request.path == "/video.vdo")
      request.kind = Kind::Stream;
    else if (request.path == "/Playback.set")
      request.kind = Kind::Playback;
    else if (request.path == "/Forcekick.set")
      request.kind = Kind::Logout;
  }
  Kind kind;
  {
    std::lock_guard lock(_mutex);
    kind = connection->request.kind;
  }
  switch (kind) {
    case Kind::Login:
      serveLogin(*connection, options);
      break;
    case Kind::DigestLogin:
      serveDigest(*connection, options);
      break;
    case Kind::Stream:
      serveStream(*connection, options);
      break;
    case Kind::Playback:
    case Kind::Logout:
      serveCommand(*connection);
      break;
    case Kind::Other:
      if (connection->request.path == "/info.get" && connection->request.query == "DeviceInfo") {
        // What the device-type probe reads: the platform's model number.
        const std::string body = "<html><body>\r\n<p>MODEL_ID=[144]</p>\r\n</body></html>\r\n";
        sendAll(*connection, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
      } else {
        sendAll(*connection, std::string("HTTP/1.0 404 NotFound\r\n\r\n"));
      }
      break;
  }
  // The client closes the login connections itself once it has read the answer;
  // a stream ends from this side.
  if (kind == Kind::Stream) ::shutdown(connection->fd, SHUT_WR);
  // Long enough for a client on a busy machine to close (tests wait for that),
  // and cut short when the recorder stops.
  drainUntilClosed(*connection, 60s);
  ::shutdown(connection->fd, SHUT_RDWR);
}

// Reads and records what the client sends until it closes, the bound passes or the recorder stops.
// Only a close or a read error marks clientClosed.
void FakeDuvoRecorder::drainUntilClosed(Connection& connection, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline && !stopping()) {
    pollfd fds[2] = {{connection.fd, POLLIN, 0}, {_wakePipe[0], POLLIN, 0}};
    // POLLERR also leads to a read, so a reset connection is read once and recorded as closed.
    if (::poll(fds, 2, 50) <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      std::lock_guard lock(_mutex);
      connection.request.clientClosed = true;
      connection.request.raw = connection.received;
      return;
    }
    connection.received.append(buffer, static_cast<size_t>(n));
    record(connection);
  }
}

// Sends in non-blocking steps, waiting up to 100 ms at a time for POLLOUT. It returns true once
// every byte has gone out, and false on stop or when the peer is gone. A peer that never reads
// keeps it looping until stop.
bool FakeDuvoRecorder::sendAll(Connection& connection, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (stopping()) return false;
    pollfd fds[2] = {{connection.fd, POLLOUT, 0}, {_wakePipe[0], POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0 || !(fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
    ssize_t n = ::send(connection.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool FakeDuvoRecorder::sendAll(Connection& connection, const std::string& text) {
  return sendAll(connection, std::vector<uint8_t>(text.begin(), text.end()));
}

void FakeDuvoRecorder::serveLogin(Connection& connection, const Options& options) {
  std::string nonce;
  {
    std::lock_guard lock(_mutex);
    // Each login gets a fresh nonce. The first 16 hex digits move by a fixed step for every nonce
    // issued so far, and the last 16 are the port, so two recorders differ.
    nonce = hexCounter(0x5eed0000u + _nonces.size() * 7919u) + hexCounter(static_cast<uint64_t>(_port));
    // serveDigest accepts only nonces found in this set. Entries are never removed, so a nonce
    // stays valid for later logins.
    _nonces.insert(nonce);
  }
  const std::string challenge = "WWW-Authenticate: Digest realm=\"" + options.realm + "\", qop=\"" +
                                options.qop + "\", nonce=\"" + nonce + "\", opaque=\"\"\r\n";
  const std::string body = "<html><head><title>401 Unauthorized</title></head></html>\r\n\r\n";
  // Every mode except the default changes the challenge. It can be a 200 instead of a 401, another
  // reason phrase, a body with no end followed by a half-close 50 ms later, or a head of over 80
  // KiB with no blank line.
  switch (options.loginMode) {
    case LoginMode::UnexpectedFirstAnswer:
      sendAll(connection, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>welcome</html>\r\n\r\n");
      return;
    case LoginMode::MalformedStatus:
      sendAll(connection, "HTTP/1.0 401 Not Authorized\r\n" + challenge + "\r\n" + body);
      return;
    case LoginMode::ChallengeWithoutBodyEnd:
      sendAll(connection, "HTTP/1.0 401 Unauthorized\r\n" + challenge + "\r\n<html>401</html>");
      pause(50ms);
      ::shutdown(connection.fd, SHUT_WR);
      return;
    case LoginMode::OversizedChallenge: {
      std::string head = "HTTP/1.0 401 Unauthorized\r\n" + challenge;
      // Each filler line is 112 bytes, so more than 700 lines are added before the head passes 80
      // KiB.
      const std::string filler = "X-Filler: " + std::string(100, 'f') + "\r\n";
      while (head.size() < 80u * 1024u) head += filler;
      sendAll(connection, head);
      return;
    }
    default:
      sendAll(connection,
              "HTTP/1.0 401 Unauthorized\r\n" + challenge + "Content-Type: text/html\r\n\r\n" + body);
      return;
  }
}

void FakeDuvoRecorder::serveDigest(Connection& connection, const Options& options) {
  // The connection is half-closed without any answer.
  if (options.loginMode == LoginMode::CloseAtDigest) {
    ::shutdown(connection.fd, SHUT_WR);
    return;
  }
  std::optional<std::string> authorization;
  {
    std::lock_guard lock(_mutex);
    authorization = connection.request.header("Authorization");
  }
  auto params = digestParameters(authorization.value_or(""));
  bool nonceKnown;
  {
    std::lock_guard lock(_mutex);
    // operator[] turns a missing name into an empty string. An empty nonce is never issued,
    // because every nonce has 32 digits, so it is never known.
    nonceKnown = _nonces.count(params["nonce"]) > 0;
  }
  // Computes the digest response with qop: MD5 of HA1, nonce, nc, cnonce, qop and HA2, where HA2
  // hashes "GET:" and the uri the client sent.
  const std::string ha1 = core::MD5HexString(options.user + ":" + options.realm + ":" + options.password);
  const std::string ha2 = core::MD5HexString("GET:" + params["uri"]);
  const std::string expected = core::MD5HexString(ha1 + ":" + params["nonce"] + ":" + params["nc"] + ":" +
                                                  params["cnonce"] + ":" + params["qop"] + ":" + ha2);
  // Every field must match the options, the uri must be /auth/login and the algorithm must be
  // given as MD5. An empty cnonce fails even when the hash matches.
  const bool accepted = nonceKnown && params["username"] == options.user &&
                        params["realm"] == options.realm && params["uri"] == "/auth/login" &&
                        params["qop"] == options.qop && params["algorithm"] == "MD5" &&
                        !params["cnonce"].empty() && params["response"] == expected;
  {
    std::lock_guard lock(_mutex);
    // Every attempt is logged with its cnonce, whether accepted or not.
    _digests.push_back(DigestCheck{params["cnonce"], accepted});
  }
  if (!accepted) {
    sendAll(connection,
            "HTTP/1.0 401 Unauthorized\r\nContent-Type: text/html\r\n\r\n<html>401</html>\r\n\r\n");
    return;
  }
  std::string identifierLine;
  // TooManyUsers and a full session table both answer 200 with an unterminated ID line, and
  // NoIdentifier answers with no ID at all. A maxSessions of 0 or below means no limit.
  if (options.loginMode == LoginMode::TooManyUsers) {
    identifierLine = "<p>ID=";
  } else if (options.loginMode == LoginMode::NoIdentifier) {
    identifierLine = "<p>STATUS=[busy]</p>";
  } else {
    std::lock_guard lock(_mutex);
    const size_t active = static_cast<size_t>(std::count_if(
        _sessions.begin(), _sessions.end(), [](const auto& entry) { return entry.second.active; }));
    if (options.maxSessions > 0 && active >= static_cast<size_t>(options.maxSessions)) {
      identifierLine = "<p>ID=";
    } else {
      // Identifiers are numbered from _nextSession and carry the port, so they never repeat within
      // one recorder.
      const std::string identifier = "Dv" + std::to_string(_nextSession++) + "_x.y-" + std::to_string(_port);
      _sessions[identifier] = Session{};
      _identifiers.push_back(identifier);
      identifierLine = "<p>ID=[" + identifier + "]</p>";
    }
  }
  sendAll(connection, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>\r\n" + identifierLine +
                          "\r\n</body></html>\r\n\r\n");
}

void FakeDuvoRecorder::serveCommand(Connection& connection) {
  Request request;
  {
    std::lock_guard lock(_mutex);
    request = connection.request;
  }
  // A command without the THREAD_ID of an active session gets 403 before any other check.
  const std::string identifier = queryValue(request.query, "THREAD_ID");
  std::string body = "<html><body>\r\n<p>OK</p>\r\n</body></html>\r\n";
  int status = 200;
  bool unanswered = false;
  std::chrono::milliseconds hold{0};
  {
    std::lock_guard lock(_mutex);
    // The hold applies to every logout, even one refused below.
    if (request.kind == Kind::Logout) hold = _options.logoutHold;
    auto session = _sessions.find(identifier);
    if (session == _sessions.end() || !session->second.active) {
      status = 403;
      body = "<p>ERROR=[no session]</p>\r\n";
    } else if (request.kind == Kind::Logout) {
      const std::string expected =
          "Basic " + core::Base64::encodeText(_options.user + ":" + _options.password);
      // The session ends only when the query has the ITSELF item and a Basic Authorization
      // matching the options. Otherwise the answer is 401 and the session stays active.
      if (hasItem(request.query, "ITSELF") && request.header("Authorization") == expected)
        session->second.active = false;
      else
        status = 401;
    } else {
      Session& s = session->second;
      if (hasItem(request.query, "STARTREAL")) {
        // atoll gives 0 for a missing or non-numeric StartTime. Every STARTREAL is logged,
        // whatever its outcome.
        _startTimes.push_back(std::atoll(queryValue(request.query, "StartTime").c_str()));
        if (_options.playbackStart == PlaybackStart::Unanswered) {
          unanswered = true;
        } else if (_options.playbackStart == PlaybackStart::Refused) {
          status = 404;
          body = "<p>ERROR=[no record]</p>\r\n";
        } else {
          s.recorded = true;
          s.paused = false;
          s.speed = 1;
          // The new generation makes a running stream of this session restart at picture 0 with
          // the recorded set.
          ++s.generation;
          // The session still switches to playback at once, but the answer waits up to 60 s or
          // until answerHeld.
          if (_options.playbackStart == PlaybackStart::PlaysAnswerHeld) hold = 60s;
        }
      } else if (hasItem(request.query, "STOP")) {
        s.recorded = false;
        s.paused = false;
        s.speed = 1;
        ++s.generation;
      } else if (hasItem(request.query, "PAUSE")) {
        s.paused = true;
      } else if (hasItem(request.query, "RESUME")) {
        s.paused = false;
      } else if (hasItem(request.query, "FastForward") || hasItem(request.query, "FastBackward")) {
        const bool forward = hasItem(request.query, "FastForward");
        // Speed doubles in its own direction up to 32, and any other starting speed restarts at 2.
        // From 1 forward this gives 2, 4, 8, 16, 32 and then 32 again. From 4 backward it gives
        // -2, then -4.
        if (forward)
          s.speed = s.speed >= 1 ? std::min(s.speed * 2, 32) : 2;
        else
          s.speed = s.speed <= -1 ? std::max(s.speed * 2, -32) : -2;
        // The answer reports the new speed, for example SPEED=[>>*4] for 4 or SPEED=[<<*2] for -2.
        const std::string arrows = s.speed > 0 ? ">>" : "<<";
        body = "<html><body>\r\n<p>SPEED=[" + arrows + "*" + std::to_string(std::abs(s.speed)) +
               "]</p>\r\n</body></html>\r\n";
      } else {
        // A command with none of the known items gets 400.
        status = 400;
      }
    }
  }
  // Never replies: reads until the client closes, 60 s pass or the recorder stops.
  if (unanswered) {
    drainUntilClosed(connection, 60s);
    return;
  }
  // A stop during the hold ends the connection without an answer.
  if (hold.count() > 0 && !holdAnswer(connection, hold)) return;
  {
    // Noted before the bytes go out: a client that has read the answer (and a
    // test that saw it do so) always finds it noted.
    std::lock_guard lock(_mutex);
    connection.request.answered = true;
  }
  // Any status other than 200 uses the reason phrase "Error".
  sendAll(connection, "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                          "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body);
  ::shutdown(connection.fd, SHUT_WR);
}

void FakeDuvoRecorder::serveStream(Connection& connection, const Options& options) {
  std::string identifier;
  {
    std::lock_guard lock(_mutex);
    identifier = queryValue(connection.request.query, "THREAD_ID");
    auto session = _sessions.find(identifier);
    // A stream needs an active session, unless StreamRefused is set, in which case every stream is
    // refused. A refused stream gets a bare 401 and does not count in _streams.
    if (options.loginMode == LoginMode::StreamRefused || session == _sessions.end() ||
        !session->second.active)
      identifier.clear();
    else
      ++_streams;
  }
  if (identifier.empty()) {
    sendAll(connection, "HTTP/1.0 401 Unauthorized\r\n\r\n");
    return;
  }
  std::vector<uint8_t> pending;
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
  pending.assign(head.begin(), head.end());
  // With Coalesced, the head waits in `pending` and goes out together with the first round's
  // frames.
  if (options.chunking != Chunking::Coalesced) {
    if (!sendAll(connection, pending)) return;
    pending.clear();
  }

  // Split cuts frames into pieces of these sizes in turn. The index carries on across frames and
  // rounds, so cuts fall at varied offsets inside headers and payloads.
  static constexpr size_t kPieces[] = {1, 3, 28, 2, 31, 5, 64, 7, 100, 13, 33, 250};
  size_t piece = 0;
  int generation = -1;
  size_t index = 0;
  int recordedRounds = 0;  // of the playback running
  // The control counters as they stood when the stream began. A later endRecordings,
  // silenceStreams or closeStreams shows up as a difference from these values.
  size_t silence, closing, ending;
  {
    std::lock_guard lock(_mutex);
    silence = _silence;
    closing = _closing;
    ending = _ending;
  }
  for (int round = 0; round < options.maxRounds; ++round) {
    bool recorded = false, paused = false, ended = false, silenced = false;
    {
      std::lock_guard lock(_mutex);
      // The session was found above, and sessions are never erased, so this lookup finds that same
      // entry.
      Session& session = _sessions[identifier];
      if (!session.active || _stopping) return;  // kicked out, or the test ends
      // STARTREAL, STOP and the end of a recording bump the generation. The stream then goes back
      // to picture 0, a key picture, and resets its count of recorded rounds.
      if (session.generation != generation) {
        generation = session.generation;
        index = 0;  // a switch starts again at a key picture
        recordedRounds = 0;
      }
      // `ending` is updated every round, so each endRecordings call ends a recording only once per
      // stream. `silence` and `closing` are never updated, so once changed they stay in effect.
      const bool endNow = _ending != ending;
      ending = _ending;
      // A recording ends on endRecordings, or after recordingRounds unpaused rounds. With
      // recordingRounds 3, three rounds send recorded pictures and the fourth is back in live
      // mode. A paused playback ends only through endRecordings.
      if (session.recorded && (endNow || (!session.paused && recordedRounds == options.recordingRounds))) {
        // The end of the recording: the login is back in live mode.
        session.recorded = false;
        generation = ++session.generation;
        index = 0;
        recordedRounds = 0;
        ++_recordingsEnded;
        ended = true;
      }
      recorded = session.recorded;
      paused = session.paused;
      silenced = _silence != silence;
      // closeStreams ends the stream at its next round without sending anything more.
      if (_closing != closing) return;
    }
    if (silenced) {
      // Nothing more is sent; the connection stays until the client closes it.
      drainUntilClosed(connection, 60s);
      return;
    }
    // The stream ends right when the recording ends, before any live pictures are sent.
    if (ended && options.closeAtEndOfRecording) return;
    if (recorded && !paused) ++recordedRounds;
    // With roundsBeforeClose n, the stream sends n rounds and then returns. A negative value turns
    // this off.
    if (options.roundsBeforeClose >= 0 && round >= options.roundsBeforeClose) return;

    // The frames of this round, with the channels whose picture they complete.
    std::vector<std::pair<std::vector<uint8_t>, int>> frames;
    // One bare header carrying the bad size, marked -1 so that it counts as no picture.
    if (options.badSizeAfterRounds >= 0 && round == options.badSizeAfterRounds)
      frames.emplace_back(makeBareHeader(options.badSize, 1), -1);
    if (!paused) {
      for (int channel = 0; channel < kChannels; ++channel) {
        const auto& list = pictures(channel, recorded);
        // The number of extra bytes varies with channel and round, and some rounds have none. For
        // channel 2, round 2 gives 12 % 4 == 0, so no extra bytes; round 3 gives 4 * 2 + 3 = 11.
        const uint16_t extra = static_cast<uint16_t>((channel * 5 + round) % 4 == 0 ? 0 : 4 * channel + 3);
        frames.emplace_back(makeFrame(channel, formatOf(channel), list[index % list.size()], false, extra),
                            channel);
        // The sound frames of channel 3 carry 160 bytes, use format 0 and are not counted as
        // pictures.
        if (options.soundFrames && channel == 3)
          frames.emplace_back(makeFrame(channel, 0, std::vector<uint8_t>(160, 0xd5), true, 0x1234), -1);
      }
      // All channels share one index, wrapped per list. A paused stream neither sends nor
      // advances, so resuming continues from the same picture.
      ++index;
    }
    // A bare header announcing size 0, which counts as no picture.
    if (options.fillers) frames.emplace_back(makeBareHeader(0), -1);
    // These frames are marked -1, so they never count in picturesSent.
    if (options.otherChannelFrames) {
      // A picture that would show if it reached a channel by mistake.
      frames.emplace_back(makeFrame(8, 13, pictures(2, false)[0], false, 6), -1);
      frames.emplace_back(makeFrame(9, 15, pictures(0, false)[0], false, 0), -1);
      frames.emplace_back(makeFrame(31, 14, pictures(1, false)[0], false, 2), -1);
    }

    for (const auto& [frame, channel] : frames) {
      if (options.chunking == Chunking::Coalesced) {
        pending.insert(pending.end(), frame.begin(), frame.end());
      } else if (options.chunking == Chunking::Split) {
        size_t at = 0;
        while (at < frame.size()) {
          const size_t length = std::min(kPieces[piece++ % std::size(kPieces)], frame.size() - at);
          if (!sendAll(connection,
                       std::vector<uint8_t>(frame.begin() + static_cast<std::ptrdiff_t>(at),
                                            frame.begin() + static_cast<std::ptrdiff_t>(at + length))))
            return;
          at += length;
          // A 1 ms pause follows every fourth piece. The 0 ms pause still returns false when the
          // recorder stops.
          if (!pause(std::chrono::milliseconds(piece % 4 == 0 ? 1 : 0))) return;
        }
      } else if (!sendAll(connection, frame)) {
        return;
      }
      // A picture counts once its last byte has gone out. With Coalesced, pictures are counted
      // only after the whole round's send succeeds.
      if (channel >= 0 && options.chunking != Chunking::Coalesced) {
        std::lock_guard lock(_mutex);
        ++_picturesSent[static_cast<size_t>(channel)];
      }
    }
    if (options.chunking == Chunking::Coalesced) {
      if (!sendAll(connection, pending)) return;
      pending.clear();
      std::lock_guard lock(_mutex);
      for (const auto& [frame, channel] : frames)
        if (channel >= 0) ++_picturesSent[static_cast<size_t>(channel)];
    }
    // The client may close at any time: notice it between rounds.
    pollfd fds[1] = {{connection.fd, POLLIN, 0}};
    // A non-blocking look at the socket. A close or an error ends the stream and marks
    // clientClosed, and any bytes the client sent are recorded.
    if (::poll(fds, 1, 0) > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[4096];
      ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        std::lock_guard lock(_mutex);
        connection.request.clientClosed = true;
        connection.request.raw = connection.received;
        return;
      }
      if (n > 0) {
        connection.received.append(buffer, static_cast<size_t>(n));
        record(connection);
      }
    }
    // roundInterval sets the pace of rounds. A stop ends this wait and the stream at once.
    if (!pause(options.roundInterval)) return;
  }
}

}  // namespace testpeers
