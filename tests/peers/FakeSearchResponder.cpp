/*
 * Answers search datagrams on two loopback UDP sockets whose ports the system picks. The first
 * socket counts each datagram and sends every stored reply back to its sender; the second only
 * drains what arrives. reply() builds each reply by writing fields at fixed offsets into a zeroed
 * buffer, and setReplies stores the replies for read() to send.
 */
#include "tests/peers/FakeSearchResponder.h"

#include <QNetworkDatagram>
#include <algorithm>
#include <cstring>

namespace testpeers {

FakeSearchResponder::FakeSearchResponder() {
  for (auto& socket : _sockets) {
    socket = std::make_unique<QUdpSocket>();
    // Port 0 lets the system choose a free port, which firstPort and secondPort then report.
    socket->bind(QHostAddress::LocalHost, 0);
  }
  QObject::connect(_sockets[0].get(), &QUdpSocket::readyRead, _sockets[0].get(), [this] { read(); });
  // The second port only takes its datagram in.
  QObject::connect(_sockets[1].get(), &QUdpSocket::readyRead, _sockets[1].get(), [this] {
    while (_sockets[1]->hasPendingDatagrams()) _sockets[1]->receiveDatagram();
  });
}

FakeSearchResponder::~FakeSearchResponder() = default;

uint16_t FakeSearchResponder::firstPort() const {
  return _sockets[0]->localPort();
}

uint16_t FakeSearchResponder::secondPort() const {
  return _sockets[1]->localPort();
}

std::vector<uint8_t> FakeSearchResponder::reply(const SearchReplyFields& f) {
  constexpr size_t base = 22;
  std::vector<uint8_t> bytes(334, 0);
  // A value is cut to its field size and copied without a terminator, so one that fills its field
  // runs straight into the next field. Shorter values end in the buffer's zero fill.
  auto text = [&](size_t offset, size_t size, const std::string& value) {
    std::memcpy(bytes.data() + base + offset, value.data(), std::min(size, value.size()));
  };
  text(0, 64, f.brand);
  text(128, 32, f.model);
  text(204, 64, f.name);
  std::copy(f.ip.begin(), f.ip.end(), bytes.begin() + base + 268);
  // The port goes low byte first: 8080 (0x1F90) puts 0x90 at index 294 and 0x1F at index 295.
  bytes[base + 272] = uint8_t(f.port & 0xFF);
  bytes[base + 273] = uint8_t(f.port >> 8);
  return bytes;
}

void FakeSearchResponder::setReplies(std::vector<std::vector<uint8_t>> replies) {
  _replies = std::move(replies);
}

void FakeSearchResponder::read() {
  while (_sockets[0]->hasPendingDatagrams()) {
    const QNetworkDatagram datagram = _sockets[0]->receiveDatagram();
    // Every datagram counts as a search, even when no replies are set and nothing is sent.
    ++_searches;
    for (const auto& reply : _replies)
      _sockets[0]->writeDatagram(reinterpret_cast<const char*>(reply.data()), qint64(reply.size()),
                                 datagram.senderAddress(), quint16(datagram.senderPort()));
  }
}

}  // namespace testpeers
