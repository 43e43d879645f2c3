/*
 * Finds devices on the local network by UDP broadcast. `find` opens a socket, queues the two
 * search datagrams on the main queue and arms an overall time limit. Each reply is parsed into a
 * dictionary, stored in a map keyed by address, reported to the delegate, and followed by another
 * receive. The search ends when the socket closes, by the limit, a receive timeout or a send
 * failure. `onUdpSocketDidClose` then drops the socket, clears the searching flag and tells the
 * delegate. Callbacks from any socket but the current one are ignored.
 */
#include "core/DeviceSearch.h"

#include <algorithm>
#include <cstdio>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/Utf8.h"

namespace core {
namespace {

// These are the reply lengths that are parsed field by field, paired with the offset where each
// one's fields begin. A reply of any other length is listed as an unknown device keyed by its
// sender.
constexpr size_t kShortReply = 334;
constexpr size_t kLongReply = 342;
constexpr size_t kShortReplyBase = 22;
constexpr size_t kLongReplyBase = 30;
// How long the search waits for the next reply before it ends.
constexpr platform::Duration kReplyWait{2.0};

// The default target is process-wide and shared by all searches. C++ constructs these
// function-local statics once, thread-safely, on first use.
std::mutex& defaultTargetMutex() {
  static std::mutex mutex;
  return mutex;
}
DeviceSearch::Target& defaultTargetStorage() {
  static DeviceSearch::Target target;
  return target;
}

// A text field: the bytes up to the first zero byte (the whole field when there
// is none); bytes that are not valid UTF-8 give the empty text.
std::string textField(std::span<const uint8_t> field) {
  size_t length = 0;
  while (length < field.size() && field[length] != 0) ++length;
  std::string text(field.begin(), field.begin() + length);
  // Validity is checked only on the text before the zero byte, so bytes after it do not matter.
  if (!platform::isValidUtf8(text)) return {};
  return text;
}

std::vector<uint8_t> rawField(std::span<const uint8_t> field) {
  return {field.begin(), field.end()};
}

}  // namespace

// Answers empty both for a missing key and for a key that holds bytes, so callers cannot tell
// either from an empty text field.
std::string deviceText(const DeviceDictionary& device, const std::string& key) {
  auto it = device.find(key);
  if (it == device.end()) return {};
  auto text = std::get_if<std::string>(&it->second);
  return text ? *text : std::string();
}

std::vector<uint8_t> deviceBytes(const DeviceDictionary& device, const std::string& key) {
  auto it = device.find(key);
  if (it == device.end()) return {};
  auto bytes = std::get_if<std::vector<uint8_t>>(&it->second);
  return bytes ? *bytes : std::vector<uint8_t>();
}

std::vector<uint8_t> firstSearchDatagram() {
  return {0xFD, 0xFD, 0x00, 0x00, 0xA1, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
}

// Returns 30 bytes. These are the first datagram with index 18 changed, followed by the whole
// seconds since the clock's epoch.
std::vector<uint8_t> secondSearchDatagram(platform::TimePoint now) {
  std::vector<uint8_t> datagram = firstSearchDatagram();
  datagram[18] = 0x03;
  // `duration_cast` truncates toward zero. A time of −1.5 s gives −1, which is later than −1.5, so
  // it is lowered to −2: the floor.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (now.time_since_epoch() <
      std::chrono::duration_cast<platform::Clock::duration>(std::chrono::seconds(seconds)))
    --seconds;  // the fraction is cut off towards the past
  // Going through `int64_t` keeps the two's-complement bits of a negative count.
  uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(seconds));
  // Writes eight bytes, most significant first.
  for (int shift = 56; shift >= 0; shift -= 8) datagram.push_back(static_cast<uint8_t>(bits >> shift));
  return datagram;
}

SearchReply parseSearchReply(std::span<const uint8_t> bytes, const std::string& senderAddress) {
  SearchReply reply;
  DeviceDictionary& device = reply.device;
  size_t base;
  if (bytes.size() == kShortReply) {
    base = kShortReplyBase;
  } else if (bytes.size() == kLongReply) {
    base = kLongReplyBase;
  } else {
    device["name"] = std::string("Unknown Device");
    device["address"] = senderAddress;
    // The MAC is taken from bytes 6 to 11 of the raw reply when at least 12 bytes arrived.
    device["macaddress"] = bytes.size() >= 12 ? rawField(bytes.subspan(6, 6)) : std::vector<uint8_t>();
    device["description"] = senderAddress;
    // The key is the sender, so later unknown replies from the same host replace the earlier
    // entry.
    reply.key = senderAddress;
    return reply;
  }
  // Both lengths hold exactly the 312 bytes of fields after their header.
  auto field = [&](size_t offset, size_t length) { return bytes.subspan(base + offset, length); };
  // Offsets are relative to `base`. In a 334-byte reply, the name at 204 spans bytes 226 to 289.
  std::string brand = textField(field(0, 64));
  std::string model = textField(field(128, 32));
  std::string name = textField(field(204, 64));
  device["brandname"] = brand;
  device["unknown-name"] = textField(field(64, 64));
  device["modelname"] = model;
  device["version"] = textField(field(160, 32));
  device["producttype"] = rawField(field(192, 2));
  device["producthardwarespec"] = rawField(field(194, 4));
  device["macaddress"] = rawField(field(198, 6));
  // An empty name falls back to the model, including a name emptied by invalid UTF-8.
  device["name"] = name.empty() ? model : name;
  device["cameraipaddress"] = rawField(field(268, 4));
  device["webportnumber"] = rawField(field(272, 2));
  device["reserved"] = rawField(field(274, 1));
  device["dns"] = rawField(field(275, 1));
  device["subnetmask"] = rawField(field(276, 4));
  device["defaultgatway"] = rawField(field(280, 4));
  device["primarydns"] = rawField(field(284, 4));
  device["secondarydns"] = rawField(field(288, 4));
  device["dhcp"] = rawField(field(292, 1));
  device["datetime"] = textField(field(293, 16));
  device["timezone"] = rawField(field(309, 2));
  device["daylightsaving"] = rawField(field(311, 1));

  auto ip = field(268, 4);
  auto portBytes = field(272, 2);
  // The low byte comes first. Bytes 0x90, 0x1F give 0x1F90 = 8080, so the address reads "ip:8080";
  // port 80 is left out.
  unsigned port = portBytes[0] | (portBytes[1] << 8);
  char dotted[16];
  std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  std::string address = dotted;
  if (port != 80) address += ":" + std::to_string(port);
  device["address"] = address;
  device["description"] = brand + " " + model + " " + address;
  // The key is the address inside the reply, without the port. Two replies with the same address
  // therefore share one entry.
  reply.key = dotted;
  return reply;
}

void DeviceSearch::setDefaultTargetForTesting(const Target& target) {
  std::lock_guard lock(defaultTargetMutex());
  defaultTargetStorage() = target;
}

DeviceSearch::Target DeviceSearch::defaultTarget() {
  std::lock_guard lock(defaultTargetMutex());
  return defaultTargetStorage();
}

DeviceSearch::DeviceSearch() = default;

// Detaching keeps socket callbacks from reaching a destroyed search.
DeviceSearch::~DeviceSearch() {
  if (_socket) _socket->setDelegate(nullptr);
}

void DeviceSearch::setTargetForTesting(const Target& target) {
  std::lock_guard lock(_mutex);
  _target = target;
}

void DeviceSearch::find(const OptString& key) {
  // A `find` while a search runs does nothing, and the key stays unchanged.
  if (_isSearchingDevice.load()) return;
  _isSearchingDevice.store(true);
  Target target;
  {
    std::lock_guard lock(_mutex);
    _currentSearchKey = key;
    target = _target ? *_target : defaultTarget();
  }
  auto socket = std::make_shared<platform::AsyncUdpSocket>(this);
  std::string error;
  // A failure is only logged, and the search goes on.
  if (!socket->enableBroadcast(true, &error)) platform::log("Search: broadcast not enabled: " + error);
  _socket = socket;

  auto first = firstSearchDatagram();
  auto second = secondSearchDatagram(platform::now());
  std::weak_ptr<platform::AsyncUdpSocket> weak = socket;
  // Through the weak pointer, nothing is sent if the socket is gone before the task runs.
  platform::mainQueue().async([weak, first = std::move(first), second = std::move(second), target]() mutable {
    auto socket = weak.lock();
    if (!socket) return;
    socket->sendData(std::move(first), target.host, target.firstPort, 0);
    socket->sendData(std::move(second), target.host, target.secondPort, 0);
  });

  // Every reply restarts the wait for the next one: a flood of replies must not
  // keep the search open for ever.
  const auto limit =
      platform::Timing::current()->delay("DeviceSearch.searchLimit", platform::Duration(kSearchLimitSeconds));
  // Closing leads to `onUdpSocketDidClose`, which ends the search. A socket already gone is left
  // alone.
  platform::mainQueue().after(limit, [weak] {
    if (auto socket = weak.lock()) socket->close();
  });

  // This is reported at once, before the queued datagrams are sent.
  if (auto receiver = delegate()) receiver->didSearchingDevice();
}

std::map<std::string, DeviceDictionary> DeviceSearch::foundDevices() const {
  std::lock_guard lock(_mutex);
  return _foundDevices;
}

void DeviceSearch::clearFoundDevices() {
  std::lock_guard lock(_mutex);
  _foundDevices.clear();
}

OptString DeviceSearch::CurrentSearchKey() const {
  std::lock_guard lock(_mutex);
  return _currentSearchKey;
}

std::shared_ptr<StreamHandlerDelegate> DeviceSearch::delegate() const {
  std::lock_guard lock(_mutex);
  return _delegate;
}

void DeviceSearch::setDelegate(std::shared_ptr<StreamHandlerDelegate> delegate) {
  std::lock_guard lock(_mutex);
  _delegate = std::move(delegate);
}

// Tag 0 marks the wait after sending and tag 1 each wait after a reply. The tag only reaches the
// log.
void DeviceSearch::waitForReply(long tag) {
  if (_socket) _socket->receiveWithTimeout(kReplyWait, tag);
}

void DeviceSearch::onUdpSocketDidSendData(platform::AsyncUdpSocket& socket, long) {
  if (&socket != _socket.get()) return;
  platform::log("Start Searching...");
  waitForReply(0);
}

void DeviceSearch::onUdpSocketDidNotSendData(platform::AsyncUdpSocket& socket, long,
                                             const std::string& error) {
  if (&socket != _socket.get()) return;
  platform::log("Search: cannot send: " + error);
  // A send failure ends the search through the close callback.
  socket.close();
}

bool DeviceSearch::onUdpSocketDidReceiveData(platform::AsyncUdpSocket& socket, std::span<const uint8_t> data,
                                             long tag, const std::string& host, uint16_t) {
  if (&socket != _socket.get()) return true;
  platform::log(host + " found, length: " + std::to_string(data.size()) + " tag: " + std::to_string(tag));
  SearchReply reply = parseSearchReply(data, host);
  // A negative count is clamped to 0. Then no new device is listed, though known ones are still
  // updated.
  const size_t cap = static_cast<size_t>(
      std::max(0, platform::Timing::current()->count("DeviceSearch.maxDevices", kMaxFoundDevices)));
  bool listed = false;
  {
    std::lock_guard lock(_mutex);
    auto it = _foundDevices.find(reply.key);
    // A known key always takes the newest reply, even past the cap.
    if (it != _foundDevices.end()) {
      it->second = reply.device;
      listed = true;
    } else if (_foundDevices.size() < cap) {
      _foundDevices.emplace(reply.key, reply.device);
      listed = true;
    }
  }
  // The delegate is called outside the lock, and only for a reply that was stored.
  if (listed)
    if (auto receiver = delegate()) receiver->didFoundDevice(reply.device);
  waitForReply(1);
  return true;
}

void DeviceSearch::onUdpSocketDidNotReceiveData(platform::AsyncUdpSocket& socket, long, const std::string&) {
  if (&socket != _socket.get()) return;
  // No reply within the wait closes the socket and ends the search.
  socket.close();
}

void DeviceSearch::onUdpSocketDidClose(platform::AsyncUdpSocket& socket) {
  if (&socket != _socket.get()) return;
  // Emptying `_socket` makes later callbacks of this socket mismatch. It also lets a new `find`
  // create its own socket.
  auto closed = std::move(_socket);  // goes at the end of this callback
  // The flag is cleared before the delegate hears, so `didFinishFindingDevice` may start a new
  // search.
  _isSearchingDevice.store(false);
  if (auto receiver = delegate()) receiver->didFinishFindingDevice();
}

}  // namespace core
