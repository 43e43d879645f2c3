// One host text, one reading: every driver kind takes the same host and port
// out of a stored host text (an "http://" prefix in any letter case taken
// away once, an IPv6 literal with a port, a path), and the grid's description
// names the host they connect to. Each driver is read where it connects: the
// stream URL its channel hands its sources, read by the sources' own reader.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include "cameras/http/HttpUrl.h"
#include "cameras/ipcam/ZorvelIPCameraChannel.h"
#include "cameras/mjpeg/MJPEGChannel.h"
#include "cameras/orlu/OrluNVRChannel.h"
#include "core/Create.h"
#include "core/StreamSource.h"
#include "recorders/duvo/DuvoProtocol.h"
#include "recorders/duvo/DynaDuvoNVRChannel.h"
#include "recorders/ryx/RyxCommand.h"
#include "recorders/ryx/RyxNVRChannel.h"
#include "tests/ui/grid/FakeGridDevice.h"
#include "ui/grid/UIDeviceView.h"

namespace {

struct Endpoint {
  std::string host;  // without brackets
  std::optional<uint16_t> port;
  bool operator==(const Endpoint&) const = default;
};

std::ostream& operator<<(std::ostream& out, const std::optional<Endpoint>& endpoint) {
  if (!endpoint) return out << "(no endpoint)";
  return out << endpoint->host << " port " << (endpoint->port ? std::to_string(*endpoint->port) : "none");
}

std::string unbracketed(const std::string& host) {
  return host.size() >= 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2)
                                                                       : host;
}

// A recorder channel's primary source as the channel configures it.
template <class ChannelT>
std::string recorderStreamUrl(std::shared_ptr<ChannelT> channel, const std::string& hostText) {
  auto source = std::make_shared<core::StreamSource>();
  channel->setPrimaryVideoSource(source);
  channel->setHostString(hostText);
  return source->ConnectionString().value_or("");
}

std::optional<Endpoint> makerRecorder(const std::string& hostText) {
  auto channel = core::create<recorders::RyxNVRChannel>(recorders::RyxFamily::Axo);
  const auto [host, port] = recorders::RyxCommand::hostAndPortOfUrl(recorderStreamUrl(channel, hostText));
  return Endpoint{unbracketed(host), port};
}

std::optional<Endpoint> dynacolorRecorder(const std::string& hostText) {
  const std::string connection = recorderStreamUrl(core::create<recorders::DynaDuvoNVRChannel>(), hostText);
  const auto parsed = recorders::duvo::parseConnectionText(
      recorders::duvo::makeConnectionText(connection, std::string("admin"), std::string("pw")));
  if (!parsed.host) return std::nullopt;
  return Endpoint{*parsed.host, parsed.port};
}

std::optional<Endpoint> ofHttpUrl(const std::string& url) {
  const auto parsed = cameras::HttpUrl::parse(url);
  if (!parsed) return std::nullopt;
  return Endpoint{parsed->host, parsed->port};
}

std::optional<Endpoint> camera(const std::string& hostText) {
  return ofHttpUrl(core::create<cameras::ZorvelIPCameraChannel>()->streamUrl(hostText));
}

std::optional<Endpoint> mjpegCamera(const std::string& hostText) {
  return ofHttpUrl(cameras::MJPEGChannel::streamUrl(hostText));
}

std::optional<Endpoint> orluRecorder(const std::string& hostText) {
  auto channel = core::create<cameras::OrluNVRChannel>();
  channel->setChannelID(std::string("1"));
  channel->setHostString(hostText);
  return ofHttpUrl(channel->VideoStream()->ConnectionString().value_or(""));
}

// What the grid's description line names as the host.
std::string gridHost(const std::string& hostText) {
  QWidget window;
  QLabel label;
  auto* grid = new ui::UIDeviceView(&window);
  grid->setDeviceDescription(&label);
  grid->setDevice(testui::FakeGridDevice::make(0, hostText));
  const QString text = label.text();
  grid->setDevice(nullptr);
  return text.startsWith("Host: ") ? text.mid(6).toStdString()
                                   : "(not a host line: " + text.toStdString() + ")";
}

}  // namespace

TEST(HostTextReaders, EveryDriverKindAndTheGridReadTheSameHostAndPort) {
  struct Case {
    const char* hostText;
    Endpoint endpoint;
  };
  const Case cases[] = {
      {"cam.example:81", {"cam.example", 81}},
      {"http://cam.example:81", {"cam.example", 81}},
      {"HTTP://cam.example:81", {"cam.example", 81}},
      {"Http://cam.example", {"cam.example", 80}},
      {"[2001:db8::7]:8081", {"2001:db8::7", 8081}},
      {"hTTp://[::1]:81", {"::1", 81}},
      {"http://cam.example:81/video/x@other.example:82", {"cam.example", 81}},
      {"192.0.2.7/path?x#y", {"192.0.2.7", 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostText);
    const std::optional<Endpoint> expected = c.endpoint;
    EXPECT_EQ(makerRecorder(c.hostText), expected) << "maker recorders";
    EXPECT_EQ(dynacolorRecorder(c.hostText), expected) << "Dynacolor-platform recorder";
    EXPECT_EQ(camera(c.hostText), expected) << "camera";
    EXPECT_EQ(mjpegCamera(c.hostText), expected) << "MJPEG camera";
    EXPECT_EQ(orluRecorder(c.hostText), expected) << "Orlu recorder";
    EXPECT_EQ(gridHost(c.hostText), c.endpoint.host) << "the grid's description";
  }
}

// A port out of range, or an empty one, names the same host everywhere and
// no reader connects to it. The recorders' own protocols take port 80 for a
// port text that is no port; the cameras' and the Orlu recorder's URLs are
// refused, so they connect nowhere. A second "http://" is no prefix: the host
// is "http" and the port empty.
TEST(HostTextReaders, APortOutOfRangeIsNoPortForAnyReader) {
  const std::pair<const char*, const char*> cases[] = {
      {"cam.example:70000", "cam.example"},
      {"HTTP://cam.example:0", "cam.example"},
      {"[::1]:65536", "::1"},
      {"http://http://cam.example", "http"},
  };
  for (const auto& [hostText, host] : cases) {
    SCOPED_TRACE(hostText);
    const std::optional<Endpoint> port80 = Endpoint{host, 80};
    EXPECT_EQ(makerRecorder(hostText), port80);
    EXPECT_EQ(dynacolorRecorder(hostText), port80);
    EXPECT_EQ(camera(hostText), std::nullopt);
    EXPECT_EQ(mjpegCamera(hostText), std::nullopt);
    EXPECT_EQ(orluRecorder(hostText), std::nullopt);
    EXPECT_EQ(gridHost(hostText), host);
  }
}
