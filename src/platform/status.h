// Status codes: 32-bit values in the Windows result-code form.
// 0 is success, a negative value is failure. Every engine operation returns
// one of these; none is ever thrown.
#pragma once

#include <cstdint>

namespace zeph {

using Status = std::int32_t;

constexpr Status kOk = 0;
constexpr Status kFalse = 1;  // success, "nothing done"

// Generic failures.
constexpr Status kNotImplemented = static_cast<Status>(0x80004001u);
constexpr Status kUnexpected = static_cast<Status>(0x8000FFFFu);
constexpr Status kFail = static_cast<Status>(0x80004005u);
constexpr Status kAborted = static_cast<Status>(0x80004004u);
constexpr Status kOutOfMemory = static_cast<Status>(0x8007000Eu);
constexpr Status kInvalidArg = static_cast<Status>(0x80070057u);
constexpr Status kFileNotFound = static_cast<Status>(0x80070002u);
constexpr Status kAccessDenied = static_cast<Status>(0x80070005u);
constexpr Status kFileExists = static_cast<Status>(0x80070050u);
constexpr Status kInvalidName = static_cast<Status>(0x8007007Bu);

inline constexpr bool Succeeded(Status s) { return s >= 0; }
inline constexpr bool Failed(Status s) { return s < 0; }

// A Win32-style error number e becomes 0x80070000 | (e & 0xFFFF).
inline constexpr Status StatusFromWin32(std::uint32_t e) {
  return e == 0 ? kOk : static_cast<Status>(0x80070000u | (e & 0xFFFFu));
}

// Maps a POSIX errno to the matching Win32-form status, so that callers see the
// same codes on every platform (ENOENT -> 0x80070002, EACCES -> 0x80070005, ...).
Status StatusFromErrno(int err);

}  // namespace zeph
