// CAutoUpdater: keeps one local file up to date from the service's main host.
//
// Each updated file is described by a small XML document (update_description.h)
// that names its newest version. CheckForUpdate fetches the description and
// compares that version with the local file's; a subclass's Update downloads
// the new file and installs it. VelmorDataAutoUpdater updates the program,
// VddAutoUpdater the network-diagnosis library.
//
// Downloaded code is trusted only through its signature: DownloadVerified
// fetches the binary and "<binary path>.sig" beside it, verifies the
// signature against the trusted key (update_signature.h) and only then
// writes the bytes, through a private temporary file in the destination's
// folder that is renamed over the destination, so a half-written or
// unverified file never takes the destination's name.
//
// Requests: "GET <path>?<milliseconds>" (the number defeats caches) through
// the updater's own HttpRequestor on the service base. A caller's wait ends
// with the request or with the cancel event: a set cancel event cancels the
// request and yields kAborted.
//
// Threads: one updater serves one caller at a time; the calls block until
// their requests end. Completions run on the HTTP I/O thread and only hand
// over the answer.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/status.h"
#include "service/http/http_requestor.h"
#include "update/update_description.h"

namespace zeph {

class Event;
class SettingsStore;

struct AutoUpdaterOptions {
  std::string caFile;        // extra CA certificates (PEM), empty for none
  std::string publicKeyPem;  // trusted key; empty: TrustedUpdatePublicKey(settings)
  const SettingsStore* settings = nullptr;  // null: the process's user settings
  std::chrono::milliseconds connectTimeout{20000};
  std::chrono::milliseconds receiveTimeout{60000};
};

class CAutoUpdater {
 public:
  // Largest description document and binary accepted.
  static constexpr std::size_t kMaxDescriptionBytes = 64 * 1024;
  static constexpr std::size_t kMaxBinaryBytes = std::size_t{256} << 20;

  // Opens the requestor on `baseUrl`; a failure is kept and returned by
  // every later call.
  CAutoUpdater(std::string baseUrl, AutoUpdaterOptions options);
  virtual ~CAutoUpdater();
  CAutoUpdater(const CAutoUpdater&) = delete;
  CAutoUpdater& operator=(const CAutoUpdater&) = delete;

  // The local file the update replaces.
  virtual void GetTargetPath(std::filesystem::path& path) const = 0;
  // The URL path of the description document.
  virtual void GetDescPath(std::string& path) const = 0;
  // The URL path of the new file (its signature is this path + ".sig").
  virtual void GetBinaryPath(std::string& path) const = 0;
  // Downloads and installs the new file.
  virtual Status Update(Event* cancel) = 0;

  // kOk when an update is to be installed (newer version, or no local file),
  // kFalse when the local file is current, a failure status otherwise
  // (fetch, kInvalidArg for a bad description, the local version's read).
  // `version` and `description` are set whenever the description was read.
  Status CheckForUpdate(UpdateVersion& version, std::string& description, Event* cancel);

  const std::string& baseUrl() const { return baseUrl_; }

 protected:
  // The version of the local file at `path` (which exists). A subclass reads
  // its file's marker.
  virtual Status QueryFileVersion(const std::filesystem::path& path, UpdateVersion& version) const = 0;
  // True when the local file must be replaced whatever its version (a
  // subclass's integrity check). Default: false.
  virtual bool TargetNeedsReplacing(const std::filesystem::path& path) const;

  // GET `path` (cache-busting query added); the body into `body`. kOk, the
  // request's failure, kAborted when cancelled. Logs failures with
  // `requestType`.
  Status Fetch(const std::string& path, const char* requestType, std::size_t maxBytes,
               std::string& body, Event* cancel, long* httpStatus = nullptr);

  // Fetches the binary and its signature, verifies, and installs the bytes
  // at `destination` with `mode` (private temporary file in its folder,
  // fsync, rename). With `signatureCopy`, the signature is also written there
  // the same way, after the binary. kInvalidArg for an empty binary,
  // kSignatureMissing / kSignatureInvalid / kTrustedKeyInvalid when it does
  // not verify (nothing is written then), else fetch or file statuses.
  Status DownloadVerified(const std::filesystem::path& destination, mode_t mode, Event* cancel,
                          const std::filesystem::path* signatureCopy = nullptr);

  // The trusted key in force.
  const std::string& publicKey() const { return publicKey_; }

 private:
  std::string baseUrl_;
  AutoUpdaterOptions options_;
  std::string publicKey_;
  HttpRequestor requestor_;
  Status initStatus_ = kOk;
};

// Writes `data` to a new private temporary file in the folder of
// `destination`, sets `mode`, flushes it and renames it over `destination`.
// On any failure the temporary file is removed and `destination` is untouched.
Status WriteFileAtomically(const std::filesystem::path& destination, std::string_view data, mode_t mode);

}  // namespace zeph
