#include "platform/status.h"

#include <cerrno>

namespace zeph {

Status StatusFromErrno(int err) {
  switch (err) {
    case 0: return kOk;
    case ENOENT: return StatusFromWin32(2);      // file not found
    case ENOTDIR: return StatusFromWin32(3);     // path not found
    case EMFILE:
    case ENFILE: return StatusFromWin32(4);      // too many open files
    case EACCES:
    case EPERM:
    case EROFS: return StatusFromWin32(5);       // access denied
    case ENOMEM: return StatusFromWin32(14);     // out of memory
    case EBUSY:
    case ETXTBSY: return StatusFromWin32(32);    // sharing violation
    case ENOSPC: return StatusFromWin32(112);    // disk full
    case EEXIST: return StatusFromWin32(80);     // file exists
    case EINVAL: return StatusFromWin32(87);     // invalid parameter
    case ENAMETOOLONG: return StatusFromWin32(206);
    case ENOTEMPTY: return StatusFromWin32(145); // directory not empty
    case EISDIR: return StatusFromWin32(5);
    case EIO: return StatusFromWin32(1117);      // I/O device error
    default: return StatusFromWin32(static_cast<std::uint32_t>(0x4000 + err));
  }
}

}  // namespace zeph
