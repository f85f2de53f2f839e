/*
 * Builds a store's two HTTP requestors from session values and runs every request through one
 * send-and-answer path. The constructors gather the session values (a copied store takes the
 * cookies its source's API requestor holds at that moment), and Initialize sets up both
 * requestors, keeps one set-up status and gives both requestors the same cookies. The Send forms
 * shape a GET, a form POST or a raw POST for the API or file host and pass it to Send. Send pairs
 * the request with a RemoteCall whose completion lambda runs HandleAnswer. HandleAnswer settles
 * the result through the family hooks or the success-only rule.
 */
#include "service/remote/velmor_data_store_remote.h"

#include <cstdio>

#include "core/log_mgr.h"
#include "platform/os_version.h"
#include "platform/program_version.h"
#include "service/remote/json_response.h"

namespace zeph {

namespace {

constexpr const char* kTag = "VelmorDataStoreRemote";
constexpr const char* kFormContentType = "Content-Type: application/x-www-form-urlencoded";

constexpr const char* kTransferLogPath = "/errorlog.php";
// The value of the form's one field "log"; its TAB-separated fields are read by the service.
constexpr const char* kTransferLogValue =
    "OS=%1%\tBrowser=client\tFlashVer=%2%\tTaskState=Completed\tRetryCount=%3%"
    "\tFileName=%4%\tTotal=%5%\tParentId=%6%\tFileId=%7%\tSeconds=%8%\tSpeed=(%9% K/s)"
    "\tAuth=%10%\tToken=%11%\tDir=%12%";

// The formatter's default for a floating-point value: six significant digits.
std::string DefaultFloatText(double value) {
  char text[64];
  // %g keeps six significant digits and drops trailing zeros, e.g. 1234.5678 gives "1234.57" and
  // 2000.0 gives "2000".
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A POST of a form; a request without fields goes without a content type.
HttpRequest FormPost(std::string path, std::string body) {
  HttpRequest request;
  request.verb = "POST";
  request.path = std::move(path);
  // A non-empty body gets the form content type. TransferLog's body always starts with "log=", so
  // its request always carries it.
  if (!body.empty()) request.headers = kFormContentType;
  request.body = std::move(body);
  return request;
}

}  // namespace

// --- construction

VelmorDataStoreRemote::VelmorDataStoreRemote(VelmorSessionValues values)
    : values_(std::move(values)) {
  Initialize();
}

VelmorDataStoreRemote::VelmorDataStoreRemote(const VelmorDataStoreRemote& other)
    : DataStoreRemoteNullImplBase(), values_(other.sessionValues()) {
  Initialize();
}

VelmorDataStoreRemote::VelmorDataStoreRemote(const VelmorDataStoreRemote& other,
                                             const std::string& fileBase)
    : DataStoreRemoteNullImplBase(), values_(other.sessionValues()) {
  // Only the file host changes: the API base, cookies, root label and sub-account flag stay those
  // of `other`.
  values_.fileBase = fileBase;
  Initialize();
}

void VelmorDataStoreRemote::Initialize() {
  api_ = std::make_unique<HttpRequestor>();
  file_ = std::make_unique<HttpRequestor>();
  Status apiStatus = api_->Initialize(values_.apiBase, values_.options);
  Status fileStatus = file_->Initialize(values_.fileBase, values_.options);
  // An API failure wins. Otherwise the file requestor's status is kept, so initStatus_ is kOk only
  // when both succeeded, e.g. API ok and file failed gives the file status.
  initStatus_ = Failed(apiStatus) ? apiStatus : fileStatus;
  if (Failed(initStatus_)) {
    LogError(kTag, "requestor set-up failed: 0x%08X", static_cast<unsigned>(initStatus_));
  }
  // Cookies are set even when set-up failed. Send refuses such a store before any requestor is
  // used.
  for (HttpRequestor* r : {api_.get(), file_.get()}) {
    r->set_authCookie(values_.authCookie);
    r->set_sessionCookie(values_.sessionCookie);
  }
}

VelmorDataStoreRemote::~VelmorDataStoreRemote() {
  // No answer handler may run once the store starts going away.
  if (api_) api_->Shutdown();
  if (file_) file_->Shutdown();
}

VelmorSessionValues VelmorDataStoreRemote::sessionValues() const {
  // Starts from the construction values and replaces only the two cookies, read from the API
  // requestor. The file requestor's cookies are not consulted.
  VelmorSessionValues v = values_;
  if (api_) {
    v.authCookie = api_->authCookie();
    v.sessionCookie = api_->sessionCookie();
  }
  return v;
}

// --- slots without a request

Status VelmorDataStoreRemote::InitializeRoot(Container& root) {
  root.info.name = values_.rootLabel;
  root.info.privilege = 0;
  root.info.refreshable = 0;
  root.info.iconIndex = kNetworkFolderIconIndex;
  root.info.selectedIconIndex = kNetworkFolderIconIndex;
  return kOk;
}

Status VelmorDataStoreRemote::Cancel(AsyncResult* result) {
  return DataStoreRemoteNullImplBase::Cancel(result);
}

Status VelmorDataStoreRemote::GetAccountLabel(std::string* label) {
  // A null out-pointer is refused before the requestor is read.
  if (!label) return kInvalidArg;
  *label = api_->authCookie();
  return kOk;
}

// --- transfer log (slot 37)

std::string VelmorDataStoreRemote::TransferLogBody(const TransferLogRecord& record) const {
  std::string version = ProgramVersion();
  // Placeholder fallbacks keep the OS and FlashVer fields non-empty when the platform gives no
  // text.
  if (version.empty()) version = "0.0.0.0";
  std::string os = OsVersionText();
  if (os.empty()) os = "0.0";
  // Elapsed counts 10,000,000 per second. Example: elapsed 25,000,000 and totalBytes 5,120,000
  // give Seconds=2 (truncated), 2.5 elapsed seconds and a speed of 5000 K / 2.5 = 2000.
  const std::int64_t seconds = record.elapsed / 10000000;
  const double elapsedSeconds = static_cast<double>(record.elapsed) / 10000000.0;
  const double speed = elapsedSeconds > 0
                           ? (static_cast<double>(record.totalBytes) / 1024.0) / elapsedSeconds
                           : 0.0;  // no division by zero for an instant transfer
  // Escaped as a form value, so that a file name with "&" or "%" cannot end the field early.
  std::string body = "log=";
  // The twelve values fill %1..%12 in list order, so the API requestor's auth cookie goes into
  // Auth and record.token into Token.
  body.append(EscapeFormValue(FormatPlaceholders(
      kTransferLogValue,
      {version, os, std::to_string(record.retryCount), record.fileName,
       std::to_string(record.totalBytes), std::to_string(record.parentId),
       std::to_string(record.fileId), std::to_string(seconds), DefaultFloatText(speed),
       api_->authCookie(), record.token, record.dir})));
  return body;
}

Status VelmorDataStoreRemote::TransferLog(const TransferLogRecord& record, AsyncResultOut result) {
  // No call path or extra data: HandleAnswer completes this kind without reading them.
  return SendApiPost(HttpRequestType::hrtTransferLog, kTransferLogPath, TransferLogBody(record),
                     std::string(), std::any(), result);
}

// --- the request forms

Status VelmorDataStoreRemote::Send(HttpRequestor& requestor, HttpRequest request,
                                   HttpRequestType kind, std::string callPath, std::any extra,
                                   AsyncResultOut out) {
  // The null check comes before the set-up check, so a null out-pointer gives kInvalidArg even on
  // a store whose set-up failed.
  if (!out) return kInvalidArg;
  // A store whose set-up failed returns the kept status, and nothing is sent.
  if (Failed(initStatus_)) return initStatus_;
  auto call = std::make_shared<RemoteCall>();
  call->kind = kind;
  call->result = AsyncResult::Create();
  call->path = std::move(callPath);
  call->extra = std::move(extra);
  RefPtr<AsyncResult> handedOut = call->result;
  Status status = requestor.SendRequest(
      std::move(request), [this, call](Status transport, HttpResponse response) {
        HandleAnswer(*call, transport, response);
        // Drops the record's references once the result is settled, so the lambda's copy of `call`
        // no longer keeps the result or the extra data alive.
        call->result.reset();
        call->extra.reset();
      });
  // `out` is left untouched on this path.
  if (Failed(status)) return status;  // the lambda (and with it the record) is gone
  *out = std::move(handedOut);
  return kOk;
}

Status VelmorDataStoreRemote::SendApiGet(HttpRequestType kind, std::string path,
                                         std::string callPath, std::any extra,
                                         AsyncResultOut out) {
  HttpRequest request;
  request.verb = "GET";
  request.path = std::move(path);
  return Send(*api_, std::move(request), kind, std::move(callPath), std::move(extra), out);
}

Status VelmorDataStoreRemote::SendApiPost(HttpRequestType kind, std::string path,
                                          std::string body, std::string callPath,
                                          std::any extra, AsyncResultOut out) {
  return Send(*api_, FormPost(std::move(path), std::move(body)), kind, std::move(callPath),
              std::move(extra), out);
}

Status VelmorDataStoreRemote::SendFileGet(HttpRequestType kind, std::string path,
                                          std::string headers, std::size_t maxBody,
                                          std::string callPath, std::any extra,
                                          AsyncResultOut out) {
  HttpRequest request;
  request.verb = "GET";
  request.path = std::move(path);
  request.headers = std::move(headers);
  request.maxBody = maxBody;
  return Send(*file_, std::move(request), kind, std::move(callPath), std::move(extra), out);
}

Status VelmorDataStoreRemote::SendFilePost(HttpRequestType kind, std::string path,
                                           std::string body, std::string callPath,
                                           std::any extra, AsyncResultOut out) {
  return Send(*file_, FormPost(std::move(path), std::move(body)), kind, std::move(callPath),
              std::move(extra), out);
}

Status VelmorDataStoreRemote::SendFileRaw(HttpRequestType kind, std::string path,
                                          std::string headers, std::string data,
                                          std::string callPath, std::any extra,
                                          AsyncResultOut out) {
  HttpRequest request;
  // Unlike FormPost, no content type is added: the caller's headers and data go as given.
  request.verb = "POST";
  request.path = std::move(path);
  request.headers = std::move(headers);
  request.body = std::move(data);
  return Send(*file_, std::move(request), kind, std::move(callPath), std::move(extra), out);
}

// --- answers

void VelmorDataStoreRemote::CompleteRefused(RemoteCall& call, const JsonResponse& envelope) {
  std::string message;
  // MapRefusedState turns the envelope's state and errmsg into the status and, at times, a user
  // message.
  Status status = MapRefusedState(envelope.state, envelope.errmsg, &message);
  if (!message.empty()) call.result->SetMessage(std::move(message));
  call.result->Complete(status);
}

void VelmorDataStoreRemote::CompleteSuccessOnly(RemoteCall& call, const HttpResponse& response) {
  JsonResponse envelope;
  // A body that does not parse also goes to CompleteRefused, with the envelope as Parse left it.
  if (Succeeded(envelope.Parse(response.body)) && envelope.result) {
    CompleteOk(call, StatusTuple{kOk});
  } else {
    CompleteRefused(call, envelope);
  }
}

void VelmorDataStoreRemote::HandleAnswer(RemoteCall& call, Status transport,
                                         const HttpResponse& response) {
  if (Failed(transport)) {
    // This return skips the failure log line below, so transport failures are not logged here.
    call.result->Complete(transport);
    return;
  }
  if (call.kind == HttpRequestType::hrtTransferLog) {
    // The answer is not read: the report is done once it was delivered.
    CompleteOk(call, StatusTuple{kOk});
    return;
  }
  // The hooks are tried in this order, and the first one that claims the kind stops the chain.
  // Kinds no hook claims fall to the success-only rule.
  bool handled = HandleFolderAnswer(call, response) || HandleTransferAnswer(call, response) ||
                 HandleSharingAnswer(call, response);
  if (!handled) CompleteSuccessOnly(call, response);

  // The state is read after completion, so hook and generic failures are logged alike. An empty
  // body shows as "(null)", and others are masked first.
  if (call.result->state() == AsyncState::kFailed) {
    LogWarn(kTag, "Http Request Failed: RequestType = %s, hr = 0x%08X, ResponseBody = %s",
            HttpRequestTypeName(call.kind), static_cast<unsigned>(call.result->status()),
            response.body.empty() ? "(null)" : JsonResponse::MaskForLog(response.body).c_str());
  }
}

}  // namespace zeph
