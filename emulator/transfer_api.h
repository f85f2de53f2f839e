// Block transfer endpoints: file/preupload and accesscode/preupload (create a pending
// upload, answer "ID|0|FILE_BASE" with the TOKEN cookie), file/predownloadnoredirect
// (a download token and the file host), file/downloadblock, file/uploadblock,
// file/md5sum, file/uploadover and accesscode/uploadover (commit: the text "1").
// A pending upload is invisible until committed; its received byte ranges are kept
// in the database, so it can be resumed after a restart of the emulator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "access.h"

namespace zeph::emulator {

class Router;
void register_transfer_routes(Router& router);

// The file that the token opens for this session: a pending upload made by the
// session (write) or a committed file with a download token of the session's user
// (read). Nothing when the token does not fit.
std::optional<FileInfo> file_for_token(Services& svc, const Session& s, std::int64_t file_id,
                                       const std::string& token, bool write);
// Records that [start, stop) of a pending upload has arrived.
void record_range(Db& db, std::int64_t file_id, std::uint64_t start, std::uint64_t stop);

}  // namespace zeph::emulator
