#pragma once
// A second local user for tests of what another user may or may not do (a
// file its owner alone can read, a socket another user listens on). Running as
// root, the test forks a child that drops to the user "nobody" and runs a body
// there; elsewhere there is no second user to become and the test skips.
//
// The child runs only the body and leaves with `_exit`: no thread is started
// there and nothing of the parent is torn down.
#include <functional>
#include <optional>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

struct OtherUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The second user, or none with `whyNot` filled.
inline std::optional<OtherUser> otherUser(std::string* whyNot = nullptr) {
  if (::geteuid() != 0) {
    if (whyNot) *whyNot = "the tests do not run as root, so they cannot act as a second user";
    return std::nullopt;
  }
  const passwd* entry = ::getpwnam("nobody");
  if (!entry || entry->pw_uid == 0) {
    if (whyNot) *whyNot = "this machine has no unprivileged user \"nobody\"";
    return std::nullopt;
  }
  return OtherUser{entry->pw_uid, entry->pw_gid};
}

// Runs `body` in a child process as `user`; its answer is the child's exit
// status (0 to 125), or -1 when the child could not become the user or died.
inline int runAs(const OtherUser& user, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(126);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 126) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testsupport
