#pragma once
// A disk that takes no more bytes, for tests of what the program does when a
// file cannot be written: while a `FullDisk` lives, the process's file-size
// limit is 0, so every write to a file fails ("File too large") as it would on
// a full disk, for root too, and the signal such a write raises is ignored.
// Files may still be made, read, renamed and removed. The limit holds for every
// thread of the process: keep it only around the action under test.
//
// `fileBytes` reads a file whole, to check it stayed as it was.
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace testsupport {

class FullDisk {
 public:
  FullDisk() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &_previousAction);
    if (::getrlimit(RLIMIT_FSIZE, &_previous) != 0) return;
    rlimit none = _previous;
    none.rlim_cur = 0;
    _full = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
  }
  ~FullDisk() {
    if (_full) ::setrlimit(RLIMIT_FSIZE, &_previous);
    ::sigaction(SIGXFSZ, &_previousAction, nullptr);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  // Whether writes fail now.
  bool full() const { return _full; }

 private:
  rlimit _previous{};
  struct sigaction _previousAction {};
  bool _full = false;
};

// The bytes of the file at `path` (none when it cannot be read).
inline std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
