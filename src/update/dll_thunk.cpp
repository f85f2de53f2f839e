/*
 * Owns at most one dlopen handle. LoadImage writes a library's bytes into a sealed anonymous
 * memory file and loads it through that file's /proc/self/fd path. Export looks up symbols in the
 * loaded library, and Free or the destructor closes it.
 */
#include "update/dll_thunk.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "core/log_mgr.h"

namespace zeph {
namespace {

constexpr const char* kTag = "DllThunk";

}  // namespace

DllThunk::~DllThunk() { Free(); }

void DllThunk::Free() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

Status DllThunk::LoadImage(std::string_view image, const std::string& name) {
  // The previous library is released first, so handle_ stays null on every failure path below.
  Free();
  const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    const Status s = StatusFromErrno(errno);
    LogError(kTag, "memfd_create for %s failed: hr = 0x%08X", name.c_str(), static_cast<unsigned>(s));
    return s;
  }
  Status status = kOk;
  for (std::size_t done = 0; done < image.size() && Succeeded(status);) {
    const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n < 0) {
      if (errno != EINTR) status = StatusFromErrno(errno);
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // The seals forbid resizing, writing and any further sealing, so the contents that dlopen maps
  // are exactly the bytes written above.
  if (Succeeded(status) &&
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    status = StatusFromErrno(errno);
  if (Succeeded(status)) {
    // The memory file has no name in the file system; its /proc/self/fd path lets dlopen open it
    // by path.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* why = ::dlerror();
      LogError(kTag, "Loading %s failed: %s", name.c_str(), why ? why : "unknown error");
      status = kFail;
    }
  }
  ::close(fd);
  return status;
}

// Returns null both when nothing is loaded and when dlsym does not find the symbol.
void* DllThunk::Export(const char* symbol) const { return handle_ ? ::dlsym(handle_, symbol) : nullptr; }

}  // namespace zeph
