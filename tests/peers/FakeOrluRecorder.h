#pragma once
// A fake Orlu recorder on 127.0.0.1, on FakeHttpServer: the permission document
// (user names DES-enciphered with the recorder's key and Base64-encoded), the
// device-group document, the live multipart stream of H.264 pictures with
// "Local-Time", the persistent playback exchange (opening POST, "cmd=seek",
// "cmd=nextgop" answered with a group of pictures as multipart parts whose last
// carries "PbHeader-End: 1"), the pan-tilt-zoom connection, the timeline, the
// home request and the seek-time snapshot.
//
// Pictures: real H.264 pictures made at start with FFmpeg (160x120, a key
// picture every `kGroupLength`); every playback group is one such group.
//
// Threads: the server serves on threads of its own; every method is safe from
// any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/peers/FakeHttpServer.h"

namespace testpeers {

class FakeOrluRecorder {
 public:
  static constexpr const char* kUserNameKey = "&!Qm7@~+";
  static constexpr int kGroupLength = 5;
  static constexpr int kWidth = 160;
  static constexpr int kHeight = 120;
  // Time between the pictures of a playback group, in milliseconds.
  static constexpr int64_t kFrameStepMs = 40;

  struct User {
    std::string id;
    std::string name;                                              // plain; enciphered into the document
    std::vector<std::pair<std::string, std::string>> permissions;  // channel id, channel name
  };

  FakeOrluRecorder();
  ~FakeOrluRecorder();

  FakeHttpServer& server() { return *_server; }
  std::string hostPort() const { return _server->hostPort(); }

  // The documents. Until set, both answer 404.
  void setUsers(const std::vector<User>& users);
  void setPermissionDocument(std::string document);
  // A group document with these item lists per group id.
  void setGroups(const std::vector<std::pair<std::string, std::string>>& groups);
  void setGroupDocument(std::string document);

  // Base64 of the DES encipherment of the name padded with zero bytes to whole blocks.
  static std::string encipherName(const std::string& name, const std::string& key = kUserNameKey);

  // Live: the pictures of one group, then the connection stays open.
  void setLiveStartTime(int64_t milliseconds);

  // Playback groups go out in writes of this many bytes (0: one write).
  void setPlaybackWriteSize(size_t bytes);
  // The pictures of group `index` (for checks).
  const std::vector<std::vector<uint8_t>>& pictures() const { return _pictures; }
  // The seek times received ("cmd=seek&t=..."), in order.
  std::vector<int64_t> seekTimes() const;
  int nextGopCount() const;
  // The `count`-th "cmd=nextgop" from now on (1: the next) is answered by closing
  // the connection; 0 never.
  void closeAtNextGop(int count);

  void setTimelineReply(std::string reply);
  void setSnapshot(std::vector<uint8_t> jpeg);

  // The requests with this path, in order.
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;

 private:
  ScriptedReply playbackCommand(const RecordedRequest& request);
  ScriptedReply groupReply(int64_t startMs);

  std::unique_ptr<FakeHttpServer> _server;
  std::vector<std::vector<uint8_t>> _pictures;
  mutable std::mutex _mutex;
  std::string _permissionDocument;
  std::string _groupDocument;
  int64_t _liveStartMs = 1400000000000;
  size_t _writeSize = 0;
  std::vector<int64_t> _seekTimes;
  int64_t _nextGroupMs = 0;
  int _nextGops = 0;
  int _closeAt = 0;
  std::string _timelineReply;
  std::vector<uint8_t> _snapshot;
};

}  // namespace testpeers
