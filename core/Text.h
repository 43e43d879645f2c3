#pragma once
// Texts of the model: a text may be absent ("none"), which is not the same as
// empty. Where an absent text is formatted into another text that a stored file
// or a peer sees, it is written "(null)", as the original platform's formatter did.
#include <optional>
#include <string>

namespace core {

using OptString = std::optional<std::string>;

inline std::string orNull(const OptString& text) { return text ? *text : std::string("(null)"); }

}  // namespace core
