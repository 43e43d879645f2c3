#pragma once
// Where and whether an instance listens for opened URLs: the socket's place,
// the rule for taking over a name, and the socket itself for as long as the
// instance owns it. The client protocol and the serving of clients are
// OpenedUrlServer's; a start's decision (hand over or listen) is
// OpenedUrlStart's.
//
// Place. The first instance for a data folder listens on a local socket named
// after that folder, in a private folder (platform/Folders.h):
// $XDG_RUNTIME_DIR, else the user's runtime folder (/run/user/UID, where an
// instance started with $XDG_RUNTIME_DIR listens), else a folder of ours in
// the temporary folder (made only then), else, when another user has taken
// that name or it is not private, a folder of ours in the user's cache folder.
// A later start looks in each of these for an instance of the same user.
//
// Take-over. A socket that takes a connection belongs to a live instance,
// however busy: it is never replaced. Only a name where nothing listens any
// more (the connection refused) is one left behind by an instance that ended,
// and a new instance replaces it. Judging a name and taking it happen under a
// lock on its folder, so two starts never both find it left behind and the
// second replace the first's socket.
//
// Ownership. An instance removes its socket's name when it ends only while
// the name is still its own socket (the same device and inode as it bound,
// the inode held open meanwhile so its number is never reused), under the same
// lock: a successor that took the name over after this instance stopped
// listening keeps it.
//
// Waits. The folder lock is waited for up to a bound (a start's own, or
// "OpenedUrlSocket.lock", 10 s, when the socket is removed); a lock not had in
// time leaves the name as it is.
//
// Threads: plain objects; each used on one thread at a time. The static
// functions may be called on any thread.
#include <QString>
#include <QStringList>
#include <functional>

#include <sys/types.h>
#include <sys/un.h>

#include "platform/Timing.h"

namespace ui {

class OpenedUrlSocket {
 public:
  enum class Bound {
    Listening,  // this socket listens at the name
    Live,       // a live instance listens there (or the name could not be judged in time)
    Failed,     // no socket can be made there
  };

  OpenedUrlSocket() = default;
  // Stops listening and removes the name while it is this socket's own.
  ~OpenedUrlSocket();
  OpenedUrlSocket(const OpenedUrlSocket&) = delete;
  OpenedUrlSocket& operator=(const OpenedUrlSocket&) = delete;

  // The socket paths for this user and data folder in the folders above that
  // exist and are private, where a running instance may listen; nothing is
  // made.
  static QStringList serverNames(const QString& dataFolder);
  // The path an instance for `dataFolder` listens at, its folder made where
  // needed; empty when there is none.
  static QString serverName(const QString& dataFolder);

  // Listens at the path `name` (non-blocking), taking over a name left
  // behind; waits for the folder's lock until `deadline` at most.
  Bound bind(const QString& name, platform::SteadyTime deadline);
  // The same, waiting for the lock "OpenedUrlSocket.lock" at most.
  Bound bind(const QString& name);
  // The listening descriptor (-1 when not listening) and its path.
  int descriptor() const { return _listener; }
  const QString& path() const { return _path; }

  // The address of the path `path`; false when it does not fit one.
  static bool address(const QString& path, sockaddr_un& address);
  // Whether the other end of the connected local socket `descriptor` runs as
  // this process's user (false when unknown): only such a peer may hand an
  // instance a URL, or be handed one (it may hold a password).
  static bool peerIsThisUser(int descriptor);

  // The user's runtime folder looked in besides $XDG_RUNTIME_DIR (tests point
  // it at a folder of their own); "/run/user/UID" by default.
  static void setUserRuntimeFolderForTesting(const QString& folder);
  // Called when a socket has stopped listening and is about to remove its
  // name (tests let a successor take the name over there); none by default.
  static void setBeforeRemovalForTesting(std::function<void()> hook);

 private:
  int _listener = -1;
  // The bound socket's inode, held open (O_PATH) while it is ours.
  int _own = -1;
  dev_t _device = 0;
  ino_t _inode = 0;
  QString _path;
};

}  // namespace ui
