/*
 * Serves scripted camera replies per path through FakeHttpServer. serve stores a Stream under the
 * mutex and routes the path to replyFor. replyFor copies the stream and any credentials, checks
 * Basic authorization, and then either builds a complete raw reply or, for Plain and Multipart,
 * returns a head plus a LiveStream that a new feeder thread fills. The feeder writes bodies or
 * multipart parts, cut and grouped as the Stream asks, and pauses between writes on a condition
 * variable. stop sets _stopping, wakes every pause, stops the server and joins the feeders.
 */
#include "tests/peers/FakeCamera.h"

#include <algorithm>

#include "core/Base64.h"
#include "tests/support/FixtureEncoder.h"

namespace testpeers {
namespace {

using namespace std::chrono_literals;

std::string defaultStatusLine(int status) {
  return "HTTP/1.0 " + std::to_string(status) + " " + reasonPhrase(status);
}

}  // namespace

FakeCamera::FakeCamera() = default;

FakeCamera::~FakeCamera() {
  stop();
}

std::string FakeCamera::jpeg(int width, int height) {
  auto bytes = testsupport::encodeJpeg(width, height);
  return std::string(bytes.begin(), bytes.end());
}

void FakeCamera::serve(const std::string& path, Stream stream) {
  // The default picture is added before the stream is stored, so feed's modulo over
  // pictures.size() and SingleJpeg's front() always have an element.
  if (stream.pictures.empty()) stream.pictures.push_back(jpeg(64, 48));
  {
    std::lock_guard lock(_mutex);
    _streams[path] = std::move(stream);
  }
  // The route reads _streams[path] again at each request, so a later serve for the same path
  // changes the replies to requests that come after it.
  _server.route(path, [this, path](const RecordedRequest& request) { return replyFor(request, path); });
}

void FakeCamera::requireCredentials(const std::string& path, const std::string& user,
                                    const std::string& password) {
  std::lock_guard lock(_mutex);
  _credentials[path] = {user, password};
}

void FakeCamera::redirect(const std::string& path, const std::string& location) {
  ScriptedReply reply = ScriptedReply::text(302, "moved", {{"Location", location}});
  reply.closeAfterReply = true;
  _server.route(path, reply);
}

int FakeCamera::partsSent() const {
  std::lock_guard lock(_mutex);
  return _partsSent;
}

std::string FakeCamera::partBytes(const Stream& stream, const std::string& picture) {
  std::string part = "--" + stream.boundary + "\r\n";
  part += "Content-Type: " + stream.contentType + "\r\n";
  // Each PartLength writes a different length field for the same picture bytes. For a 1000-byte
  // picture, Exact gives 1000 and Negative gives -1000. Huge gives 4294967296, one past the
  // largest 32-bit value, and Missing writes no field at all.
  switch (stream.partLength) {
    case PartLength::Exact:
      part += "Content-Length: " + std::to_string(picture.size()) + "\r\n";
      break;
    case PartLength::Missing:
      break;
    case PartLength::Zero:
      part += "Content-Length: 0\r\n";
      break;
    case PartLength::Negative:
      part += "Content-Length: -" + std::to_string(picture.size()) + "\r\n";
      break;
    case PartLength::Huge:
      part += "Content-Length: 4294967296\r\n";
      break;
  }
  for (const auto& [name, value] : stream.partFields) part += name + ": " + value + "\r\n";
  // The blank line ends the part's fields. The CRLF after the picture comes before the next
  // boundary line.
  part += "\r\n" + picture + "\r\n";
  return part;
}

ScriptedReply FakeCamera::replyFor(const RecordedRequest& request, const std::string& path) {
  Stream stream;
  std::optional<std::pair<std::string, std::string>> needed;
  {
    std::lock_guard lock(_mutex);
    auto it = _streams.find(path);
    // A stopping camera answers 404 just as an unknown path does, so no new feeder starts.
    if (it == _streams.end() || _stopping) return ScriptedReply::text(404, "not found");
    // Copied under the lock, so this reply and its feeder keep using this snapshot even if serve
    // changes the path meanwhile.
    stream = it->second;
    if (auto c = _credentials.find(path); c != _credentials.end()) needed = c->second;
  }
  if (needed) {
    // The expected header is rebuilt for each request and compared as one whole string, so any
    // other scheme, spacing or encoding is refused.
    const std::string expected = "Basic " + core::Base64::encodeText(needed->first + ":" + needed->second);
    auto given = request.header("Authorization");
    if (!given || *given != expected) {
      ScriptedReply reply =
          ScriptedReply::text(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"FakeCamera\""}});
      reply.closeAfterReply = true;
      return reply;
    }
  }

  ScriptedReply reply;
  switch (stream.kind) {
    case Kind::Stall:
      reply.stall = true;
      return reply;
    case Kind::Close:
      reply.closeWithoutReply = true;
      return reply;
    case Kind::Status: {
      std::string head =
          (stream.statusLine.empty() ? defaultStatusLine(stream.status) : stream.statusLine) + "\r\n";
      for (const auto& [name, value] : stream.replyFields) head += name + ": " + value + "\r\n";
      head +=
          "Content-Type: text/plain\r\nContent-Length: " + std::to_string(stream.body.size()) + "\r\n\r\n";
      reply.raw = head + stream.body;
      return reply;
    }
    case Kind::SingleJpeg: {
      const std::string& picture = stream.pictures.front();
      std::string head = (stream.statusLine.empty() ? defaultStatusLine(200) : stream.statusLine) + "\r\n";
      head += "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture.size()) + "\r\n\r\n";
      reply.raw = head + picture;
      return reply;
    }
    case Kind::Plain:
    case Kind::Multipart:
      break;
  }

  // Streams: the head, then the bytes written by a feeder thread.
  std::string head = (stream.statusLine.empty() ? defaultStatusLine(200) : stream.statusLine) + "\r\n";
  if (stream.kind == Kind::Plain)
    head += "Content-Type: text/plain\r\n";
  else
    head += "Content-Type: multipart/x-mixed-replace; boundary=" + stream.boundary + "\r\n";
  for (const auto& [name, value] : stream.replyFields) head += name + ": " + value + "\r\n";
  head += "\r\n";
  // The reply carries only the head. The body goes through `live`, which the reply and the feeder
  // share.
  reply.rawHead = head;
  reply.live = std::make_shared<LiveStream>();
  // The lock is taken again because stop may have begun since the first check. Checking _stopping
  // and adding the feeder under one lock means that stop's later swap of _feeders sees every
  // thread that was started.
  std::lock_guard lock(_mutex);
  if (_stopping) {
    reply = ScriptedReply();
    reply.closeWithoutReply = true;
    return reply;
  }
  _feeders.emplace_back([this, live = reply.live, stream] { feed(live, stream); });
  return reply;
}

bool FakeCamera::pause(const LiveStream& live, std::chrono::milliseconds duration) {
  // Waits in slices of at most 20 ms, so a client that left is noticed within about 20 ms even
  // though nothing signals _changed for that. stop's notify_all ends the wait at once.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (live.clientGone()) return false;
    std::unique_lock lock(_mutex);
    if (_stopping) return false;
    const auto now = std::chrono::steady_clock::now();
    // With a zero duration this returns true after checking clientGone and _stopping once. feed
    // uses that as a quick check.
    if (now >= deadline) return true;
    _changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, 20ms));
  }
}

// First waits for the head to be attached, up to 251 tries of 20 ms (about 5 seconds). It gives up
// early when the client leaves or the camera stops, in which case nothing is sent.
void FakeCamera::feed(std::shared_ptr<LiveStream> live, Stream stream) {
  // The head goes first; wait for it (bounded) so the bytes follow it.
  for (int i = 0; !live->waitUntilAttached(20ms); ++i)
    if (i >= 250 || !pause(*live, 0ms)) return;
  if (!stream.preamble.empty()) live->send(stream.preamble);
  // A partCount of 0 or below means kMaxParts, and larger counts are also capped at kMaxParts.
  const int total = stream.partCount > 0 ? std::min(stream.partCount, kMaxParts) : kMaxParts;
  if (stream.kind == Kind::Plain) {
    for (int i = 0; i < total; ++i) {
      live->send(stream.body);
      // pause returns false when the client left or the camera stopped. The feeder then returns
      // without closing `live`.
      if (!pause(*live, stream.interval)) return;
    }
    if (stream.stallAtEnd) {
      // Keeps the connection open without sending anything, for up to an hour or until stop or the
      // client leaves.
      pause(*live, std::chrono::hours(1));
      return;
    }
    live->close();
    return;
  }

  const int perWrite = std::max(stream.partsPerWrite, 1);
  const int pieces = std::max(stream.writesPerPart, 1);
  int sent = 0;
  while (sent < total) {
    std::string bytes;
    int inWrite = 0;
    // Groups up to partsPerWrite parts into one write without going past total. Pictures cycle:
    // with 3 pictures, part index 4 uses picture index 1.
    for (; inWrite < perWrite && sent + inWrite < total; ++inWrite)
      bytes += partBytes(stream, stream.pictures[size_t(sent + inWrite) % stream.pictures.size()]);
    // Cut the write into pieces of about equal size, with a pause between them.
    const size_t step = std::max<size_t>(1, (bytes.size() + size_t(pieces) - 1) / size_t(pieces));
    // step rounds up, so at most `pieces` pieces cover the write. 1000 bytes in 3 pieces gives
    // step 334, sent as 334, 334 and 332 bytes. The max keeps step at 1 or more.
    for (size_t offset = 0; offset < bytes.size(); offset += step) {
      live->send(bytes.substr(offset, step));
      // No pause follows the last piece here. The pause after the whole write comes below, so
      // writes are still separated by one interval.
      if (offset + step < bytes.size() && !pause(*live, stream.interval)) return;
    }
    sent += inWrite;
    {
      std::lock_guard lock(_mutex);
      // Counted only after every piece of the write was sent. A feeder that returns partway
      // through a write does not count that write's parts.
      _partsSent += inWrite;
    }
    if (!pause(*live, stream.interval)) return;
  }
  if (stream.stallAtEnd) {
    pause(*live, std::chrono::hours(1));
    return;
  }
  // The closing delimiter is the boundary followed by two dashes.
  if (!stream.closeWithoutDelimiter) live->send("--" + stream.boundary + "--\r\n");
  live->close();
}

void FakeCamera::stop() {
  std::vector<std::thread> feeders;
  {
    std::lock_guard lock(_mutex);
    // _stopping is set first, so replyFor refuses new streams and every pause returns false from
    // then on.
    _stopping = true;
  }
  _changed.notify_all();
  // The feeders are taken only after the server has stopped, so the swap below collects every
  // feeder that a request thread added before _stopping was set.
  _server.stop();
  {
    std::lock_guard lock(_mutex);
    feeders.swap(_feeders);
  }
  for (auto& feeder : feeders)
    if (feeder.joinable()) feeder.join();
}

}  // namespace testpeers
