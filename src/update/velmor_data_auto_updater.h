// VelmorDataAutoUpdater: the program's own update.
//
// Description "/ZEPH400.xml", new program "/ZEPH400.exe" (signature
// "/ZEPH400.exe.sig"). The local version is the marker compiled into the
// program file (program_version.h).
//
// Update downloads the verified new program into a new private folder
// (mode 0700) under the temporary folder, keeping the installed program's
// file name, and starts that copy, without a shell, as
//     COPY [LEADING ARGS...] update INSTALLED
// The copy's update mode then puts itself in place of INSTALLED
// (RunUpdateMode in core/start_up.h) and starts it. After Update returns kOk
// the caller must end so that the copy can replace the file.
//
// Threads: as CAutoUpdater.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "update/auto_updater.h"

namespace zeph {

class VelmorDataAutoUpdater : public CAutoUpdater {
 public:
  static constexpr const char* kDescPath = "/ZEPH400.xml";
  static constexpr const char* kBinaryPath = "/ZEPH400.exe";

  // `program`: the installed program file; empty for the running executable.
  // `leadingArgs` go before "update" on the copy's command line (for example
  // "--profile DIR").
  VelmorDataAutoUpdater(std::string baseUrl, AutoUpdaterOptions options, std::filesystem::path program = {},
                        std::vector<std::string> leadingArgs = {});

  void GetTargetPath(std::filesystem::path& path) const override { path = program_; }
  void GetDescPath(std::string& path) const override { path = kDescPath; }
  void GetBinaryPath(std::string& path) const override { path = kBinaryPath; }

  // DownloadNewProgram, then StartUpdateCopy as a new process.
  Status Update(Event* cancel) override;

  // Downloads and verifies the new program; `copy` is its path in a new
  // private temporary folder. Nothing is left behind on failure.
  Status DownloadNewProgram(std::filesystem::path& copy, Event* cancel);

  // Starts `copy` with `leadingArgs`, "update" and `installed` (no shell).
  // With `replaceProcess` this process becomes the copy (returns only on
  // failure); otherwise the copy runs as a new process and kOk is returned.
  static Status StartUpdateCopy(const std::filesystem::path& copy, const std::filesystem::path& installed,
                                const std::vector<std::string>& leadingArgs, bool replaceProcess);

  const std::vector<std::string>& leadingArgs() const { return leadingArgs_; }

 protected:
  Status QueryFileVersion(const std::filesystem::path& path, UpdateVersion& version) const override;

 private:
  std::filesystem::path program_;
  std::vector<std::string> leadingArgs_;
};

// The status of a file without a version marker (ERROR_RESOURCE_TYPE_NOT_FOUND).
constexpr Status kNoVersionMarker = static_cast<Status>(0x80070715u);

}  // namespace zeph
