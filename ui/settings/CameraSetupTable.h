#pragma once
// The camera stream set-up table: for each supported camera model, up to two of
// the camera's own stream-setting requests (a path with its query, joined by
// "|") that set one stream profile to a small picture, a low frame rate and a
// moderate bit rate; and the reboot list, the models whose stream setting may
// restart the camera. Keys are the model names of the camera catalogue
// (cameras/ipcam/CameraModels), so the whole program names a model one way.
//
// Threads: constant data, safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class CameraSetupTable {
 public:
  // The set-up entry of `upperCaseModel` (exact match): the empty text for a
  // model that needs no set-up, none for a model that is not supported.
  static std::optional<std::string> fnGetDefaultSettingCommand(std::string_view upperCaseModel);
  // Whether setting the streams of `model` (exact match, as the probe reported
  // it) may restart the camera.
  static bool fnCheckNeedRebootDevice(std::string_view model);

  // The requests of an entry: the first part, and the second when present and
  // not empty; anything after the second part is never sent.
  struct Requests {
    std::string first;
    std::optional<std::string> second;
  };
  static Requests split(std::string_view entry);

  // Every model of the table, for tests.
  static std::vector<std::string> models();
};

}  // namespace ui
