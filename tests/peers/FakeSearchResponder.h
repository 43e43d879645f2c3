#pragma once
// Devices that answer the local-network search, on 127.0.0.1: two UDP sockets
// stand for the two search ports; a datagram on the first is answered with
// every reply (334 bytes each, as the maker's devices write them).
//
// Threads: the sockets live on the thread that made the responder and answer
// from its event loop.
#include <QObject>
#include <QUdpSocket>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testpeers {

struct SearchReplyFields {
  std::string brand = "Maker";
  std::string model = "NVR-16";
  std::string name = "Front door";
  std::array<uint8_t, 4> ip = {192, 168, 1, 20};
  uint16_t port = 80;
};

class FakeSearchResponder {
 public:
  FakeSearchResponder();
  ~FakeSearchResponder();

  uint16_t firstPort() const;
  uint16_t secondPort() const;

  // A 334-byte reply carrying the fields.
  static std::vector<uint8_t> reply(const SearchReplyFields& fields);
  void setReplies(std::vector<std::vector<uint8_t>> replies);
  // Datagrams received on the first port.
  int searchesSeen() const { return _searches; }

 private:
  void read();
  std::array<std::unique_ptr<QUdpSocket>, 2> _sockets;
  std::vector<std::vector<uint8_t>> _replies;
  int _searches = 0;
};

}  // namespace testpeers
