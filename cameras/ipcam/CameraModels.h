#pragma once
// The maker's IP camera models: the one place that names them. Every table
// keyed by a camera model reads this catalogue: the channel class of a model,
// the capability exceptions, the command paths, the pan-tilt-zoom interface
// (and the connection form's stream set-up table uses the same names).
//
// Names are model texts in capital letters as the type probe reports them
// (a hardware revision "B" included, as in "ZIC-2200B"); they are compared
// exactly.
//
// Threads: constant data; safe from any thread.
#include <optional>
#include <span>
#include <string_view>

namespace cameras {

// Which channel class (and so which stream) a model gets.
enum class CameraChannelKind {
  H264,           // ZorvelIPCameraChannel: the packetised H.264 stream, no login
  MjpegProfile1,  // ZorvelIPCameraChannelType2: MJPEG of stream profile 1
  MjpegProfile2,  // ZorvelIPCameraChannelType3: MJPEG of stream profile 2
  JpegPicture,    // ZorvelIPCameraChannelType4: the JPEG-picture stream
  SignedH264,     // ZorvelIPCameraChannelType5: the H.264 stream with the signed login
};

// How a model is moved: the default interface or one of three others.
enum class PanTiltZoomInterface { Type1, Type2, Type3 };

struct CameraModel {
  std::string_view name{};
  // None: the model is not in the model table and gets the plain H.264 channel.
  std::optional<CameraChannelKind> channel{};
  // The information document's "ptz" is not believed at all (a fixed camera
  // that reports a digital zoom) ...
  bool ignoresPanTiltZoom = false;
  // ... or only its zoom is not (a pan-tilt head without optical zoom).
  bool panTiltOnly = false;
  // Command paths; empty: the model has no row and the generic requests go out.
  std::string_view patrolOnce{};
  std::string_view presetTourOnce{};
  std::string_view outputOn{};
  std::string_view outputOff{};
  // None: the default pan-tilt-zoom interface.
  std::optional<PanTiltZoomInterface> panTiltZoom{};
};

// Every model, in catalogue order.
std::span<const CameraModel> cameraModels();
// The model of that exact name, or none.
const CameraModel* findCameraModel(std::string_view name);

}  // namespace cameras
