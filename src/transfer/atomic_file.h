// AtomicFile: whole-file writes that a reader or a crash sees either entirely old or
// entirely new, and bounded whole-file reads, for the small state files of the transfer
// engine (task-store records, sync.cfg).
//
// Writing: the bytes go to a temporary file in the same folder (named "." + the file name
// + ".tmp-" + 6 random characters, mode 0600), are flushed to the device (fsync), and the
// temporary file is renamed onto the target. On any failure the temporary file is removed
// and the target keeps its old content.
//
// Threads: no shared state; concurrent writes of the same target each complete whole and
// the last rename wins (callers that need an order serialise their writes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/status.h"

namespace zeph {

// The step at which a write failed.
enum class AtomicWriteStep { kNone, kCreate, kWrite, kRename };

struct AtomicWriteResult {
  Status status = kOk;
  AtomicWriteStep failedStep = AtomicWriteStep::kNone;
  int error = 0;  // errno of the failing call
};

AtomicWriteResult WriteFileAtomically(const std::filesystem::path& path, const void* data,
                                      std::size_t size);

// True for the names of temporary files that WriteFileAtomically leaves behind when the
// process dies between creating and renaming them.
bool IsAtomicWriteLeftover(const std::string& fileName);

// Reads the whole regular file at `path` (a symbolic link is not followed). Fails with
// kInvalidArg when the file is larger than `maxSize` bytes, so that a damaged or hostile
// file cannot make the reader allocate without bound.
Status ReadWholeFile(const std::filesystem::path& path, std::size_t maxSize,
                     std::vector<std::uint8_t>* out);

}  // namespace zeph
