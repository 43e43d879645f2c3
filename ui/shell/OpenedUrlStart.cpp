#include "ui/shell/OpenedUrlStart.h"

#include <QByteArray>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <string_view>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Log.h"
#include "ui/shell/OpenedUrlServer.h"

namespace ui {
namespace {

// How long a start gives the running instance to answer.
constexpr auto kBound = platform::Duration(10);
// How long a start waits for the running instance's answer before it says it
// is waiting.
constexpr auto kPatience = platform::Duration(3);
// How often a start looks again for an instance that ended before answering.
constexpr int kAttempts = 3;
// The longest answer line read.
constexpr qsizetype kMaxAnswer = 1024;

platform::SteadyTime after(std::string_view name, platform::Duration production) {
  const auto wait = platform::Timing::current()->delay(name, production);
  return platform::steadyNow() + std::chrono::duration_cast<platform::SteadyClock::duration>(wait);
}

// Milliseconds from now to `moment`, rounded up; 0 once it has passed.
int millisecondsTo(platform::SteadyTime moment) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(moment - platform::steadyNow()).count();
  return int(std::clamp<decltype(left)>(left, 0, 24 * 3600 * 1000));
}

// Blocking sends and connects on `descriptor` give up at `deadline`.
void sendUntil(int descriptor, platform::SteadyTime deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - platform::steadyNow());
  // Zero would mean no limit at all.
  const long micros = std::max<long>(1, long(left.count()));
  timeval limit{micros / 1000000, micros % 1000000};
  ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Sends all of `bytes`, or what the other end takes before it closes or the
// deadline set on the socket passes.
void sendAll(int descriptor, const QByteArray& bytes) {
  for (qsizetype sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(descriptor, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += n;
  }
}

struct Reply {
  enum class Kind { Line, Closed, TimedOut } kind = Kind::Closed;
  QByteArray line;
};

// The running instance's answer line, waited for until `deadline` (it may be
// busy for a while: a loaded machine at its start, a long task on its GUI
// thread; after a while the start says it waits).
Reply answerLine(int descriptor, platform::SteadyTime deadline) {
  const platform::SteadyTime patience = std::min(after("OpenedUrlStart.patience", kPatience), deadline);
  bool told = false;
  QByteArray reply;
  for (;;) {
    if (!told && platform::steadyNow() >= patience) {
      platform::log("Opened URLs: the running instance has not answered yet; waiting for it");
      told = true;
    }
    pollfd ready = {descriptor, POLLIN, 0};
    const int polled = ::poll(&ready, 1, millisecondsTo(told ? deadline : patience));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return {};
    if (polled == 0) {
      if (platform::steadyNow() >= deadline) return {Reply::Kind::TimedOut, {}};
      continue;
    }
    char buffer[256];
    const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    reply.append(buffer, n);
    if (const qsizetype end = reply.indexOf('\n'); end >= 0)
      return {Reply::Kind::Line, reply.left(end).trimmed()};
    if (reply.size() > kMaxAnswer) return {Reply::Kind::Line, reply.left(kMaxAnswer)};
  }
}

}  // namespace

OpenedUrlStart::StartAnswer OpenedUrlStart::handOverOrListen(const QString& dataFolder, const QString& url) {
  const platform::SteadyTime deadline = after("OpenedUrlStart.bound", kBound);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The running instance may listen in any of the folders: which one it got
    // depends on its environment and on what was in the temporary folder.
    bool ended = false;
    for (const QString& name : OpenedUrlSocket::serverNames(dataFolder)) {
      Answer answer = sendToRunningInstance(name, url, deadline);
      if (answer.handed == Handed::Taken) return {Start::HandedOver, {}, {}};
      if (answer.handed == Handed::Refused) return {Start::Refused, std::move(answer.reason), {}};
      if (answer.handed == Handed::NoAnswer) return {Start::NoAnswer, {}, {}};
      ended = answer.handed == Handed::Ended;
      if (ended) break;
    }
    // An instance that ended before answering may have gone for good (its
    // name is then left behind) or be replaced by another: look again.
    if (ended) continue;
    const QString name = OpenedUrlSocket::serverName(dataFolder);
    if (name.isEmpty()) {
      platform::log("Opened URLs: no private folder for the socket; links opened later start another window");
      return {};
    }
    auto socket = std::make_unique<OpenedUrlSocket>();
    switch (socket->bind(name, deadline)) {
      case OpenedUrlSocket::Bound::Listening:
        return {Start::RunAsInstance, {}, std::move(socket)};
      case OpenedUrlSocket::Bound::Live:
        // An instance started meanwhile: the link goes to it, while there
        // is time.
        if (platform::steadyNow() >= deadline) return {Start::NoAnswer, {}, {}};
        continue;
      case OpenedUrlSocket::Bound::Failed:
        platform::log("Opened URLs: cannot listen on " + name.toStdString());
        return {};
    }
  }
  return {Start::Refused, "the running instance did not take it", {}};
}

OpenedUrlStart::Answer OpenedUrlStart::sendToRunningInstance(const QString& name, const QString& url) {
  return sendToRunningInstance(name, url, after("OpenedUrlStart.bound", kBound));
}

OpenedUrlStart::Answer OpenedUrlStart::sendToRunningInstance(const QString& name, const QString& url,
                                                             platform::SteadyTime deadline) {
  // Nothing the instance would refuse is written to it: a line break would
  // cut the link in two on its way.
  const QByteArray line = url.toUtf8();
  if (QString why = OpenedUrlServer::refusal(line); !why.isEmpty()) return {Handed::Refused, std::move(why)};
  sockaddr_un address;
  if (!OpenedUrlSocket::address(name, address)) return {};
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return {};
  struct Closer {
    int descriptor;
    ~Closer() { ::close(descriptor); }
  } closer{descriptor};
  // A blocking connect: while the instance's queue of connections is full it
  // waits for room, until the deadline.
  for (;;) {
    sendUntil(descriptor, deadline);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    const int error = errno;
    // EAGAIN: the queue stayed full until the deadline.
    if (error == EAGAIN || (error == EINTR && platform::steadyNow() >= deadline))
      return {Handed::NoAnswer, {}};
    if (error != EINTR) return {};
  }
  // Only an instance of this same user gets the URL (it may hold a password).
  if (!OpenedUrlSocket::peerIsThisUser(descriptor)) {
    platform::log("Opened URLs: " + name.toStdString() + " is served by another user; nothing handed over");
    return {Handed::OtherUser, {}};
  }
  // The instance may close before it has read the whole line (it refuses a
  // line past the limit at once): its answer is still there to read.
  sendUntil(descriptor, deadline);
  sendAll(descriptor, line + "\n");
  const Reply reply = answerLine(descriptor, deadline);
  if (reply.kind == Reply::Kind::TimedOut) return {Handed::NoAnswer, {}};
  if (reply.kind == Reply::Kind::Closed) return {Handed::Ended, {}};
  if (reply.line == "ok") return {Handed::Taken, {}};
  constexpr std::string_view kRefused = "refused:";
  if (reply.line.startsWith(kRefused.data()))
    return {Handed::Refused, QString::fromUtf8(reply.line.mid(qsizetype(kRefused.size())).trimmed())};
  return {Handed::Refused, "the running instance answered something else than \"ok\""};
}

}  // namespace ui
