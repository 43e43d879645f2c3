/*
 * Judges from the environment whether a session bus is configured, and turns off autolaunch when
 * none is.
 */
#include "ui/kit/SessionBus.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace ui {
namespace {

const char* const kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
const char* const kDisabled = "disabled:";

}  // namespace

bool sessionBusConfigured() {
  const char* address = std::getenv(kAddressVariable);
  // A set address counts unless it is the disabled marker, so this still answers false after
  // refuseSessionBusAutolaunch.
  if (address && *address) return std::string(address) != kDisabled;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && *runtime && std::filesystem::is_socket(std::string(runtime) + "/bus", error);
}

void refuseSessionBusAutolaunch() {
  if (!sessionBusConfigured()) setenv(kAddressVariable, kDisabled, 1);
}

}  // namespace ui
