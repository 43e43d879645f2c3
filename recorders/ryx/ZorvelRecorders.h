#pragma once
// The stream source, device and channel of the three recorder families under
// their own names: each is the shared class (RyxLiveVideoHttpStreamSource,
// RyxNVRDevice, RyxNVRChannel) fixed to one family.
//
// | family | source                                | device                | channel                | type
// text   |
// |--------|---------------------------------------|-----------------------|------------------------|-------------|
// | Axo    | `ZorvelAxoLiveVideoHttpStreamSource`   | `ZorvelAxoNVRDevice`   | `ZorvelAxoNVRChannel`   |
// "RYX-Axo"   | | Bexo   | `ZorvelBexoLiveVideoHttpStreamSource`  | `ZorvelBexoNVRDevice`  |
// `ZorvelBexoNVRChannel`  | "RYX-Bexo"  | | Cirro  | `ZorvelCirroLiveVideoHttpStreamSource` |
// `ZorvelCirroNVRDevice` | `ZorvelCirroNVRChannel` | "RYX-Cirro" |
//
// The device's frame callback is also reachable under the family's name
// (`zorvelbexoNVRDevice`, ...). Threads: as the shared classes.
#include <memory>

#include "core/Create.h"
#include "recorders/ryx/RyxLiveVideoHttpStreamSource.h"
#include "recorders/ryx/RyxNVRChannel.h"
#include "recorders/ryx/RyxNVRDevice.h"

#define RYX_DECLARE_RECORDER(Family, prefix)                                                              \
  class Zorvel##Family##LiveVideoHttpStreamSource final : public RyxLiveVideoHttpStreamSource {           \
   public:                                                                                                \
    Zorvel##Family##LiveVideoHttpStreamSource() : RyxLiveVideoHttpStreamSource(RyxFamily::Family) {}      \
  };                                                                                                      \
                                                                                                          \
  class Zorvel##Family##NVRChannel final : public RyxNVRChannel {                                         \
   public:                                                                                                \
    Zorvel##Family##NVRChannel() : RyxNVRChannel(RyxFamily::Family) {}                                    \
  };                                                                                                      \
                                                                                                          \
  using Zorvel##Family##NVRDeviceDelegate = RyxNVRDeviceDelegate;                                         \
                                                                                                          \
  class Zorvel##Family##NVRDevice final : public RyxNVRDevice {                                           \
   public:                                                                                                \
    static constexpr const char* kTypeText = "RYX-" #Family;                                              \
    Zorvel##Family##NVRDevice() : RyxNVRDevice(RyxFamily::Family) {}                                      \
    void prefix##NVRDevice(const std::shared_ptr<RyxNVRDevice>& device, std::span<const uint8_t> payload, \
                           std::span<const uint8_t> header, int32_t infoType) {                           \
      ryxNVRDevice(device, payload, header, infoType);                                                    \
    }                                                                                                     \
                                                                                                          \
   protected:                                                                                             \
    std::shared_ptr<RyxLiveVideoHttpStreamSource> makeSource() override {                                 \
      return std::make_shared<Zorvel##Family##LiveVideoHttpStreamSource>();                               \
    }                                                                                                     \
    std::shared_ptr<RyxNVRChannel> makeChannel() override {                                               \
      return core::create<Zorvel##Family##NVRChannel>();                                                  \
    }                                                                                                     \
  };

namespace recorders {

RYX_DECLARE_RECORDER(Axo, zorvelaxo)
RYX_DECLARE_RECORDER(Bexo, zorvelbexo)
RYX_DECLARE_RECORDER(Cirro, zorvelCirro)

}  // namespace recorders

#undef RYX_DECLARE_RECORDER
