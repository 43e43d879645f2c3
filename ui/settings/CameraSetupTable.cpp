/*
 * Maps camera model names to their stream set-up entries and lists the models whose set-up may
 * reboot them. Each entry is built from the request forms below by `one` or `two`, which join
 * request paths with "|". `split` later takes these entries apart into at most two requests. The
 * map is built once and only read after that, and `models` lists its keys.
 */
#include "ui/settings/CameraSetupTable.h"

#include <map>
#include <set>

namespace ui {
namespace {

// Request forms, each used by one or more models.
constexpr std::string_view kProfile1Mjpeg =
    "/config/video.cgi?profileid=1&resolution=640x480&codec=MJPEG&framerate=5&quality=3";
constexpr std::string_view kImageSmall =
    "/image.cgi?videoresolution=2&compressionrate=2&framerate=5&configreboot=no";
constexpr std::string_view kImageFull =
    "/image.cgi?VideoResolution264=2&FrameRate264=10&BitRate264=4&VideoResolution=2&CompressionRate=2&"
    "FrameRate=7&"
    "ViewMode=3&BrightnessControl=64&ContrastControl=64&SaturationControl=64&LightFrequency=1&Mirror=0&"
    "AntiFlickerEnable=0&configreboot=no";
constexpr std::string_view kMjpeg360 =
    "/config/video.cgi?profileid=2&resolution=640x360&codec=MJPEG&framerate=5&quality=75";
constexpr std::string_view kMjpeg480 =
    "/config/video.cgi?profileid=2&resolution=640x480&codec=MJPEG&framerate=5&quality=75";
constexpr std::string_view kMjpeg360q3 =
    "/config/video.cgi?profileid=2&resolution=640x360&codec=MJPEG&framerate=5&quality=3";
constexpr std::string_view kMjpeg576q3 =
    "/config/"
    "video.cgi?profileid=2&resolution=640x576&codec=MJPEG&framerate=5&quality=3&qualitymode=CBR&bitrate=512K";
constexpr std::string_view kMjpeg704x480 =
    "/config/video.cgi?profileid=2&resolution=704x480&codec=MJPEG&framerate=5&quality=3";
constexpr std::string_view kMjpeg704x576 =
    "/config/video.cgi?profileid=2&resolution=704x576&codec=MJPEG&framerate=5&quality=3";
constexpr std::string_view kH264x360 =
    "/config/video.cgi?profileid=2&codec=H.264&resolution=640x360&framerate=7&qualitymode=CBR&bitrate=512K";
constexpr std::string_view kH264x480 =
    "/config/video.cgi?profileid=2&codec=H.264&resolution=640x480&framerate=7&qualitymode=CBR&bitrate=512K";
constexpr std::string_view kH264x720x480 =
    "/config/video.cgi?profileid=2&resolution=720x480&codec=H.264&framerate=7&bitrate=512K";
constexpr std::string_view kH264x720x576 =
    "/config/video.cgi?profileid=2&resolution=720x576&codec=H.264&framerate=7&bitrate=512K";
constexpr std::string_view kSystemStream =
    "/setSystemStream?ReplySuccessPage=video.htm&ReplyErrorPage=errrcam.htm&VideoResolution264=2&"
    "FrameRate264=10&"
    "BitRate264=6&&VideoResolution=2&FrameRate=7&CompressionRate=2&&LightFrequency=0&ConfigSystemStream=Save";
constexpr std::string_view kVbVga =
    "/vb.htm?language=ie&profile2format=H.264&profile2resolution=640x480&profile2view=640x480&profile2rate=7&"
    "profile2qmode=0&profile2bps=512K&profile2quality=0&videocodec=3";
constexpr std::string_view kVbD1 =
    "/vb.htm?language=ie&profile2format=H.264&profile2resolution=720x480&profile2view=720x480&profile2rate=7&"
    "profile2qmode=0&profile2bps=512K&profile2quality=0&videocodec=1";
constexpr std::string_view kParam =
    "/cgi-bin/admin/param.cgi?action=update&Image.I0.Appearance.Resolution=vga,vga,vga,vga&Framerate.H264=15&"
    "Framerate.H264_2=15&Framerate.H264_3=15&Framerate.Mjpeg=15&Image.I0.Appearance.H264Bitrate=512&"
    "Image.I0.Appearance.H264_2Bitrate=512&Image.I0.Appearance.H264_3Bitrate=512&"
    "Image.I0.Appearance.MjpegQfactor=60";

// A single-request entry ends with "|", e.g. one("/a") gives "/a|", which `split` reads as a first
// part and no second.
std::string one(std::string_view request) {
  return std::string(request) + "|";
}
// Two requests joined by "|", e.g. two("/a", "/b") gives "/a|/b" and with `trailing` "/a|/b|";
// `split` returns the same first and second for both forms.
std::string two(std::string_view first, std::string_view second, bool trailing = false) {
  return std::string(first) + "|" + std::string(second) + (trailing ? "|" : "");
}

// `std::less<>` makes the map's lookup transparent, so `find` takes a `std::string_view` without
// building a temporary `std::string`.
const std::map<std::string, std::string, std::less<>>& table() {
  // Built once on first use, kept for the life of the process.
  static const std::map<std::string, std::string, std::less<>> entries = {
      // MJPEG cameras streaming profile 1.
      {"ZIC-1100", one(kImageSmall)},
      {"ZIC-1100W", one(kImageSmall)},
      {"ZIC-1110", one(kImageFull)},
      {"ZIC-1110W", one(kImageFull)},
      {"ZIC-1120", one(kProfile1Mjpeg)},
      {"ZIC-1120W", one(kProfile1Mjpeg)},
      {"ZIC-1200", one(kProfile1Mjpeg)},
      {"ZIC-1200W", one(kProfile1Mjpeg)},
      {"ZIC-1210", one(kProfile1Mjpeg)},
      {"ZIC-1210W", one(kProfile1Mjpeg)},
      {"ZPT-1300", one(kProfile1Mjpeg)},
      {"ZPT-1300W", one(kProfile1Mjpeg)},
      // The one entry without a closing "|".
      {"ZIC-1400", std::string(kProfile1Mjpeg)},
      // MJPEG cameras streaming profile 2: whichever of two sizes the camera takes.
      {"ZIC-2100", two(kMjpeg360, kMjpeg480)},
      {"ZIC-2110", two(kMjpeg360, kMjpeg480)},
      {"ZIC-2110W", two(kMjpeg360, kMjpeg480)},
      {"ZIC-2120", two(kMjpeg480, kMjpeg360)},
      {"ZIC-2120W", two(kMjpeg480, kMjpeg360)},
      {"ZIC-2200", two(kMjpeg360, kMjpeg480)},
      {"ZIC-2200B", two(kMjpeg360, kMjpeg480, true)},
      {"ZIC-2210", two(kMjpeg360, kMjpeg480)},
      {"ZIC-2210W", two(kMjpeg360, kMjpeg480)},
      {"ZIC-2300", two(kMjpeg360q3, kMjpeg576q3)},
      {"ZIC-2300W", two(kMjpeg360q3, kMjpeg576q3)},
      {"ZPT-2400", two(kMjpeg360, kMjpeg480)},
      {"ZPT-2400W", two(kMjpeg360, kMjpeg480)},
      {"ZPT-2410", two(kMjpeg360, kMjpeg480)},
      {"ZSD-2500", two(kMjpeg704x480, kMjpeg704x576, true)},
      {"ZSD-2510", two(kMjpeg704x480, kMjpeg704x576, true)},
      {"ZBC-2600", one(kVbVga)},
      {"ZBC-2610", one(kVbVga)},
      {"ZBC-2620", one(kVbD1)},
      {"ZFE-2700", two(kMjpeg704x576, kMjpeg704x480)},
      {"KAVRIN-IP210", one(kParam)},
      // JPEG-picture cameras need no set-up.
      {"ZJC-400", ""},
      {"ZJC-410", ""},
      {"ZJC-420W", ""},
      {"ZJC-430W", ""},
      // H.264 cameras.
      {"ZIC-5100", two(kH264x360, kH264x480)},
      {"ZSD-5200", two(kH264x360, kH264x480)},
      {"ZIC-3100", two(kH264x720x480, kH264x720x576, true)},
      {"ZPT-3200", one(kSystemStream)},
      {"ZPT-3210", one(kSystemStream)},
      {"ZSD-3300", ""},
      {"ZSD-3310", ""},
      {"ZSD-3320", ""},
      {"ZSD-3330", ""},
  };
  // A function-local static is initialised once, thread-safely, on the first call, so every caller
  // shares the same map.
  return entries;
}

}  // namespace

// Exact, case-sensitive lookup: the caller uppercases the model first, so "zic-2100" must arrive
// as "ZIC-2100". An entry that is present but empty is returned as an empty string, which differs
// from nullopt for an unknown model.
std::optional<std::string> CameraSetupTable::fnGetDefaultSettingCommand(std::string_view upperCaseModel) {
  const auto& entries = table();
  auto it = entries.find(upperCaseModel);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

bool CameraSetupTable::fnCheckNeedRebootDevice(std::string_view model) {
  // Only these exact names count; "ZIC-1100W" or a lowercase "zic-1100" is not in the set.
  static const std::set<std::string, std::less<>> reboot = {"ZIC-1100", "ZIC-1110", "ZBC-2600",
                                                            "ZBC-2610", "ZPT-3200", "ZPT-3210"};
  return reboot.count(model) > 0;
}

CameraSetupTable::Requests CameraSetupTable::split(std::string_view entry) {
  Requests requests;
  // With no "|" the whole entry is the first request, e.g. "ZIC-1400"'s entry; `substr(0, npos)`
  // takes the whole view.
  const size_t bar = entry.find('|');
  requests.first = std::string(entry.substr(0, bar));
  if (bar == std::string_view::npos) return requests;
  std::string_view rest = entry.substr(bar + 1);
  // The second part runs to the next "|" or the end, e.g. "/a|/b|/c" gives "/b". For "/a|" the
  // rest is empty, so `second` stays unset.
  std::string_view second = rest.substr(0, rest.find('|'));
  if (!second.empty()) requests.second = std::string(second);
  return requests;
}

std::vector<std::string> CameraSetupTable::models() {
  std::vector<std::string> names;
  // The map keeps its keys sorted, so the names come out in byte order, not in the order the table
  // lists them.
  for (const auto& [name, entry] : table()) names.push_back(name);
  return names;
}

}  // namespace ui
