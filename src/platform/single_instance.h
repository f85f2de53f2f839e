// SingleInstance: makes sure one client runs per user and lets a second start
// wake the first.
//
// The instance is a Unix-domain stream socket named after the instance name
// ("VelmorDataSMB.Running") in AppPaths::RuntimeDir() (a folder only this
// user can enter; created 0700 when missing), plus a lock file beside it
// ("<name>.lock") on which the primary holds an flock for its lifetime.
//
// - Acquire() takes the lock without waiting. With it, this process is the
//   primary: it replaces whatever socket file is left at the path (a crashed
//   primary's socket, whose lock the kernel released), listens, and starts a
//   watcher thread. Without it, another process is the primary: Acquire()
//   connects (retrying for up to 5 s while that primary is still starting),
//   checks that the peer runs as this user (SO_PEERCRED), sends "activate"
//   and returns kSecondary; the caller then exits.
// - The watcher accepts connections, ignores peers of another user and any
//   message other than "activate", and calls `on_activate` for each
//   "activate" - on the watcher thread; the callback should only post work to
//   the owner's thread (exceptions from it are caught and dropped).
// - Stop() wakes the watcher through a stop event, joins it, removes the
//   socket file (when it is still the one this process made) and releases the
//   lock. The destructor calls Stop().
//
// Threads: Acquire() and Stop() belong to the owner's thread; Stop() must not
// be called from `on_activate` (it joins the watcher).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/status.h"

namespace zeph {

class SingleInstance {
 public:
  static constexpr const char* kDefaultName = "VelmorDataSMB.Running";

  enum class Role {
    kPrimary,    // this process runs; on_activate fires for later starts
    kSecondary,  // another process runs and was told to show itself
    kFailed,     // neither could be established; see status()
  };

  SingleInstance(std::string name, std::function<void()> on_activate);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Call once. The socket path is fixed at this call (AppPaths::RuntimeDir()).
  Role Acquire();
  // The failure of the last Acquire(), kOk after success.
  Status status() const { return status_; }
  void Stop();

  std::filesystem::path socket_path() const { return socket_path_; }

 private:
  Role BecomePrimary();
  Role SignalPrimary();
  void WatchLoop();
  void HandleConnection(int fd);

  const std::string name_;
  const std::function<void()> on_activate_;
  std::filesystem::path socket_path_;
  Status status_ = kOk;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd: the watcher's stop event
  unsigned long socket_ino_ = 0, socket_dev_ = 0;  // of the socket file we made
  std::thread watcher_;
};

}  // namespace zeph
