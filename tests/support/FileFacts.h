#pragma once
// What a test finds under a name in the file system (its kind, owner and
// mode, the name itself and not what a link points to), and a folder made with
// a given mode: for tests of which folders the program takes, refuses or
// leaves untouched.
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace testsupport {

struct FileFacts {
  mode_t type = 0;  // 0 when nothing is there
  uid_t owner = 0;
  mode_t mode = 0;
  bool operator==(const FileFacts&) const = default;
};

inline FileFacts factsOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {mode_t(info.st_mode & S_IFMT), info.st_uid, mode_t(info.st_mode & 07777)};
}

inline std::ostream& operator<<(std::ostream& out, const FileFacts& facts) {
  return out << "type " << std::oct << facts.type << " owner " << std::dec << facts.owner << " mode "
             << std::oct << facts.mode << std::dec;
}

// A folder at `path` with exactly `mode`, whatever the process's umask.
inline bool makeFolder(const std::string& path, mode_t mode) {
  return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), mode) == 0;
}

}  // namespace testsupport
