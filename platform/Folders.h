#pragma once
// The application's folders. The data folder (connection archive, credential
// store) is a private folder (below), made on first use with mode 0700, so
// only its owner can enter it. Tests point it at a temporary folder with
// `setApplicationDataFolderForTesting`. Safe from any thread.
//
// A private folder is a folder of this user's alone: a folder itself, not a
// link to one (the folders above it may be links), owned by this user, and
// that nobody else may write. Anything else found under its name (another
// user's folder, a link, a folder others may write and so may have placed
// things in, a file) is refused and left as it is, as ssh-agent and systemd
// do: another user may have made it first, under the expected name.
#include <string>

namespace platform {

// The documents / application data folder (private); empty when it cannot be
// made or what is there is not a private folder (logged).
std::string applicationDataFolder();
// The photo album (the user's pictures folder), made on first use.
std::string picturesFolder();

// Whether `path` is a private folder as it stands; nothing is made or
// changed. When not, `problem` (if given) says why.
bool isPrivateFolder(const std::string& path, std::string* problem = nullptr);
// Makes `path` and each missing folder above it with mode 0700 (never open to
// others for a moment), or takes the private folder that is there and closes
// it to others (mode 0700). False, with `problem` (if given), when what is
// there is not a private folder or nothing can be made.
bool makePrivateFolder(const std::string& path, std::string* problem = nullptr);

void setApplicationDataFolderForTesting(const std::string& folder);
void setPicturesFolderForTesting(const std::string& folder);

}  // namespace platform
