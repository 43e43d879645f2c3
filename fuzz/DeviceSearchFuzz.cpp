// The local-network search's receive path: a search sends its datagrams to a
// device on 127.0.0.1, which answers with the datagrams of the input; they go
// through the real UDP socket into the search's table and to its delegate.
// Never a crash, an overrun or a search without end; the table keeps to its
// cap and every entry it lists has a key, a name, an address and a description.
//
// Input: the reply datagrams, cut at "<<next>>".
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/DeviceSearch.h"
#include "fuzz/support/Caps.h"
#include "fuzz/support/Check.h"
#include "fuzz/support/FuzzApplication.h"
#include "fuzz/support/ScriptedPeer.h"

namespace {

using fuzzsupport::check;
using namespace std::chrono_literals;

constexpr size_t kMaxDatagrams = 64;
constexpr size_t kMaxDatagram = 65507;
constexpr int kMaxDevices = 4;

class Listener : public core::StreamHandlerDelegate {
 public:
  void didSearchingDevice() override { ++started; }
  void didFoundDevice(const core::DeviceDictionary& device) override {
    check(started == 1 && finished == 0);
    check(device.count("name") && device.count("address") && device.count("description"));
    ++found;
  }
  void didFinishFindingDevice() override { ++finished; }
  int started = 0;
  size_t found = 0;
  int finished = 0;
};

// The device's socket on 127.0.0.1, closed with this object.
struct DeviceSocket {
  uint16_t port = 0;
  int fd = fuzzsupport::bindLoopback(SOCK_DGRAM | SOCK_NONBLOCK, port);
  ~DeviceSocket() { ::close(fd); }
};

}  // namespace

fuzzsupport::Cap devicesCap("found devices", size_t(kMaxDevices));

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& timing = fuzzsupport::fuzzApplication();
  timing.setCount("DeviceSearch.maxDevices", kMaxDevices);
  timing.setDelay("udp.receive", 0.02);
  timing.setDelay("DeviceSearch.searchLimit", 10);
  const auto datagrams = fuzzsupport::splitScript({data, size}, fuzzsupport::kNextReply, kMaxDatagrams);

  DeviceSocket device;
  auto listener = std::make_shared<Listener>();
  {
    core::DeviceSearch search;
    search.setTargetForTesting({"127.0.0.1", device.port, device.port});
    search.setDelegate(listener);
    search.find("fuzz");

    // The first search datagram tells where the search listens.
    sockaddr_in searcher{};
    socklen_t length = sizeof searcher;
    uint8_t request[64];
    check(fuzzsupport::turnUntil(
        [&] {
          return ::recvfrom(device.fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&searcher),
                            &length) > 0;
        },
        10000ms));
    for (const auto& datagram : datagrams)
      ::sendto(device.fd, datagram.data(), std::min(datagram.size(), kMaxDatagram), 0,
               reinterpret_cast<sockaddr*>(&searcher), length);

    check(fuzzsupport::turnUntil([&] { return listener->finished > 0; }, 15000ms));
    check(!search.isSearchingDevice());
    const auto found = search.foundDevices();
    if (found.size() == size_t(kMaxDevices))
      (datagrams.size() > found.size() ? devicesCap.past() : devicesCap.at());
    check(found.size() <= size_t(kMaxDevices));
    for (const auto& [key, entry] : found)
      check(!key.empty() && entry.count("name") && entry.count("address"));
    check(listener->found <= datagrams.size());
  }
  fuzzsupport::drainMainQueue();
  check(listener->started == 1 && listener->finished == 1);
  return 0;
}
