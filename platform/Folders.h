#pragma once
// The application's folders, and the two rules by which the program takes a
// folder for what only its user may see. Tests point the data folder at a
// temporary folder with `setApplicationDataFolderForTesting`. Safe from any
// thread.
//
// The user's own folder (the data folder: connection archive, credential
// store): the data folder is the user's when it is a folder, or a link the user
// owns to a folder the user owns, and nobody but the user and the system could
// have made or swapped any name on the way to it; a folder of the user's own
// that the group or others may write is closed to mode 0700 and used, and a
// missing one is made with mode 0700. Refused, and left as it is: another
// user's folder or link, a link to nothing, anything that is not a folder, and
// a name inside a folder others may write (a folder another user owns, or one
// writable by all or by a group with members besides the user; a sticky
// folder such as /tmp guards names its members own). A group of the user's
// alone (the user private groups of Debian and Ubuntu, with their umask 002)
// is the user's.
//
// A private folder (the folder of the opened-link socket, in the shared
// temporary folder): a folder itself, not a link to one (the folders above it
// may be links), owned by this user, and that nobody else may write. Anything
// else found under its name (another user's folder, a link, a folder others
// may write and so may have placed things in, a file) is refused and left as
// it is, as ssh-agent and systemd do: in a folder all share, another user may
// have made it first, under the expected name.
#include <string>

namespace platform {

// Why a folder was refused as the user's own.
struct FolderRefusal {
  enum class Reason {
    None,
    NotNamed,          // no folder is named
    NotAFolder,        // `path` is a file or another thing that is no folder
    OtherUsersFolder,  // `path` is a folder of another user's
    OtherUsersLink,    // `path` is a link another user owns
    LinkToNothing,     // `path` is a link to a folder that is not there
    OpenToOthers,      // `path`, a folder on the way, may be written by other users
    CannotMake,        // `path` cannot be made, read or closed: `detail` says why
  };
  Reason reason = Reason::None;
  std::string path;    // the name refused: the folder itself or one on the way to it
  std::string detail;  // the system's words (CannotMake)

  bool refused() const { return reason != Reason::None; }
  // One sentence for the log.
  std::string text() const;
};

// The data folder as it is named (the test's own or the system's place for
// application data), not yet judged.
std::string applicationDataFolderName();
// The data folder, made or taken as the user's own folder; empty when it is
// refused or cannot be made (logged, and said in `refusal` when given).
std::string applicationDataFolder(FolderRefusal* refusal = nullptr);
// The photo album (the user's pictures folder), made on first use.
std::string picturesFolder();

// Makes `path` the user's own folder (the rule above): follows it name by name,
// makes what is missing with mode 0700 and closes the folder to others (mode
// 0700). A link at `path` stays a link. False, with `refusal` (if given), when
// refused; then nothing is made or changed.
bool makeOwnFolder(const std::string& path, FolderRefusal* refusal = nullptr);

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
