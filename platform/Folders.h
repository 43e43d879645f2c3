#pragma once
// The application's folders. The data folder (connection archive, credential
// store) is made on first use with mode 0700, so only its owner can enter it.
// Tests point it at a temporary folder with `setApplicationDataFolderForTesting`.
// Safe from any thread.
#include <string>

namespace platform {

// The documents / application data folder; empty when it cannot be made.
std::string applicationDataFolder();
// The photo album (the user's pictures folder), made on first use.
std::string picturesFolder();

void setApplicationDataFolderForTesting(const std::string& folder);
void setPicturesFolderForTesting(const std::string& folder);

}  // namespace platform
