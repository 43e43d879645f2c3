#pragma once
// One channel of the Orlu recorder. Its sources: live video from the recorder's
// media URL, recorded video through the playback exchange. It answers pan-tilt
// and zoom (over an `NSPTZConnection` made on the first movement and kept until
// it ends), sends the camera home with one blocking request, and gives the
// recording timeline of a time range as `Record` objects.
//
// URLs (the host text without its "http://" prefix, platform/UrlAuthority.h;
// the channel identifier percent-encoded):
//   live      "http://<host>/airvideo/media?channel=channel<id>&stream=2&audiooff=1"
//   playback  "http://<host>/airvideo/playback?channel=channel<id>&track=video&audiooff=1&session=<session>"
//             (session: the user default "OrluPlaybackSession", by default
//             "172.31.20.233-58-90-26305")
//   snapshot  "http://<host>/cgi-bin/snapshot?channel=channel<id>&timestamp=[time]"
//   pan-tilt  "http://<host>/airvideo/ptz?channel=channel<id>"
//   home      "http://<host>/config/ptz_home.cgi?act=go"
//   timeline  "http://<host>/cgi-bin/playbackinfo?channel=channel<id>&action=getParts&part=<N>
//              &starttime=<F>&endtime=<T>&type=record&eventtype=record"
// `setChannelID` must come before `setHostString`.
//
// Threads: the pan-tilt connection and its callbacks on the main thread;
// `relativePan` from any thread is carried out there (in the order given), and
// so is the close that `destroy` asks for. The channel may be released on any
// thread (a tile lets go of it on the GUI thread): a pan-tilt connection still
// held is then cancelled and dropped on the main thread.
// `resetPanTiltZoom` blocks its caller's thread (a worker, never the model's
// main queue). `timelineFrom` downloads on its caller's thread and blocks it
// (a strip's worker, never the model's main queue). Everything else as the
// base channel.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cameras/orlu/NSPTZConnection.h"
#include "core/Channel.h"
#include "core/Record.h"

namespace cameras {

class OrluNVRChannel : public core::Channel, public NSPTZConnectionDelegate {
 public:
  static constexpr const char* kDefaultSession = "172.31.20.233-58-90-26305";
  static constexpr const char* kSessionDefaultName = "OrluPlaybackSession";
  // The most timeline items a reply may give.
  static constexpr size_t kMaxTimelineItems = 1u << 20;

  // The pan-tilt-zoom connection is cancelled and dropped on the main thread.
  ~OrluNVRChannel() override;
  void init() override;

  void setHostString(const core::OptString& host) override;
  void setUserString(const core::OptString& user) override;
  void setPasswordString(const core::OptString& password) override;
  bool CapableOf(const std::string& capability) override;
  void resetPanTiltZoom(bool reset) override;
  void relativePan(float pan, float tilt, float zoom) override;
  // The recorded spans between `from` and `to` split into `parts` equal parts;
  // empty for `parts` of 0 or below.
  virtual std::vector<std::shared_ptr<core::Record>> timelineFrom(platform::TimePoint from,
                                                                  platform::TimePoint to, int64_t parts);

  // Also closes the pan-tilt-zoom connection (on the main queue).
  void destroy() override;

  // NSPTZConnectionDelegate: the connection is dropped.
  void connectionDidFinishLoading(NSPTZConnection& connection) override;
  void connectionDidFailWithError(NSPTZConnection& connection, const std::string& error) override;

  core::OptString ChannelID() const;
  void setChannelID(const core::OptString& id);
  core::OptString HostAddress() const;
  void setHostAddress(const core::OptString& host);
  std::shared_ptr<NSPTZConnection> ptzConnection() const { return _ptzConnection; }

  // The timeline reply read into records (kind `type`), as `timelineFrom` does.
  static std::vector<std::shared_ptr<core::Record>> parseTimeline(const std::string& reply,
                                                                  platform::TimePoint from,
                                                                  platform::TimePoint to, int64_t parts,
                                                                  int32_t type);
  static std::string playbackSession();

  // Blocking GET; the body or none.
  static std::optional<std::vector<uint8_t>> fnHttpDownload(const std::string& url);
  static core::OptString fnHttpCommand(const std::string& url);

 protected:
  std::shared_ptr<core::StreamSource> _OverrideToCreatePrimaryVideoSource() override;
  std::shared_ptr<core::StreamSource> _OverrideToCreatePlaybackVideoSource() override;
  std::shared_ptr<core::StreamSource> _OverrideToCreateSecondaryVideoSoure() override;

 private:
  std::string encodedChannelID() const;
  void dropPtzConnection(NSPTZConnection& connection);
  // Cancels and drops the pan-tilt-zoom connection (main thread).
  void closePtzConnection();

  std::shared_ptr<NSPTZConnection> _ptzConnection;
  std::vector<std::string> _capabilities;
  mutable std::mutex _fieldsMutex;
  core::OptString _channelID;
  core::OptString _hostAddress;
};

}  // namespace cameras
