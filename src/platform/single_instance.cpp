/*
 * Lets one process per name act as primary and lets later starts wake it. Acquire() validates the
 * name, then takes a non-blocking exclusive flock on "<name>.lock" in the runtime folder. The
 * holder goes through BecomePrimary(): it binds a listening Unix socket and starts WatchLoop() on
 * its own thread, which hands each connection to HandleConnection(). A process that finds the lock
 * held goes through SignalPrimary() and sends "activate" instead. The watcher shares listen_fd_
 * and stop_fd_ with the owner's thread, and Stop() writes stop_fd_ before joining, closing
 * anything.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/app_paths.h"

namespace zeph {
namespace {

constexpr char kActivate[] = "activate";
// Bounds the retries of SignalPrimary(); with a 50 ms pause between attempts, that is at most
// about 100 connect attempts.
constexpr auto kConnectPatience = std::chrono::seconds(5);
// Applies to each wait for data in HandleConnection(), so a peer that connects and then stays
// silent holds the watcher for about a second per wait.
constexpr int kReadTimeoutMs = 1000;

// The path and its terminating NUL must fit in sun_path. With Linux's 108-byte sun_path, a
// 107-byte path fits and a 108-byte path is refused.
bool FillAddress(const std::filesystem::path& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, s.c_str(), s.size() + 1);
  return true;
}

// SO_PEERCRED reports the credentials the peer had when the connection was made. If the query
// fails, the peer is treated as another user.
bool PeerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

// Resets the descriptor to -1, so the fail lambda, Stop() and the destructor can all call it
// without closing the same number twice.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

SingleInstance::SingleInstance(std::string name, std::function<void()> on_activate)
    : name_(std::move(name)), on_activate_(std::move(on_activate)) {}

SingleInstance::~SingleInstance() { Stop(); }

SingleInstance::Role SingleInstance::Acquire() {
  const std::filesystem::path dir = AppPaths::RuntimeDir();
  socket_path_ = dir / name_;
  sockaddr_un probe;
  // An empty name or one with '/' would not name a file directly inside the runtime folder.
  if (name_.empty() || name_.find('/') != std::string::npos) {
    status_ = kInvalidName;
    return Role::kFailed;
  }
  // This is checked before the folder is created, so a path that is too long fails without
  // touching the file system.
  if (!FillAddress(socket_path_, &probe)) {
    status_ = StatusFromErrno(ENAMETOOLONG);
    return Role::kFailed;
  }
  status_ = EnsurePrivateDirectory(dir);
  if (Failed(status_)) return Role::kFailed;

  const std::filesystem::path lock_path = dir / (name_ + ".lock");
  // The lock file is never removed; Stop() only closes it. The flock belongs to this open
  // descriptor, so a crashed primary's lock is released with it. O_NOFOLLOW refuses a symbolic
  // link at this path.
  lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) {
    status_ = StatusFromErrno(errno);
    return Role::kFailed;
  }
  int rc;
  // LOCK_NB makes a held lock fail with EWOULDBLOCK; only EINTR is retried.
  while ((rc = flock(lock_fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return BecomePrimary();
  const int err = errno;
  // A secondary keeps no descriptor open, so Stop() has nothing to release for it.
  CloseFd(lock_fd_);
  if (err != EWOULDBLOCK) {
    status_ = StatusFromErrno(err);
    return Role::kFailed;
  }
  return SignalPrimary();
}

SingleInstance::Role SingleInstance::BecomePrimary() {
  auto fail = [this](int err) {
    status_ = StatusFromErrno(err);
    CloseFd(listen_fd_);
    CloseFd(stop_fd_);
    CloseFd(lock_fd_);
    return Role::kFailed;
  };
  // Whatever is at the path belongs to a primary that is gone (we hold the lock).
  struct stat st {};
  // lstat does not follow a symbolic link. Anything at the path that is not a socket is left in
  // place and reported as kFileExists; only the lock is open at that point.
  if (lstat(socket_path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      CloseFd(lock_fd_);
      status_ = kFileExists;
      return Role::kFailed;
    }
    if (unlink(socket_path_.c_str()) != 0) return fail(errno);
  }
  sockaddr_un addr;
  FillAddress(socket_path_, &addr);
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail(errno);
  // bind fails with EADDRINUSE while a file exists at the path, which is why a stale socket is
  // unlinked first.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(errno);
  if (chmod(socket_path_.c_str(), 0600) != 0) return fail(errno);
  // The inode and device let Stop() recognise this socket file later and remove only that one.
  if (lstat(socket_path_.c_str(), &st) != 0) return fail(errno);
  socket_ino_ = st.st_ino;
  socket_dev_ = st.st_dev;
  if (listen(listen_fd_, 8) != 0) return fail(errno);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) return fail(errno);
  // The thread starts only after both descriptors it polls exist, and it runs until Stop() signals
  // stop_fd_.
  watcher_ = std::thread([this] { WatchLoop(); });
  status_ = kOk;
  return Role::kPrimary;
}

SingleInstance::Role SingleInstance::SignalPrimary() {
  sockaddr_un addr;
  FillAddress(socket_path_, &addr);
  // The deadline uses the steady clock, so wall-clock changes neither shorten nor lengthen the
  // patience.
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  int err = 0;
  for (;;) {
    // A fresh socket is made for each attempt, because a socket whose connect failed is not
    // reused.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      status_ = StatusFromErrno(errno);
      return Role::kFailed;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // A listener run by another user ends the attempt at once with kAccessDenied; there is no
      // retry.
      if (!PeerIsThisUser(fd)) {
        close(fd);
        status_ = kAccessDenied;
        return Role::kFailed;
      }
      const std::string msg = std::string(kActivate) + "\n";
      // MSG_NOSIGNAL turns a peer that has already closed into EPIPE instead of a SIGPIPE for this
      // process. errno is saved before close(), which could change it.
      const ssize_t n = send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
      err = errno;
      close(fd);
      if (n == static_cast<ssize_t>(msg.size())) {
        status_ = kOk;
        return Role::kSecondary;
      }
    } else {
      err = errno;
      close(fd);
    }
    // The primary holds the lock but may not listen yet: try again shortly.
    if (std::chrono::steady_clock::now() >= deadline) break;
    poll(nullptr, 0, 50);
  }
  // If no errno was recorded, the failure is reported as connection refused.
  status_ = StatusFromErrno(err ? err : ECONNREFUSED);
  return Role::kFailed;
}

void SingleInstance::WatchLoop() {
  for (;;) {
    // Rebuilt on every pass because poll() writes the revents fields.
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop event is checked first, so a pending connection cannot delay shutdown.
    if (fds[1].revents != 0) return;  // stop event
    if (fds[0].revents & POLLIN) {
      // A failed accept, for example when the peer has already gone, just returns to polling.
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        HandleConnection(fd);
        close(fd);
      }
    } else if (fds[0].revents != 0) {
      return;  // the listening socket broke
    }
  }
}

void SingleInstance::HandleConnection(int fd) {
  if (!PeerIsThisUser(fd)) return;
  std::string msg;
  char buf[64];
  // Reads until a newline arrives or at least 64 bytes have been gathered. "activate\n" usually
  // comes in one 9-byte recv. A 70-byte line without a newline stops the loop and does not match.
  while (msg.size() < sizeof buf && msg.find('\n') == std::string::npos) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // A timeout, a poll error or the stop event drops the connection without calling the callback.
    if (poll(p, 2, kReadTimeoutMs) <= 0 || p[1].revents != 0) return;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream stops reading, so "activate" sent without a newline before closing still
    // matches.
    if (n <= 0) break;
    msg.append(buf, static_cast<std::size_t>(n));
  }
  // Only the text before the first newline counts, so "activate\nextra" is accepted.
  if (auto nl = msg.find('\n'); nl != std::string::npos) msg.resize(nl);
  if (msg != kActivate || !on_activate_) return;
  try {
    on_activate_();
  } catch (...) {
    // The owner's failure must not end the watcher.
  }
}

// Can be called more than once: after the first call the thread is no longer joinable and every
// descriptor is -1.
void SingleInstance::Stop() {
  if (watcher_.joinable()) {
    const std::uint64_t one = 1;
    ssize_t n;
    do {
      // Writing 1 to the eventfd makes it readable. That wakes both the poll in WatchLoop() and a
      // poll inside HandleConnection().
      n = write(stop_fd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    watcher_.join();
  }
  if (listen_fd_ >= 0) {
    // Remove the socket file only when it is still ours (we hold the lock, so
    // nobody else could have replaced it, but a user might have).
    struct stat st {};
    if (lstat(socket_path_.c_str(), &st) == 0 && st.st_ino == socket_ino_ &&
        st.st_dev == socket_dev_)
      unlink(socket_path_.c_str());
  }
  CloseFd(listen_fd_);
  CloseFd(stop_fd_);
  CloseFd(lock_fd_);  // last: a new primary may start now
}

}  // namespace zeph
