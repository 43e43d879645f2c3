#pragma once
// The error objects the recorder clients report to their delegates: a domain,
// a code, a description and (except for code 3) a recovery suggestion.
//
// Threads: a plain value.
#include <cstdint>
#include <optional>
#include <string>

namespace recorders {

struct RyxError {
  std::string domain = "NSCocoaErrorDomain";
  int32_t code = 0;
  std::string description;
  std::optional<std::string> recoverySuggestion;

  // The stream connection ended.
  static RyxError disconnected() { return {"NSCocoaErrorDomain", 0, "Disconnected", "Network loss."}; }
  // The recorder refused the stream request (a status other than 200).
  static RyxError unauthorized() {
    return {"NSCocoaErrorDomain", 0, "401 Unauthorized",
            "Input correct combination of Username and password."};
  }
  // The stream broke the frame format, or its reply head never ended.
  static RyxError unknown() { return {"NSCocoaErrorDomain", 3, "Unknown Error!", std::nullopt}; }
  // The socket refused at once to start connecting.
  static RyxError socket(std::string description) {
    return {"AsyncSocketErrorDomain", 1, std::move(description), std::nullopt};
  }
};

}  // namespace recorders
