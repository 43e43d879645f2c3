#pragma once
// An HTTP authentication challenge of a URL connection: the protection space,
// the proposed credential, the previous failure count, and the answer.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct Credential {
  enum class Persistence { None, ForSession, Permanent };
  std::string user;
  std::string password;  // never logged
  Persistence persistence = Persistence::ForSession;

  bool operator==(const Credential& other) const { return user == other.user && password == other.password; }
};

struct ProtectionSpace {
  std::string host;
  int port = 0;
  std::string protocol;  // "http" or "https"
  std::string realm;
  std::string authenticationMethod;  // "Basic", "Digest", ...

  bool operator==(const ProtectionSpace& other) const {
    return host == other.host && port == other.port && protocol == other.protocol && realm == other.realm &&
           authenticationMethod == other.authenticationMethod;
  }
};

// The connection's side of a challenge. Exactly one of the two answers counts;
// later answers are ignored.
class AuthenticationChallengeSender {
 public:
  virtual ~AuthenticationChallengeSender() = default;
  virtual void useCredential(const Credential& credential) = 0;
  virtual void continueWithoutCredential() = 0;
};

class AuthenticationChallenge {
 public:
  AuthenticationChallenge(ProtectionSpace space, std::optional<Credential> proposed, int previousFailureCount,
                          std::shared_ptr<AuthenticationChallengeSender> sender)
      : _space(std::move(space)),
        _proposed(std::move(proposed)),
        _previousFailureCount(previousFailureCount),
        _sender(std::move(sender)) {}

  const ProtectionSpace& protectionSpace() const { return _space; }
  const std::optional<Credential>& proposedCredential() const { return _proposed; }
  int previousFailureCount() const { return _previousFailureCount; }

  void useCredential(const Credential& credential) const {
    if (_sender) _sender->useCredential(credential);
  }
  void continueWithoutCredential() const {
    if (_sender) _sender->continueWithoutCredential();
  }

 private:
  ProtectionSpace _space;
  std::optional<Credential> _proposed;
  int _previousFailureCount;
  std::shared_ptr<AuthenticationChallengeSender> _sender;
};

}  // namespace platform
