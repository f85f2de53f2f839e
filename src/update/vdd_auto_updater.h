// VddAutoUpdater: the update of the network-diagnosis library.
//
// Description "/VelmorDiagnosis.xml", new library "/VelmorDiagnosis.dll"
// (signature "/VelmorDiagnosis.dll.sig"). The target is
// FOLDER/libVelmorDiagnosis.so (FOLDER: the data folder by default), its
// version the marker of velmor_diagnosis_api.h. Update installs the verified
// library and then its signature beside it (libVelmorDiagnosis.so.sig),
// each by an atomic rename. An installed library whose signature does not
// verify (damaged, or left half-updated) is replaced whatever its version.
//
// Threads: as CAutoUpdater.
#pragma once

#include <filesystem>
#include <string>

#include "update/auto_updater.h"

namespace zeph {

class VddAutoUpdater : public CAutoUpdater {
 public:
  static constexpr const char* kDescPath = "/VelmorDiagnosis.xml";
  static constexpr const char* kBinaryPath = "/VelmorDiagnosis.dll";

  // `folder`: where the library lives; empty for AppPaths::DataDir().
  VddAutoUpdater(std::string baseUrl, AutoUpdaterOptions options, std::filesystem::path folder = {});

  void GetTargetPath(std::filesystem::path& path) const override;
  void GetDescPath(std::string& path) const override { path = kDescPath; }
  void GetBinaryPath(std::string& path) const override { path = kBinaryPath; }
  Status Update(Event* cancel) override;

  const std::filesystem::path& folder() const { return folder_; }

 protected:
  Status QueryFileVersion(const std::filesystem::path& path, UpdateVersion& version) const override;
  bool TargetNeedsReplacing(const std::filesystem::path& path) const override;

 private:
  std::filesystem::path folder_;
};

// Reads the version that follows `marker` in the file (up to a line feed).
// kFileNotFound and file errors, kNoVersionMarker without a valid marker.
Status ReadVersionMarker(const std::filesystem::path& path, const char* marker, UpdateVersion& version);

}  // namespace zeph
