// A maker recorder's channel asking for its pan-tilt-zoom head and moving it,
// against a recorder that answers each command request with the next reply of
// the input (through the real synchronous URL request, over socket pairs):
// the capabilities reply read into the channel's fields, then one movement and
// the home request. Never a crash, an overrun, an undefined conversion or a
// hang; the capabilities keep their rules; every request the recorder sees is
// one clean request line whatever the replies held.
//
// Input: byte 0 chooses the family (bits 0-1), the movement (bits 2-5) and the
// home request (bit 6); the rest is the replies, cut at "<<next>>".
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/Create.h"
#include "fuzz/support/Caps.h"
#include "fuzz/support/Check.h"
#include "fuzz/support/FuzzApplication.h"
#include "fuzz/support/ScriptedPeer.h"
#include "platform/HttpReplyParser.h"
#include "platform/UrlLoader.h"
#include "recorders/ryx/RyxNVRChannel.h"

namespace {

using fuzzsupport::check;
using recorders::RyxNVRChannel;

constexpr size_t kMaxReplies = 6;

fuzzsupport::Cap replyHeadCap("reply head", platform::HttpReplyParser::kMaxReplyHead);
fuzzsupport::Cap bodyCap("reply body", platform::UrlLoader::kMaxBody);

struct Movement {
  float pan, tilt, zoom;
};
constexpr Movement kMovements[] = {
    {0, 0, 0},    {1, 0, 0},        {-1, 0, 0},  {0, 1, 0},     {0, -1, 0}, {1, 1, 0},
    {-1, 1, 0},   {1, -1, 0},       {-1, -1, 0}, {0, 0, 1},     {0, 0, -1}, {0.5f, 0, 0},
    {0, 0, 0.1f}, {-0.2f, 0.3f, 0}, {1, 1, 1},   {0, 0, -0.0f},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& timing = fuzzsupport::fuzzApplication();
  timing.setDelay("recorder.ptzStepWait", 0);
  timing.setDelay("recorder.request", 10);
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  fuzzsupport::measureReplies(
      fuzzsupport::splitScript({data + 1, size - 1}, fuzzsupport::kNextReply, kMaxReplies), replyHeadCap,
      bodyCap);
  fuzzsupport::ScriptedPeer peer({data + 1, size - 1}, kMaxReplies);
  fuzzsupport::ScriptedPeer::Connector connector(peer);

  const recorders::RyxFamily families[] = {recorders::RyxFamily::Axo, recorders::RyxFamily::Bexo,
                                           recorders::RyxFamily::Cirro, recorders::RyxFamily::Bexo};
  auto channel = core::create<RyxNVRChannel>(families[choice & 3]);
  channel->setChannelID("2");
  channel->setUserString("admin");
  channel->setPasswordString(
      "s\xc3\xa9"
      "cret");
  channel->setHostString("recorder.invalid:8080");  // asks for the head

  const auto ptz = channel->ptzCapabilities();
  check(ptz.checkFlag);
  if (ptz.PTZ) check(int64_t(ptz.directionways) + ptz.zoom >= 1);
  check(channel->CapableOf(core::kCapOpticalPanTiltSupport) == (ptz.directionways != 0));
  check(channel->CapableOf(core::kCapOpticalZoomSupport) == (ptz.zoom != 0));

  const Movement move = kMovements[(choice >> 2) & 15];
  channel->relativePan(move.pan, move.tilt, move.zoom);
  if (choice & 64) channel->resetPanTiltZoom(true);
  channel->destroy();
  fuzzsupport::drainMainQueue();

  check(peer.connections() <= 1 + 2 + 1);
  for (const auto& head : peer.requests()) check(fuzzsupport::isCleanRequestLine(head));
  return 0;
}
