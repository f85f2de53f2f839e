/*
 * Implements CAutoUpdater's update check and signed download, and the atomic file write both
 * depend on. The constructor chooses the trusted key and opens the HTTP requestor; a failed open
 * is kept in initStatus_ and returned by every Fetch. Fetch sends an asynchronous GET and blocks
 * until the completion callback fills a shared FetchState or the cancel event fires.
 * CheckForUpdate fetches and parses the description, then compares its version with the local
 * target's. DownloadVerified fetches the binary and its signature, verifies them, and only then
 * hands the bytes to WriteFileAtomically.
 */
#include "update/auto_updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "core/log_mgr.h"
#include "platform/event.h"
#include "platform/settings_store.h"
#include "service/http/http_transport_error.h"
#include "update/update_signature.h"

namespace zeph {
namespace {

constexpr const char* kTag = "AutoUpdater";
constexpr std::size_t kMaxSignatureBytes = 4096;
constexpr std::size_t kLoggedBodyChars = 256;

// A body as it may appear in one log line: at most kLoggedBodyChars, control
// bytes as blanks.
std::string LoggableBody(const std::string& body) {
  // Trims the body to the first kLoggedBodyChars and replaces control bytes, so a server body
  // cannot break or flood the log line.
  std::string out = body.substr(0, kLoggedBodyChars);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

// Fetch and the completion lambda each hold a shared_ptr to this state, so it stays alive as long
// as either needs it. The manual-reset event stays set, so both WaitAny and the later IsSet see
// the completion.
struct FetchState {
  std::mutex mu;  // guards status and response until done is set
  Status status = kUnexpected;
  HttpResponse response;
  Event done{Event::ResetMode::kManual};
};

}  // namespace

CAutoUpdater::CAutoUpdater(std::string baseUrl, AutoUpdaterOptions options)
    : baseUrl_(std::move(baseUrl)), options_(std::move(options)) {
  // The same fallback is used for the key's settings and, through http.settings, for the
  // requestor.
  const SettingsStore& settings =
      options_.settings ? *options_.settings : SettingsStore::ForScope(SettingsScope::kUser);
  publicKey_ = options_.publicKeyPem.empty() ? TrustedUpdatePublicKey(settings) : options_.publicKeyPem;
  HttpRequestorOptions http;
  http.caFile = options_.caFile;
  http.connectTimeout = options_.connectTimeout;
  http.receiveTimeout = options_.receiveTimeout;
  http.settings = options_.settings;
  initStatus_ = requestor_.Initialize(baseUrl_, http);
  if (Failed(initStatus_))
    LogError(kTag, "Http requestor for %s failed: hr = 0x%08X", baseUrl_.c_str(),
             static_cast<unsigned>(initStatus_));
}

CAutoUpdater::~CAutoUpdater() = default;

bool CAutoUpdater::TargetNeedsReplacing(const std::filesystem::path&) const { return false; }

Status CAutoUpdater::Fetch(const std::string& path, const char* requestType, std::size_t maxBytes,
                           std::string& body, Event* cancel, long* httpStatus) {
  if (Failed(initStatus_)) return initStatus_;
  // Milliseconds of the steady clock are appended as the query, e.g. "desc.xml?123456", so each
  // request URL differs.
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  HttpRequest request;
  request.verb = "GET";
  request.path = path;
  request.path.push_back('?');
  request.path.append(std::to_string(ticks));
  // The limit passed on is one byte past maxBytes; the size check below turns any body larger than
  // maxBytes into kInvalidArg.
  request.maxBody = maxBytes + 1;

  auto state = std::make_shared<FetchState>();
  std::uint64_t id = 0;
  Status status = requestor_.SendRequest(
      std::move(request),
      [state](Status s, HttpResponse response) {
        {
          std::lock_guard guard(state->mu);
          state->status = s;
          state->response = std::move(response);
        }
        state->done.Set();
      },
      &id);
  if (Succeeded(status)) {
    Event* events[] = {&state->done, cancel};
    // Index 1 is the cancel event. When the cancel event wins but the request has already
    // completed, the completed answer is used instead of kAborted.
    if (Event::WaitAny(events) == 1 && !state->done.IsSet()) {
      requestor_.Cancel(id);
      state->done.Wait();  // the completion comes exactly once; nothing may outlive this call
      return kAborted;
    }
    // The lock pairs with the completion's writes to status and response.
    std::lock_guard guard(state->mu);
    status = state->status;
    if (httpStatus) *httpStatus = state->response.httpStatus;
    // An oversized body fails even when the HTTP exchange itself succeeded.
    if (Succeeded(status) && state->response.body.size() > maxBytes) status = kInvalidArg;
    if (Succeeded(status)) {
      body = std::move(state->response.body);
      return kOk;
    }
  }
  // Reached when sending fails or the response fails; the log shows whatever part of the body the
  // response carried.
  std::string shown;
  {
    std::lock_guard guard(state->mu);
    shown = LoggableBody(state->response.body);
  }
  LogError(kTag, "Http Request Failed: RequestType = %s, hr = 0x%08X, ResponseBody = %s", requestType,
           static_cast<unsigned>(status), shown.c_str());
  return status;
}

Status CAutoUpdater::CheckForUpdate(UpdateVersion& version, std::string& description, Event* cancel) {
  std::string descPath;
  GetDescPath(descPath);
  std::string document;
  Status status = Fetch(descPath, "hrtGetDesc", kMaxDescriptionBytes, document, cancel);
  if (Failed(status)) {
    LogError(kTag, "GetDesc Failed: hr = 0x%08X", static_cast<unsigned>(status));
    return status;
  }
  UpdateDescription parsed;
  status = ParseUpdateDescription(document, parsed);
  if (Failed(status)) {
    LogError(kTag, "ParseDescXml Failed: hr = 0x%08X", static_cast<unsigned>(status));
    return status;
  }
  version = parsed.version;
  description = parsed.description;

  std::filesystem::path target;
  GetTargetPath(target);
  std::error_code ec;
  // exists() with an error_code returns false on error as well, so a target that cannot be
  // examined is also treated as missing and forces the update.
  if (!std::filesystem::exists(target, ec)) {
    LogInfo(kTag, "Target File Doesn't Exists: %s, Force Update", target.c_str());
    return kOk;
  }
  // A subclass's integrity check can force the update whatever the versions are.
  if (TargetNeedsReplacing(target)) return kOk;
  UpdateVersion current = 0;
  status = QueryFileVersion(target, current);
  if (Failed(status)) {
    LogError(kTag, "QueryFileVersion Failed: %s, hr = 0x%08X", target.c_str(), static_cast<unsigned>(status));
    return status;
  }
  // Only a strictly newer version is an update; an equal or older one returns kFalse.
  if (parsed.version > current) {
    LogInfo(kTag, "New Version Found: Old = %s, New = %s", FormatUpdateVersion(current).c_str(),
            FormatUpdateVersion(parsed.version).c_str());
    return kOk;
  }
  return kFalse;
}

Status CAutoUpdater::DownloadVerified(const std::filesystem::path& destination, mode_t mode, Event* cancel,
                                      const std::filesystem::path* signatureCopy) {
  std::string binaryPath;
  GetBinaryPath(binaryPath);
  std::string binary;
  Status status = Fetch(binaryPath, "hrtDownloadBinary", kMaxBinaryBytes, binary, cancel);
  // An empty binary is treated as invalid even though its fetch succeeded.
  if (Succeeded(status) && binary.empty()) status = kInvalidArg;

  std::string signature;
  if (Succeeded(status)) {
    long httpStatus = 0;
    status = Fetch(binaryPath + kSignatureSuffix, "hrtDownloadSignature", kMaxSignatureBytes, signature,
                   cancel, &httpStatus);
    // HTTP failures are kHttpStatusBase plus the HTTP code, so a 404 for the ".sig" file arrives
    // as kHttpStatusBase + 404. That status and an empty signature body both become
    // kSignatureMissing, and nothing is written.
    if (status == static_cast<Status>(static_cast<std::uint32_t>(kHttpStatusBase) + 404) ||
        (Succeeded(status) && signature.empty())) {
      status = kSignatureMissing;
      LogError(kTag, "No signature for %s: update refused", binaryPath.c_str());
    }
  }
  if (Succeeded(status)) {
    // Verification happens before any file is touched, so an unverified binary is never written.
    status = VerifyUpdateSignature(binary, signature, publicKey_);
    if (Failed(status))
      LogError(kTag, "Signature of %s does not verify: update refused, hr = 0x%08X", binaryPath.c_str(),
               static_cast<unsigned>(status));
  }
  // The signature copy is written only after the binary is installed. If the copy fails, the
  // binary stays in place and the failure is still returned.
  if (Succeeded(status)) status = WriteFileAtomically(destination, binary, mode);
  if (Succeeded(status) && signatureCopy) status = WriteFileAtomically(*signatureCopy, signature, 0644);
  if (Failed(status)) LogError(kTag, "DownloadBinary Failed: hr = 0x%08X", static_cast<unsigned>(status));
  return status;
}

// For "/opt/app/tool", the temporary name starts as "/opt/app/.tool.XXXXXX": a hidden file in the
// same folder, so the final rename stays on one file system.
Status WriteFileAtomically(const std::filesystem::path& destination, std::string_view data, mode_t mode) {
  std::filesystem::path folder = destination.parent_path();
  // A bare file name is resolved against the current directory.
  if (folder.empty()) folder = ".";
  std::string name = folder / ".";
  name.append(destination.filename().string());
  name.append(".XXXXXX");
  // mkostemp fills in the X's and creates the file exclusively with mode 0600. O_CLOEXEC keeps the
  // descriptor out of child processes.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return StatusFromErrno(errno);
  Status status = kOk;
  // Short writes are resumed and EINTR is retried; any other error stops the loop.
  for (std::size_t done = 0; done < data.size() && Succeeded(status);) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno != EINTR) status = StatusFromErrno(errno);
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // The final mode is set before the rename, so the file never appears under the destination name
  // with the wrong mode.
  if (Succeeded(status) && ::fchmod(fd, mode) != 0) status = StatusFromErrno(errno);
  // The data is flushed before the rename, so after a crash the destination name never points at
  // unwritten data.
  if (Succeeded(status) && ::fsync(fd) != 0) status = StatusFromErrno(errno);
  // close runs on every path; its error is reported only when nothing failed before it.
  if (::close(fd) != 0 && Succeeded(status)) status = StatusFromErrno(errno);
  if (Succeeded(status) && ::rename(name.c_str(), destination.c_str()) != 0) status = StatusFromErrno(errno);
  if (Failed(status)) {
    ::unlink(name.c_str());
    return status;
  }
  // Syncing the folder makes the rename durable; this step is best-effort, and its errors do not
  // change the result.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return kOk;
}

}  // namespace zeph
