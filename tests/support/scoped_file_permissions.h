// ScopedFilePermissions: makes a test that runs as root see file permissions
// the way an ordinary user does, so that read-only folders and files really
// refuse writes.
//
// It lowers CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH in the calling thread's
// effective capability set for its lifetime and raises them again at the end.
// Capabilities are per thread: threads started inside the scope inherit the
// lowered set, threads started before it keep theirs (give the code under test
// a thread pool made inside the scope). When the process is not root, or the
// capabilities cannot be changed, `active()` is false and nothing changes;
// tests that need it then rely on the ordinary user's permissions.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zeph::test {

class ScopedFilePermissions {
 public:
  ScopedFilePermissions() {
    if (::geteuid() != 0) return;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~ScopedFilePermissions() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  ScopedFilePermissions(const ScopedFilePermissions&) = delete;
  ScopedFilePermissions& operator=(const ScopedFilePermissions&) = delete;

  // True when the permissions are now enforced for a root process; also true
  // in spirit for a non-root process, see `Enforced()`.
  bool active() const { return active_; }
  // True when file permissions apply to this thread (not root, or lowered).
  bool Enforced() const { return active_ || ::geteuid() != 0; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

}  // namespace zeph::test
