// The Dynacolor-platform recorder's frame parser, fed chunk by chunk at places
// the input chooses, and the reading of its login answers, speed texts and
// connection texts on the same bytes: never a crash, an overrun or growth
// beyond the caps; the same pictures however the stream is cut; nothing read
// from the recorder that could break a later request.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/Caps.h"
#include "recorders/duvo/DuvoProtocol.h"
#include "recorders/duvo/DuvoStreamParser.h"

namespace {

using recorders::duvo::DuvoStreamParser;
namespace duvo = recorders::duvo;

void check(bool condition) {
  if (!condition) std::abort();
}

fuzzsupport::Cap payloadCap("frame payload", DuvoStreamParser::kMaxPayload);

bool hasControl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

struct Outcome {
  bool failed = false;
  std::vector<int> channels;
  std::vector<int> formats;
  std::vector<std::vector<uint8_t>> payloads;
  std::string error;
};

// The most the parser may hold: one whole frame and the bytes of one feed.
constexpr size_t kMaxHeld = 32 + 65535 + 32 + DuvoStreamParser::kMaxPayload;

Outcome parse(std::span<const uint8_t> stream, uint8_t seed) {
  DuvoStreamParser parser;
  Outcome out;
  auto handler = [&](int channel, int format, std::span<const uint8_t> payload) {
    check(channel >= 0 && channel < DuvoStreamParser::kChannelCount);
    check(format != DuvoStreamParser::kFormatNone);
    check(!payload.empty() && payload.size() <= DuvoStreamParser::kMaxPayload);
    out.channels.push_back(channel);
    out.formats.push_back(format);
    out.payloads.emplace_back(payload.begin(), payload.end());
    return true;
  };
  uint32_t state = seed;
  size_t offset = 0;
  while (offset < stream.size()) {
    size_t chunk = stream.size() - offset;
    if (seed != 0) {
      state = state * 1103515245u + 12345u;
      chunk = std::min<size_t>(chunk, 1 + (state >> 16) % (seed & 0x80 ? 7 : 97));
    }
    const size_t piece0 = chunk;
    const bool ok = parser.feed(stream.subspan(offset, piece0), handler);
    check(ok == !parser.failed());
    check(parser.buffered() <= kMaxHeld + piece0);
    offset += piece0;
    if (!ok) break;
  }
  out.failed = parser.failed();
  out.error = parser.error();
  return out;
}

void checkLoginReading(std::span<const uint8_t> bytes) {
  const std::string text(bytes.begin(), bytes.end());
  const size_t first = duvo::findPos("\r\n\r\n", bytes);
  const size_t second = duvo::findDoublePos("\r\n\r\n", bytes);
  check(first <= bytes.size() && second <= bytes.size());
  check(second == 0 || second > first);
  if (auto status = duvo::statusCodeOf(bytes)) check(*status >= 0 && *status <= 999);

  const auto challenge = duvo::digestChallengeOf(bytes);
  for (const auto& value : {challenge.realm, challenge.qop, challenge.nonce})
    if (value) check(!hasControl(*value) && value->find('"') == std::string::npos);
  const std::string authorization =
      duvo::digestAuthorization("admin", "1234", challenge, duvo::randomClientNonce());
  check(!hasControl(authorization));

  const auto identifier = duvo::findLoginIdentifier(text);
  if (identifier.kind == duvo::LoginIdentifier::Kind::Found) {
    check(duvo::isValidIdentifier(identifier.identifier));
    const std::string request = duvo::streamRequest(identifier.identifier, "127.0.0.1");
    check(request.find("\r\n") == request.find(" HTTP/1.0\r\n") + 9);
  }
  if (auto speed = duvo::parseSpeedText(text)) {
    check(speed->size() <= duvo::kMaxSpeedLength + 2);
    check(!hasControl(*speed));
  }

  const auto connection = duvo::parseConnectionText(text);
  if (connection.host) {
    check(!connection.host->empty() && !hasControl(*connection.host));
    check(connection.host->find_first_of("/@ ") == std::string::npos);
    check(connection.user && !hasControl(*connection.user));
    if (connection.password) check(!hasControl(*connection.password));
  }
  check(connection.port != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t seed = data[0];
  const std::span<const uint8_t> rest(data + 1, size - 1);

  // The same pictures and the same outcome, whole or in pieces.
  const Outcome whole = parse(rest, 0);
  for (const auto& payload : whole.payloads) payloadCap.measure(payload.size());
  if (whole.failed && whole.error.find("is too large") != std::string::npos) payloadCap.past();
  const Outcome pieces = parse(rest, seed | 1);
  check(whole.failed == pieces.failed);
  check(whole.channels == pieces.channels && whole.formats == pieces.formats);
  check(whole.payloads == pieces.payloads);

  checkLoginReading(rest);
  return 0;
}
