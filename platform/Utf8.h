#pragma once
// UTF-8 checks for texts that come from files and devices. Strict: no overlong
// forms, no surrogates, nothing above U+10FFFF. Safe from any thread.
#include <string>
#include <string_view>

namespace platform {

bool isValidUtf8(std::string_view text);
// `text` with every byte that does not belong to a valid sequence, and every zero
// byte, replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

}  // namespace platform
