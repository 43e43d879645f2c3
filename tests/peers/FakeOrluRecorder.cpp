/*
 * Serves a scripted recorder over FakeHttpServer. The constructor encodes one group of H.264
 * pictures and registers a handler per path. The handlers read the documents, timeline, snapshot
 * and playback settings that the setters store under _mutex. Playback keeps state: a "cmd=seek"
 * records the time and sets where the next group starts, and each "cmd=nextgop" answers with the
 * following group unless closeAtNextGop armed that command to drop the connection. The live stream
 * and each playback group carry the same pictures and differ only in their times and framing.
 */
#include "tests/peers/FakeOrluRecorder.h"

#include <cstdlib>

#include "core/Base64.h"
#include "platform/DesCipher.h"
#include "tests/support/FixtureEncoder.h"

namespace testpeers {

// A frameCount equal to gopLength yields one group, so _pictures holds kGroupLength pictures.
// _pictures is written only here, which is why the handlers read it without taking _mutex.
FakeOrluRecorder::FakeOrluRecorder() : _server(std::make_unique<FakeHttpServer>()) {
  testsupport::FixtureOptions options;
  options.codec = testsupport::FixtureCodec::H264;
  options.width = kWidth;
  options.height = kHeight;
  options.frameCount = kGroupLength;
  options.gopLength = kGroupLength;
  for (auto& frame : testsupport::encodeFixture(options)) _pictures.push_back(std::move(frame.bytes));

  // Makes the handler for either document. The text is read under the lock at request time, so a
  // document set after the route is registered is still served. An empty document answers 404.
  auto document = [this](bool permission) {
    return [this, permission](const RecordedRequest&) {
      std::lock_guard lock(_mutex);
      const std::string& text = permission ? _permissionDocument : _groupDocument;
      if (text.empty()) return ScriptedReply::text(404, "not found");
      return ScriptedReply::text(200, text, {{"Content-Type", "text/xml"}});
    };
  };
  _server->route("/cgi-bin/permission", document(true));
  _server->route("/cgi-bin/deviceconfig", document(false));

  // The start time is copied under the lock, then picture i is stamped start + i*40: with start
  // 1000 the parts read 1000, 1040, ..., 1160. stallAfterParts leaves the connection open after
  // the last part.
  _server->route("/airvideo/media", [this](const RecordedRequest&) {
    ScriptedReply reply;
    reply.boundary = "myboundary";
    int64_t start;
    {
      std::lock_guard lock(_mutex);
      start = _liveStartMs;
    }
    for (size_t i = 0; i < _pictures.size(); ++i) {
      StreamPart part;
      part.headers = {{"Content-Type", "video/h264"},
                      {"Content-Length", std::to_string(_pictures[i].size())},
                      {"Local-Time", std::to_string(start + static_cast<int64_t>(i) * kFrameStepMs)}};
      part.body.assign(_pictures[i].begin(), _pictures[i].end());
      reply.parts.push_back(std::move(part));
    }
    reply.stallAfterParts = true;
    return reply;
  });

  // The opening request of the playback and pan-tilt-zoom connections.
  auto opening = [](const RecordedRequest&) {
    ScriptedReply reply;
    reply.rawHead = "HTTP/1.0 200 OK\r\nServer: Orlu\r\n\r\n";
    reply.headers = {{"Content-Length", "0"}};  // keeps the connection open
    return reply;
  };
  _server->route("/airvideo/playback", opening);
  _server->route("/airvideo/ptz", opening);
  // Commands on the playback connection go to playbackCommand, which keeps the seek and next-group
  // state.
  _server->route("/playback", [this](const RecordedRequest& request) { return playbackCommand(request); });
  _server->route("/ptz", [](const RecordedRequest&) {
    ScriptedReply reply;
    reply.rawHead = "HTTP/1.0 200 OK\r\n\r\n";
    reply.headers = {{"Content-Length", "0"}};
    return reply;
  });

  _server->route("/cgi-bin/playbackinfo", [this](const RecordedRequest&) {
    std::lock_guard lock(_mutex);
    return ScriptedReply::text(200, _timelineReply, {{"Content-Type", "text/plain"}});
  });
  _server->route("/cgi-bin/snapshot", [this](const RecordedRequest&) {
    std::lock_guard lock(_mutex);
    if (_snapshot.empty()) return ScriptedReply::text(404, "none");
    return ScriptedReply::text(200, std::string(_snapshot.begin(), _snapshot.end()),
                               {{"Content-Type", "image/jpeg"}});
  });
  // A fixed reply rather than a handler: every home request gets the same 200 "OK".
  _server->route("/config/ptz_home.cgi", ScriptedReply::text(200, "OK"));
}

FakeOrluRecorder::~FakeOrluRecorder() {
  // The server is stopped first. Handlers capture this, and the members they use are destroyed
  // before _server, which is declared first.
  _server->stop();
}

std::string FakeOrluRecorder::encipherName(const std::string& name, const std::string& key) {
  // Zero bytes pad the name to whole 8-byte blocks, and an empty name still gets one block: ""
  // becomes 8 zero bytes and a 10-byte name becomes 16. The key's bytes go to DES as they are. If
  // encryption yields nothing, the result is an empty string.
  std::vector<uint8_t> plain(name.begin(), name.end());
  while (plain.empty() || plain.size() % 8 != 0) plain.push_back(0);
  auto cipher = platform::DesCipher::encryptEcb(
      std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()), plain);
  return cipher ? core::Base64::encode(*cipher) : std::string();
}

void FakeOrluRecorder::setUsers(const std::vector<User>& users) {
  std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Permissions>\n";
  for (const auto& user : users) {
    // Ids, user names and channel entries go into the XML without escaping. Only the user name is
    // enciphered, with the default key, and every permission carries the same "live,playback,ptz"
    // text.
    document += "  <User id=\"" + user.id + "\" name=\"" + encipherName(user.name) + "\">\n";
    for (const auto& [id, name] : user.permissions)
      document += "    <Permission id=\"" + id + "\" name=\"" + name + "\">live,playback,ptz</Permission>\n";
    document += "  </User>\n";
  }
  document += "</Permissions>\n";
  setPermissionDocument(std::move(document));
}

void FakeOrluRecorder::setPermissionDocument(std::string document) {
  std::lock_guard lock(_mutex);
  _permissionDocument = std::move(document);
}

// Each group is named "g" followed by its id, and its item list goes verbatim inside <Items>.
void FakeOrluRecorder::setGroups(const std::vector<std::pair<std::string, std::string>>& groups) {
  std::string document = "<?xml version=\"1.0\"?>\n<DeviceConfig>\n";
  for (const auto& [id, items] : groups)
    document +=
        "  <Group id=\"" + id + "\" name=\"g" + id + "\">\n    <Items>" + items + "</Items>\n  </Group>\n";
  document += "</DeviceConfig>\n";
  setGroupDocument(std::move(document));
}

void FakeOrluRecorder::setGroupDocument(std::string document) {
  std::lock_guard lock(_mutex);
  _groupDocument = std::move(document);
}

void FakeOrluRecorder::setLiveStartTime(int64_t milliseconds) {
  std::lock_guard lock(_mutex);
  _liveStartMs = milliseconds;
}

void FakeOrluRecorder::setPlaybackWriteSize(size_t bytes) {
  std::lock_guard lock(_mutex);
  _writeSize = bytes;
}

std::vector<int64_t> FakeOrluRecorder::seekTimes() const {
  std::lock_guard lock(_mutex);
  return _seekTimes;
}

void FakeOrluRecorder::closeAtNextGop(int count) {
  std::lock_guard lock(_mutex);
  // The target counts from the commands already seen. With 3 nextgop commands so far, count 2 sets
  // _closeAt to 5, so the fourth is answered and the fifth closes. A count of 0 or less stores 0,
  // which the running count never equals because it is at least 1 after its increment.
  _closeAt = count > 0 ? _nextGops + count : 0;
}

int FakeOrluRecorder::nextGopCount() const {
  std::lock_guard lock(_mutex);
  return _nextGops;
}

void FakeOrluRecorder::setTimelineReply(std::string reply) {
  std::lock_guard lock(_mutex);
  _timelineReply = std::move(reply);
}

void FakeOrluRecorder::setSnapshot(std::vector<uint8_t> jpeg) {
  std::lock_guard lock(_mutex);
  _snapshot = std::move(jpeg);
}

std::vector<RecordedRequest> FakeOrluRecorder::requestsTo(const std::string& path) const {
  std::vector<RecordedRequest> result;
  for (auto& request : _server->requests())
    if (request.path == path) result.push_back(request);
  return result;
}

ScriptedReply FakeOrluRecorder::playbackCommand(const RecordedRequest& request) {
  // The 11 characters of the "cmd=seek&t=" prefix are skipped and the rest is parsed as a decimal
  // number; strtoll gives 0 if no digits follow. The seek is recorded and becomes the start time
  // of the next group.
  if (request.body.rfind("cmd=seek&t=", 0) == 0) {
    const int64_t t = std::strtoll(request.body.c_str() + 11, nullptr, 10);
    {
      std::lock_guard lock(_mutex);
      _seekTimes.push_back(t);
      _nextGroupMs = t;
    }
    ScriptedReply reply;
    reply.rawHead = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    reply.headers = {{"Content-Length", "0"}};
    return reply;
  }
  if (request.body == "cmd=nextgop") {
    int64_t start;
    {
      std::lock_guard lock(_mutex);
      // The count rises even for the command that closes, so nextGopCount includes it. Because
      // _nextGops keeps growing past _closeAt, an armed close fires only once.
      ++_nextGops;
      if (_nextGops == _closeAt) {
        ScriptedReply close;
        close.closeWithoutReply = true;
        return close;
      }
      start = _nextGroupMs;
      // Each group spans kGroupLength * kFrameStepMs = 200 ms, so after a seek to 1000 the groups
      // start at 1000, 1200 and 1400.
      _nextGroupMs += kGroupLength * kFrameStepMs;
    }
    return groupReply(start);
  }
  return ScriptedReply::text(400, "unknown command");
}

// Builds the whole group into rawHead by hand: a status line and multipart head, then, per
// picture, a boundary, its fields, its bytes and a CRLF. Picture i is stamped startMs + i*40, only
// the last picture carries "PbHeader-End: 1", and no closing boundary is written.
ScriptedReply FakeOrluRecorder::groupReply(int64_t startMs) {
  std::string bytes =
      "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n\r\n";
  for (size_t i = 0; i < _pictures.size(); ++i) {
    bytes +=
        "--myboundary\r\nContent-Type: video/h264\r\nContent-Length: " + std::to_string(_pictures[i].size()) +
        "\r\nLocal-Time: " + std::to_string(startMs + static_cast<int64_t>(i) * kFrameStepMs) +
        "\r\nPbHeader-End: " + (i + 1 == _pictures.size() ? "1" : "0") + "\r\n\r\n";
    bytes.append(_pictures[i].begin(), _pictures[i].end());
    bytes += "\r\n";
  }
  ScriptedReply reply;
  reply.rawHead = std::move(bytes);
  reply.headers = {{"Content-Length", "0"}};  // keeps the connection open for the next command
  {
    std::lock_guard lock(_mutex);
    // The write size is read when each reply is built, so a change applies from the next group on.
    reply.writeSize = _writeSize;
  }
  return reply;
}

}  // namespace testpeers
