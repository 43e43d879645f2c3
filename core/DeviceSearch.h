#pragma once
// The local-network search: two UDP broadcast datagrams, the replies of the
// devices collected into a table keyed by address, and a delegate told when the
// search starts, when a device answers and when the search ends (2 seconds after
// the last datagram, or after the sends when nobody answers).
//
// Bounds: the table holds at most "DeviceSearch.maxDevices" (1024) entries; a
// reply for a further address is left out (the delegate is not told). A search
// ends after "DeviceSearch.searchLimit" (30 s) however many replies come.
//
// Threads: `find` is called on the main thread (the socket is made there); the
// sends and every socket event run on the main thread, and so do the three
// delegate callbacks (`didSearchingDevice` inside `find`, before the sends).
// `isSearchingDevice` and `foundDevices` may be read from any thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/Text.h"
#include "platform/AsyncUdpSocket.h"
#include "platform/Timing.h"

namespace core {

// A value of a device dictionary: a text or raw bytes.
using DeviceValue = std::variant<std::string, std::vector<uint8_t>>;
// What a reply tells about one device, by key ("name", "address", "macaddress", ...).
using DeviceDictionary = std::map<std::string, DeviceValue>;

// The text under `key`; empty when absent or raw.
std::string deviceText(const DeviceDictionary& device, const std::string& key);
// The bytes under `key`; empty when absent or a text.
std::vector<uint8_t> deviceBytes(const DeviceDictionary& device, const std::string& key);

// Every callback is optional.
class StreamHandlerDelegate {
 public:
  virtual ~StreamHandlerDelegate() = default;
  virtual void didSearchingDevice() {}
  virtual void didFoundDevice(const DeviceDictionary& device) { (void)device; }
  virtual void didFinishFindingDevice() {}
};

// The two search datagrams: 22 bytes for port 62976 and 30 bytes, ending with
// `now` in whole seconds since 1970 (64-bit big-endian), for port 63232.
std::vector<uint8_t> firstSearchDatagram();
std::vector<uint8_t> secondSearchDatagram(platform::TimePoint now);

struct SearchReply {
  std::string key;  // the entry's key in `foundDevices`
  DeviceDictionary device;
};
// Reads one reply. Replies of 334 and 342 bytes are read field by field (fields
// from offset 22 or 30); a datagram of any other length gives an "Unknown
// Device" entry for `senderAddress`. Never reads past `bytes`.
SearchReply parseSearchReply(std::span<const uint8_t> bytes, const std::string& senderAddress);

class DeviceSearch : public platform::AsyncUdpSocketDelegate {
 public:
  static constexpr int kMaxFoundDevices = 1024;
  static constexpr double kSearchLimitSeconds = 30;

  // Where the datagrams go; tests point them at 127.0.0.1.
  struct Target {
    std::string host = "255.255.255.255";
    uint16_t firstPort = 62976;
    uint16_t secondPort = 63232;
  };
  // The target of every search that has none of its own (tests set it once so
  // that nothing in a test program broadcasts).
  static void setDefaultTargetForTesting(const Target& target);
  static Target defaultTarget();

  DeviceSearch();
  ~DeviceSearch() override;
  DeviceSearch(const DeviceSearch&) = delete;
  DeviceSearch& operator=(const DeviceSearch&) = delete;

  void setTargetForTesting(const Target& target);

  // Starts a search unless one is running. `key` is kept as `CurrentSearchKey`.
  void find(const OptString& key);
  bool isSearchingDevice() const { return _isSearchingDevice.load(); }
  // Every device found since this object was made, by address.
  std::map<std::string, DeviceDictionary> foundDevices() const;
  void clearFoundDevices();
  OptString CurrentSearchKey() const;

  // The delegate is held strongly.
  std::shared_ptr<StreamHandlerDelegate> delegate() const;
  void setDelegate(std::shared_ptr<StreamHandlerDelegate> delegate);

  // AsyncUdpSocketDelegate
  void onUdpSocketDidSendData(platform::AsyncUdpSocket& socket, long tag) override;
  void onUdpSocketDidNotSendData(platform::AsyncUdpSocket& socket, long tag,
                                 const std::string& error) override;
  bool onUdpSocketDidReceiveData(platform::AsyncUdpSocket& socket, std::span<const uint8_t> data, long tag,
                                 const std::string& host, uint16_t port) override;
  void onUdpSocketDidNotReceiveData(platform::AsyncUdpSocket& socket, long tag,
                                    const std::string& error) override;
  void onUdpSocketDidClose(platform::AsyncUdpSocket& socket) override;

 private:
  void waitForReply(long tag);

  mutable std::mutex _mutex;
  OptString _currentSearchKey;
  std::atomic<bool> _isSearchingDevice{false};
  std::shared_ptr<StreamHandlerDelegate> _delegate;
  std::map<std::string, DeviceDictionary> _foundDevices;
  std::optional<Target> _target;
  // Shared with the queued sends so that they never outlive it.
  std::shared_ptr<platform::AsyncUdpSocket> _socket;
};

}  // namespace core
