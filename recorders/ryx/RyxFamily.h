#pragma once
// The three families of the maker's RYX recorders. They speak one protocol and
// differ in their channel count and in the names of their classes (see
// ZorvelFamilies.h).
//
// Threads: plain values and functions, usable from any thread.
#include <string_view>

namespace recorders {

enum class RyxFamily { Axo, Bexo, Cirro };

// 9 channels on Axo, 16 on Bexo and Cirro.
constexpr int channelCountOf(RyxFamily family) {
  return family == RyxFamily::Axo ? 9 : 16;
}

constexpr std::string_view familyNameOf(RyxFamily family) {
  switch (family) {
    case RyxFamily::Axo:
      return "Axo";
    case RyxFamily::Bexo:
      return "Bexo";
    case RyxFamily::Cirro:
      return "Cirro";
  }
  return "Bexo";
}

}  // namespace recorders
