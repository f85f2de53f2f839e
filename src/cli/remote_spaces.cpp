/*
 * Bridges the stored login session to the signed-in spaces object and resolves remote paths within
 * it. WithSpaces opens the session context and refuses upload-code sessions. Inside Run it builds
 * a fresh spaces object from the session for each attempt, so a retry after renewal uses the
 * renewed cookies. FindRemoteObject picks the space by the first name, then looks up either that
 * space's root folder or the named child of the parent folder.
 */
#include "cli/remote_spaces.h"

#include <cstdio>

#include "cli/cli_app.h"
#include "cli/remote_session_context.h"
#include "core/store_listing.h"

namespace zeph::cli {

std::unique_ptr<VelmorSignedInSpaces> OpenSpaces(const LoginSession& session,
                                                 const std::string& caFile) {
  VelmorSessionValues values;
  values.apiBase = session.serviceBase;
  values.fileBase = session.fileBase;
  values.authCookie = session.authCookie;
  values.sessionCookie = session.sessionCookie;
  values.options.caFile = caFile;
  VelmorAccountLogin login;
  login.rootId = session.rootId;
  login.backupRootId = session.secondRootId;
  login.subAccount = session.subAccount;
  login.accountClass = static_cast<std::int32_t>(session.accountClass);
  return std::make_unique<VelmorSignedInSpaces>(std::move(values), login);
}

int WithSpaces(CliApp& app, const char* command, const std::string& subject,
               const std::function<Status(VelmorSignedInSpaces&, std::string& subject)>& op) {
  RemoteSessionContext context(app, command);
  if (!context.Open()) return kExitFailed;
  if (context.session().uploadCode) {
    std::fprintf(stderr,
                 "zeph %s: an upload-code session can only upload into its folder; "
                 "sign in with an account to browse the spaces\n",
                 command);
    return kExitFailed;
  }
  std::string failedSubject = subject;
  // failedSubject is captured by reference so that `op` can change the subject printed on failure.
  Status s = context.Run([&](const LoginSession& session) {
    auto spaces = OpenSpaces(session, context.caFile());
    if (Failed(spaces->initStatus())) return spaces->initStatus();
    return op(*spaces, failedSubject);
  });
  if (s == kAlreadyReported) return kExitFailed;
  if (Failed(s)) return context.Fail(failedSubject, s);
  return kExitOk;
}

DataStore* SpaceOf(VelmorSignedInSpaces& spaces, const RemotePath& path) {
  return spaces.SpaceForPath(path.SpaceRootPath());
}

Status FindRemoteObject(VelmorSignedInSpaces& spaces, const RemotePath& path, DataStore** store,
                        std::unique_ptr<ObjectInfo>* object) {
  *store = SpaceOf(spaces, path);
  if (!*store) return kFileNotFound;
  // "/SPACE" has no parent, so the root folder itself is fetched as a container; `object` is set
  // even when that lookup fails.
  if (path.IsSpaceRoot()) {
    auto root = std::make_unique<ContainerInfo>();
    Status s = FindStoreFolder(**store, path.FolderPath(), root.get());
    *object = std::move(root);
    return s;
  }
  return FindStoreChild(**store, path.ParentPath(), path.Name(), object);
}

}  // namespace zeph::cli
