/*
 * Updates the program itself: the local version is read from the marker in the program file, the
 * new program is downloaded and verified into a fresh private temporary folder, and that copy is
 * started with an update command line naming the installed file. Update chains DownloadNewProgram
 * and StartUpdateCopy; StartUpdateCopy is static and can also replace the current process.
 */
#include "update/velmor_data_auto_updater.h"

#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/log_mgr.h"
#include "platform/program_version.h"

// The environment passed unchanged to the spawned copy.
extern char** environ;

namespace zeph {
namespace {

constexpr const char* kTag = "AutoUpdater";

std::filesystem::path RunningProgram() {
  std::error_code ec;
  // On error this read_symlink overload yields an empty path, which DownloadNewProgram then
  // refuses with kFileNotFound.
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::filesystem::path TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // Only an absolute TMPDIR is used; a relative or unset one falls back to /tmp.
  if (tmp && tmp[0] == '/') return tmp;
  return "/tmp";
}

}  // namespace

VelmorDataAutoUpdater::VelmorDataAutoUpdater(std::string baseUrl, AutoUpdaterOptions options,
                                             std::filesystem::path program, std::vector<std::string> leadingArgs)
    : CAutoUpdater(std::move(baseUrl), std::move(options)),
      program_(program.empty() ? RunningProgram() : std::move(program)),
      leadingArgs_(std::move(leadingArgs)) {}

Status VelmorDataAutoUpdater::QueryFileVersion(const std::filesystem::path& path, UpdateVersion& version) const {
  const std::string text = ReadProgramVersionFromFile(path.string());
  if (text.empty()) {
    std::error_code ec;
    // An empty version text is split into a file without the marker (kNoVersionMarker) and a
    // missing file (kFileNotFound).
    return std::filesystem::exists(path, ec) ? kNoVersionMarker : kFileNotFound;
  }
  return ParseUpdateVersion(text, version) ? kOk : kNoVersionMarker;
}

Status VelmorDataAutoUpdater::DownloadNewProgram(std::filesystem::path& copy, Event* cancel) {
  if (program_.empty() || program_.filename().empty()) return kFileNotFound;
  std::string folder = TempFolder() / "zeph-update-XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so the string is passed as writable storage and
  // afterwards names the created folder.
  if (!::mkdtemp(folder.data())) {
    const Status s = StatusFromErrno(errno);
    LogError(kTag, "DownloadBinary Failed: hr = 0x%08X", static_cast<unsigned>(s));
    return s;
  }
  const std::filesystem::path destination = std::filesystem::path(folder) / program_.filename();
  const Status status = DownloadVerified(destination, 0700, cancel);
  if (Failed(status)) {
    std::error_code ec;
    // The whole temporary folder is removed, so a failed or cancelled download leaves nothing
    // behind.
    std::filesystem::remove_all(folder, ec);
    return status;
  }
  copy = destination;
  return kOk;
}

Status VelmorDataAutoUpdater::StartUpdateCopy(const std::filesystem::path& copy,
                                              const std::filesystem::path& installed,
                                              const std::vector<std::string>& leadingArgs, bool replaceProcess) {
  std::vector<std::string> words;
  words.push_back(copy.string());
  words.insert(words.end(), leadingArgs.begin(), leadingArgs.end());
  words.emplace_back("update");
  words.push_back(installed.string());
  std::vector<char*> argv;
  // argv points into `words`, which must stay alive through the exec or spawn. For copy
  // /tmp/zeph-update-ab12Cd/zeph, leading args "--profile DIR" and installed /opt/z/zeph the line
  // is: copy --profile DIR update /opt/z/zeph.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  LogInfo(kTag, "Starting %s update %s", copy.c_str(), installed.c_str());
  if (replaceProcess) {
    ::execv(argv[0], argv.data());
    // execv comes back only on failure, with errno set.
    return StatusFromErrno(errno);
  }
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns its error number instead of setting errno; the child is not waited for.
  return err == 0 ? kOk : StatusFromErrno(err);
}

Status VelmorDataAutoUpdater::Update(Event* cancel) {
  std::filesystem::path copy;
  Status status = DownloadNewProgram(copy, cancel);
  if (Succeeded(status)) status = StartUpdateCopy(copy, program_, leadingArgs_, false);
  if (Failed(status))
    LogError(kTag, "Starting the update failed: hr = 0x%08X", static_cast<unsigned>(status));
  return status;
}

}  // namespace zeph
