// The signed-in spaces for one zeph command: opening them from the stored
// session, running an operation with them (renewing the session once when the
// service has ended it), and finding a folder or file by its remote path.
//
// Threads: the command's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/remote_path.h"
#include "core/data_store.h"
#include "platform/status.h"
#include "security/login_session.h"
#include "service/remote/velmor_signed_in_spaces.h"

namespace zeph::cli {

class CliApp;

// An operation that has already told the user why it failed: WithSpaces prints
// nothing more for it and returns exit code 1.
constexpr Status kAlreadyReported = static_cast<Status>(0xA0E70001u);

// The spaces of `session`, opened for one attempt of an operation.
std::unique_ptr<VelmorSignedInSpaces> OpenSpaces(const LoginSession& session,
                                                 const std::string& caFile);

// Runs `op` with the signed-in spaces, renewing the session once when needed.
// Returns the exit code; a failure is printed with the subject `op` left in
// `subject` (which starts as `subject`). Upload-code sessions are refused.
int WithSpaces(CliApp& app, const char* command, const std::string& subject,
               const std::function<Status(VelmorSignedInSpaces&, std::string& subject)>& op);

// The space `path` lies in; null when there is none of that name.
DataStore* SpaceOf(VelmorSignedInSpaces& spaces, const RemotePath& path);

// Finds the folder or file at `path` (not "/"): its record in `object`.
Status FindRemoteObject(VelmorSignedInSpaces& spaces, const RemotePath& path, DataStore** store,
                        std::unique_ptr<ObjectInfo>* object);

}  // namespace zeph::cli
