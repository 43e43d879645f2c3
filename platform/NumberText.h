#pragma once
// Numbers in texts from devices, read as the phone platform's text classes read
// them: white space skipped (blanks, tabs, line ends), an optional sign, then
// decimal digits up to the first other character; 0 without digits. Values
// beyond the type saturate at its limits.
#include <cstdint>
#include <string_view>

namespace platform {

int64_t integerValue(std::string_view text);
int32_t intValue(std::string_view text);

}  // namespace platform
