#pragma once
// Percent-encoding of URL parts and query values, shared by every driver that
// builds or reads URLs.
#include <string>
#include <string_view>

namespace platform {

// The value of one hexadecimal digit; -1 for any other character.
int hexValue(char c);

// Everything but the unreserved characters (letters, digits, "-", ".", "_",
// "~") as "%XX" with upper-case digits.
std::string percentEncode(std::string_view text);

// "%XX" sequences decoded; a "%" not followed by two hexadecimal digits stays.
std::string percentDecode(std::string_view text);

}  // namespace platform
