/*
 * Updates the network-diagnosis library in its folder: local versions come from a marker text
 * inside the file, a library whose signature does not verify is reported as needing replacement,
 * and Update downloads the library together with its detached signature.
 */
#include "update/vdd_auto_updater.h"

#include <cstring>

#include "core/log_mgr.h"
#include "platform/app_paths.h"
#include "update/update_signature.h"
#include "update/velmor_data_auto_updater.h"
#include "update/velmor_diagnosis_dll_thunk.h"

namespace zeph {

Status ReadVersionMarker(const std::filesystem::path& path, const char* marker, UpdateVersion& version) {
  std::string data;
  Status status = ReadWholeFile(path, data);
  if (Failed(status)) return status;
  const std::size_t markerLength = std::strlen(marker);
  // Every occurrence of the marker is tried, the search restarting one byte after the last hit, so
  // an earlier copy without a valid version does not hide a later good one.
  for (std::size_t pos = data.find(marker); pos != std::string::npos; pos = data.find(marker, pos + 1)) {
    const std::size_t start = pos + markerLength;
    const std::size_t end = data.find('\n', start);
    if (end != std::string::npos && end - start <= 32 &&
        ParseUpdateVersion(std::string_view(data).substr(start, end - start), version))
      return kOk;
  }
  return kNoVersionMarker;
}

VddAutoUpdater::VddAutoUpdater(std::string baseUrl, AutoUpdaterOptions options, std::filesystem::path folder)
    : CAutoUpdater(std::move(baseUrl), std::move(options)),
      folder_(folder.empty() ? AppPaths::DataDir() : std::move(folder)) {}

void VddAutoUpdater::GetTargetPath(std::filesystem::path& path) const {
  path = folder_ / VelmorDiagnosisDllThunk::kLibraryFileName;
}

Status VddAutoUpdater::QueryFileVersion(const std::filesystem::path& path, UpdateVersion& version) const {
  return ReadVersionMarker(path, VDD_VERSION_MARKER, version);
}

bool VddAutoUpdater::TargetNeedsReplacing(const std::filesystem::path&) const {
  // The path argument is ignored: the check concerns folder_ and the key from publicKey().
  if (Succeeded(VelmorDiagnosisDllThunk::VerifyInstalled(folder_, publicKey()))) return false;
  LogWarn("AutoUpdater", "The installed diagnosis library does not verify; replacing it");
  return true;
}

Status VddAutoUpdater::Update(Event* cancel) {
  // The folder is created with mode 0700 before DownloadVerified is given the target with mode
  // 0644 and the .sig path beside it.
  Status status = MakeDirectories(folder_, 0700);
  if (Failed(status)) {
    LogError("AutoUpdater", "DownloadBinary Failed: hr = 0x%08X", static_cast<unsigned>(status));
    return status;
  }
  std::filesystem::path target;
  GetTargetPath(target);
  std::filesystem::path signature = target;
  signature += kSignatureSuffix;
  return DownloadVerified(target, 0644, cancel, &signature);
}

}  // namespace zeph
