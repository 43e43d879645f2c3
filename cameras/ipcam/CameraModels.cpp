/*
 * Holds the catalogue as one constant array of designated-initialiser rows. Any field a row does
 * not name keeps the default of `CameraModel`: a row without `channel` gets the plain H.264
 * channel, and empty command paths send the generic requests. `cameraModels` exposes the whole
 * array, and `findCameraModel` searches it row by row for an exact name. Both point into static
 * storage, so the spans and pointers they return stay valid for the whole run.
 */
#include "cameras/ipcam/CameraModels.h"

namespace cameras {
namespace {

using K = CameraChannelKind;
using P = PanTiltZoomInterface;

// The rows keep views of these literals, which live as long as the program. ZPT-3200 and ZPT-3210
// use this path for a patrol and the next one for a preset tour.
constexpr std::string_view kPtdcPanPatrol = "/cgi/ptdc.cgi?command=pan_patrol";
constexpr std::string_view kPtdcUserPatrol = "/cgi/ptdc.cgi?command=user_patrol";
// ZSD-2500 and ZSD-5200 send this same path for both patrol and preset tour. ZSD-3300 to ZSD-3330
// send it for a patrol and the next path for a tour.
constexpr std::string_view kViscaPatrol = "/vb.htm?ipncvisca=6e00000000";
constexpr std::string_view kViscaPresetTour = "/vb.htm?ipncvisca=7200000000";
// ZIC-5100 and ZIC-3100 use these two as named. ZBC-2620 stores them swapped, so its `outputOn`
// sends "out1=off".
constexpr std::string_view kOutputOn = "/config/io.cgi?out1=on";
constexpr std::string_view kOutputOff = "/config/io.cgi?out1=off";

// The catalogue. The maker's own list names ZIC-2100 both among the profile-1
// and the profile-2 MJPEG cameras; it streams profile 2.
const CameraModel kModels[] = {
    // MJPEG, stream profile 1.
    {.name = "ZIC-1100", .channel = K::MjpegProfile1},
    {.name = "ZIC-1100W", .channel = K::MjpegProfile1},
    {.name = "ZIC-1110", .channel = K::MjpegProfile1},
    {.name = "ZIC-1110W", .channel = K::MjpegProfile1},
    {.name = "ZIC-1120", .channel = K::MjpegProfile1},
    {.name = "ZIC-1120W", .channel = K::MjpegProfile1},
    {.name = "ZIC-1200", .channel = K::MjpegProfile1},
    {.name = "ZIC-1200W", .channel = K::MjpegProfile1},
    {.name = "ZIC-1210", .channel = K::MjpegProfile1},
    {.name = "ZIC-1210W", .channel = K::MjpegProfile1},
    {.name = "ZPT-1300", .channel = K::MjpegProfile1},
    {.name = "ZPT-1300W", .channel = K::MjpegProfile1},
    {.name = "ZIC-1400", .channel = K::MjpegProfile1},
    // MJPEG, stream profile 2.
    {.name = "ZIC-2100", .channel = K::MjpegProfile2},
    {.name = "ZIC-2110", .channel = K::MjpegProfile2},
    {.name = "ZIC-2110W", .channel = K::MjpegProfile2},
    {.name = "ZIC-2120", .channel = K::MjpegProfile2, .ignoresPanTiltZoom = true, .panTiltZoom = P::Type3},
    {.name = "ZIC-2120W", .channel = K::MjpegProfile2, .ignoresPanTiltZoom = true},
    {.name = "ZIC-2200", .channel = K::MjpegProfile2},
    {.name = "ZIC-2200B", .channel = K::MjpegProfile2},
    {.name = "ZIC-2210", .channel = K::MjpegProfile2},
    {.name = "ZIC-2210W", .channel = K::MjpegProfile2},
    {.name = "ZIC-2300", .channel = K::MjpegProfile2},
    {.name = "ZIC-2300W", .channel = K::MjpegProfile2},
    {.name = "ZPT-2400", .channel = K::MjpegProfile2, .panTiltOnly = true, .panTiltZoom = P::Type1},
    {.name = "ZPT-2400W", .channel = K::MjpegProfile2, .panTiltOnly = true},
    {.name = "ZPT-2410", .channel = K::MjpegProfile2, .panTiltZoom = P::Type1},
    {.name = "ZSD-2500",
     .channel = K::MjpegProfile2,
     .patrolOnce = kViscaPatrol,
     .presetTourOnce = kViscaPatrol},
    {.name = "ZSD-2510", .channel = K::MjpegProfile2, .panTiltZoom = P::Type2},
    {.name = "ZBC-2600", .channel = K::MjpegProfile2},
    {.name = "ZBC-2610", .channel = K::MjpegProfile2},
    // Its output is wired the other way round.
    {.name = "ZBC-2620", .channel = K::MjpegProfile2, .outputOn = kOutputOff, .outputOff = kOutputOn},
    {.name = "ZFE-2700", .channel = K::MjpegProfile2},
    // Another maker's camera that speaks the same interface.
    {.name = "KAVRIN-IP210", .channel = K::MjpegProfile2},
    // JPEG pictures.
    {.name = "ZJC-400", .channel = K::JpegPicture},
    {.name = "ZJC-410", .channel = K::JpegPicture},
    {.name = "ZJC-420W", .channel = K::JpegPicture},
    {.name = "ZJC-430W", .channel = K::JpegPicture},
    // H.264 with the signed login.
    {.name = "ZIC-5100", .channel = K::SignedH264, .outputOn = kOutputOn, .outputOff = kOutputOff},
    {.name = "ZSD-5200",
     .channel = K::SignedH264,
     .patrolOnce = kViscaPatrol,
     .presetTourOnce = kViscaPatrol},
    // H.264 without login (not in the model table).
    {.name = "ZIC-3100", .outputOn = kOutputOn, .outputOff = kOutputOff},
    {.name = "ZPT-3200",
     .patrolOnce = kPtdcPanPatrol,
     .presetTourOnce = kPtdcUserPatrol,
     .panTiltZoom = P::Type1},
    {.name = "ZPT-3210",
     .patrolOnce = kPtdcPanPatrol,
     .presetTourOnce = kPtdcUserPatrol,
     .panTiltZoom = P::Type1},
    {.name = "ZSD-3300", .patrolOnce = kViscaPatrol, .presetTourOnce = kViscaPresetTour},
    {.name = "ZSD-3310", .patrolOnce = kViscaPatrol, .presetTourOnce = kViscaPresetTour},
    {.name = "ZSD-3320", .patrolOnce = kViscaPatrol, .presetTourOnce = kViscaPresetTour},
    {.name = "ZSD-3330", .patrolOnce = kViscaPatrol, .presetTourOnce = kViscaPresetTour},
};

}  // namespace

// The span's length comes from the array's deduced size, so it covers every row in catalogue
// order.
std::span<const CameraModel> cameraModels() {
  return kModels;
}

// `string_view` equality compares contents, with letter case mattering. The first matching row
// wins, and later rows with the same name are never returned.
const CameraModel* findCameraModel(std::string_view name) {
  for (const auto& model : kModels)
    if (model.name == name) return &model;
  // Null when no row carries that name; callers must check before using the result.
  return nullptr;
}

}  // namespace cameras
