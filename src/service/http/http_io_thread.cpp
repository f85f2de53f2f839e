/*
 * Runs every HTTP request of the process on one background thread that drives a libcurl multi
 * handle. Callers get the shared instance from Acquire and hand prepared transfers to Submit.
 * Submit, Cancel and CancelOwnerAndWait only queue work under mu_ and wake the thread. On each
 * pass the thread moves queued transfers into active_, applies cancels, lets libcurl perform,
 * collects finished handles, expires quiet transfers and polls. Every ending reaches Complete,
 * which calls the completion and lowers the owner's in-flight count that CancelOwnerAndWait waits
 * on. Releasing the last shared_ptr stops the loop, which then joins or self-deletes.
 */
#include "service/http/http_io_thread.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/log_mgr.h"
#include "service/http/http_transport_error.h"

namespace zeph {
namespace {

constexpr const char* kTag = "WinHttpCallback";
// Upper bound on one poll: ExpireIdle runs only between polls, so idle deadlines are checked at
// least this often even when no socket activity or wakeup arrives.
constexpr std::chrono::milliseconds kMaxPoll{1000};

// Only response headers matching one of these names, compared without case, are copied into
// protocolHeaders, keyed by the lower-case spelling given here.
constexpr const char* kProtocolHeaders[] = {
    "x-velmorws-idt-stream-id",
    "x-velmorws-idt-chunk-sequence-next",
    "x-velmorws-idt-chunk-range",
    "x-velmorws-idt-status",
};

// ASCII only: bytes outside A to Z, non-ASCII included, pass through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Leading spaces and tabs go, and trailing CR and LF as well as blanks, so a header value keeps no
// line ending; inner whitespace stays.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// curl_global_init runs once per process, on the first Acquire; a failure is remembered, so every
// later Acquire returns null without retrying.
std::once_flag gCurlInit;
bool gCurlReady = false;

}  // namespace

// Either member may be null when the transfer was only partly built, which these checks allow.
HttpTransfer::~HttpTransfer() {
  if (easy) curl_easy_cleanup(easy);
  if (headerList) curl_slist_free_all(headerList);
}

std::shared_ptr<HttpIoThread> HttpIoThread::Acquire() {
  std::call_once(gCurlInit, [] { gCurlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!gCurlReady) return nullptr;
  // Never destroyed, so that requestors living until process exit stay safe.
  static auto* mu = new std::mutex;
  // A weak_ptr only, so the instance lives while some requestor holds it, and the next Acquire
  // after the last release builds a fresh thread.
  static auto* current = new std::weak_ptr<HttpIoThread>;
  std::lock_guard<std::mutex> lock(*mu);
  if (auto live = current->lock()) return live;
  auto* raw = new HttpIoThread();
  // With no multi handle the constructor started no thread, so a plain delete suffices.
  if (!raw->multi_) {
    delete raw;
    return nullptr;
  }
  // The deleter is Release rather than delete, so dropping the last holder stops the thread before
  // the object goes.
  std::shared_ptr<HttpIoThread> made(raw, &HttpIoThread::Release);
  *current = made;
  return made;
}

HttpIoThread::HttpIoThread() {
  multi_ = curl_multi_init();
  if (!multi_) return;
  // The thread starts only after multi_ exists, since Run uses it at once.
  thread_ = std::thread([this] { Run(); });
}

HttpIoThread::~HttpIoThread() {
  if (multi_) curl_multi_cleanup(multi_);
}

// From another thread it sets stop_, wakes the loop, joins and deletes. On the I/O thread itself,
// where a completion dropped the last holder, joining would deadlock, so it only records
// selfDelete_ and the loop deletes the object after leaving.
void HttpIoThread::Release(HttpIoThread* self) {
  if (!self->thread_.joinable()) {
    delete self;
    return;
  }
  bool onThread = self->OnIoThread();
  {
    std::lock_guard<std::mutex> lock(self->mu_);
    self->stop_ = true;
    self->selfDelete_ = onThread;
  }
  // Wakes the poll so the loop sees stop_ without waiting up to kMaxPoll.
  curl_multi_wakeup(self->multi_);
  if (onThread) return;  // the thread deletes itself when its loop ends
  self->thread_.join();
  delete self;
}

bool HttpIoThread::OnIoThread() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Run sets ioThreadId_ under mu_; until then it holds a default id that matches no thread, so
  // the answer is false.
  return ioThreadId_ == std::this_thread::get_id();
}

std::uint64_t HttpIoThread::NewOwner() {
  // Process-wide and starting at 1, so owner numbers never repeat across instances.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

int HttpIoThread::InFlight(std::uint64_t owner) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = counts_.find(owner);
  return it == counts_.end() ? 0 : it->second;
}

// The transfer is wired into its easy handle before queuing: CURLOPT_PRIVATE lets DrainDone map a
// finished handle back to its transfer, and both callbacks get the same pointer, which stays valid
// while the transfer sits in pending_ or active_.
Status HttpIoThread::Submit(std::uint64_t owner, std::unique_ptr<HttpTransfer> t, std::uint64_t* id) {
  if (!t || !t->easy) return kInvalidArg;
  CURL* e = t->easy;
  HttpTransfer* raw = t.get();
  if (curl_easy_setopt(e, CURLOPT_PRIVATE, raw) != CURLE_OK ||
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpIoThread::OnHeader) != CURLE_OK ||
      curl_easy_setopt(e, CURLOPT_HEADERDATA, raw) != CURLE_OK ||
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpIoThread::OnBody) != CURLE_OK ||
      curl_easy_setopt(e, CURLOPT_WRITEDATA, raw) != CURLE_OK ||
      curl_easy_setopt(e, CURLOPT_ERRORBUFFER, raw->errorText) != CURLE_OK ||
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) != CURLE_OK) {
    // The unique_ptr goes out of scope here, so the transfer is destroyed and its completion never
    // runs.
    return kFail;
  }
  t->owner = owner;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Once stopping, nothing is queued; the transfer is destroyed without its completion.
    if (stop_) return kAborted;
    t->id = nextId_++;
    if (id) *id = t->id;
    // owners_ lets Cancel check that an id belongs to its caller; counts_ feeds InFlight and
    // CancelOwnerAndWait.
    owners_[t->id] = owner;
    ++counts_[owner];
    pending_.push_back(std::move(t));
  }
  curl_multi_wakeup(multi_);
  return kOk;
}

Status HttpIoThread::Cancel(std::uint64_t owner, std::uint64_t id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = owners_.find(id);
    // An id of another owner answers kFalse, so one requestor cannot end another's request.
    if (it == owners_.end() || it->second != owner) return kFalse;
    // Only queued: if the request finishes first, FinishActive later finds nothing and the cancel
    // does nothing.
    cancels_.push_back(id);
  }
  curl_multi_wakeup(multi_);
  return kOk;
}

void HttpIoThread::CancelOwnerAndWait(std::uint64_t owner) {
  // Only the I/O thread lowers the counts, so waiting on it would deadlock; the requests are ended
  // inline instead.
  if (OnIoThread()) {
    CancelOwnerInline(owner);
    return;
  }
  std::unique_lock<std::mutex> lock(mu_);
  auto idle = [&] {
    auto it = counts_.find(owner);
    return it == counts_.end() || it->second == 0;
  };
  if (idle()) return;
  ownerCancels_.push_back(owner);
  curl_multi_wakeup(multi_);
  // The predicate is rechecked after each notify_all from Complete, so this returns only once the
  // owner's last completion has returned and its captures are destroyed.
  idle_.wait(lock, idle);
}

void HttpIoThread::CancelOwnerInline(std::uint64_t owner) {
  std::vector<std::unique_ptr<HttpTransfer>> queued;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Queued transfers never reached libcurl, so they are pulled out under the lock and completed
    // directly; active ones go through FinishActive to leave the multi handle first.
    for (auto& t : pending_) {
      if (t && t->owner == owner) queued.push_back(std::move(t));
    }
    // Moved-from slots are null; erasing them keeps the remaining transfers in order.
    std::erase(pending_, nullptr);
  }
  for (auto& t : queued) Complete(std::move(t), kHttpCancelled);
  // Ids are collected first because FinishActive erases from active_ while the map is being
  // walked.
  std::vector<std::uint64_t> ids;
  for (auto& [id, t] : active_) {
    if (t->owner == owner) ids.push_back(id);
  }
  for (std::uint64_t id : ids) FinishActive(id, kHttpCancelled, CURLE_OK, false);
}

void HttpIoThread::Run() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ioThreadId_ = std::this_thread::get_id();
  }
  pthread_setname_np(pthread_self(), "zeph-http");
  for (;;) {
    std::vector<std::unique_ptr<HttpTransfer>> batch;
    std::vector<std::uint64_t> cancels, ownerCancels;
    bool stop;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // One swap takes everything queued, so the lock is released before libcurl or any completion
      // runs.
      batch.swap(pending_);
      cancels.swap(cancels_);
      ownerCancels.swap(ownerCancels_);
      stop = stop_;
    }
    // Adding before cancelling means a request submitted and cancelled between two passes is
    // already in active_ when its cancel is applied.
    AddPending(batch);
    for (std::uint64_t id : cancels) FinishActive(id, kHttpCancelled, CURLE_OK, false);
    for (std::uint64_t owner : ownerCancels) CancelOwnerInline(owner);
    // On stop every active transfer ends with kHttpCancelled; the loop leaves once pending_ is
    // found empty under the lock, otherwise another pass adds and cancels what was queued.
    if (stop) {
      std::vector<std::uint64_t> ids;
      for (auto& [id, t] : active_) ids.push_back(id);
      for (std::uint64_t id : ids) FinishActive(id, kHttpCancelled, CURLE_OK, false);
      std::lock_guard<std::mutex> lock(mu_);
      if (pending_.empty()) break;
      continue;
    }

    int running = 0;
    curl_multi_perform(multi_, &running);
    DrainDone();
    // Starts at kMaxPoll; ExpireIdle lowers it to the nearest idle deadline.
    std::chrono::milliseconds wait = kMaxPoll;
    ExpireIdle(&wait);
    // Sleeps until socket activity, a curl_multi_wakeup from another call, or the wait runs out.
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  bool selfDelete;
  {
    std::lock_guard<std::mutex> lock(mu_);
    selfDelete = selfDelete_;
  }
  if (selfDelete) {
    // A thread cannot join itself, and destroying a joinable std::thread terminates the process,
    // so it is detached first.
    thread_.detach();
    delete this;
  }
}

void HttpIoThread::AddPending(std::vector<std::unique_ptr<HttpTransfer>>& batch) {
  auto now = std::chrono::steady_clock::now();
  for (auto& t : batch) {
    // Both clocks start at hand-over to libcurl, not at Submit.
    t->started = now;
    t->lastActivity = now;
    CURLMcode mc = curl_multi_add_handle(multi_, t->easy);
    if (mc != CURLM_OK) {
      LogWarn(kTag, "Context = %llu, cannot start the request: %s", static_cast<unsigned long long>(t->id),
              curl_multi_strerror(mc));
      // A handle that cannot be added never enters active_, so it is completed here.
      Complete(std::move(t), HttpStatusCode(kHttpErrorInternal));
      continue;
    }
    std::uint64_t id = t->id;
    active_[id] = std::move(t);
  }
}

void HttpIoThread::DrainDone() {
  // Copy the messages first: a completion may remove other handles, which
  // invalidates libcurl's message records.
  std::vector<std::pair<std::uint64_t, CURLcode>> done;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    char* priv = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
    // A handle without private data is skipped.
    if (priv) done.emplace_back(reinterpret_cast<HttpTransfer*>(priv)->id, msg->data.result);
  }
  // useCode lets FinalStatus derive the status from the libcurl result and the HTTP code.
  for (auto& [id, code] : done) FinishActive(id, kOk, code, true);
}

// A transfer expires when its upload, download and header byte counts have not changed for
// receiveTimeout. Example: receiveTimeout 300000 ms and a last change at t expire it on the first
// pass at or after t+300 s; until then nextWake shrinks to the time left.
void HttpIoThread::ExpireIdle(std::chrono::milliseconds* nextWake) {
  using namespace std::chrono;
  auto now = steady_clock::now();
  std::vector<std::uint64_t> expired;
  for (auto& [id, tp] : active_) {
    HttpTransfer& t = *tp;
    curl_off_t up = 0, down = 0;
    long header = 0;
    curl_easy_getinfo(t.easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(t.easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(t.easy, CURLINFO_HEADER_SIZE, &header);
    // The seen counters begin at -1, so the first pass always records the sizes and refreshes
    // lastActivity.
    if (up != t.seenUp || down != t.seenDown || header != t.seenHeader) {
      t.seenUp = up;
      t.seenDown = down;
      t.seenHeader = header;
      t.lastActivity = now;
    }
    if (!t.connected) {
      // Until the connection stands, libcurl's connect time-out governs.
      curl_off_t pre = 0;
      curl_easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &pre);
      if (pre <= 0) continue;
      t.connected = true;
      // The idle clock starts no earlier than pre-transfer: started at s with pre 2000000 µs gives
      // s+2 s, unless later activity was already seen.
      t.lastActivity = std::max(t.lastActivity, t.started + microseconds(pre));
    }
    auto deadline = t.lastActivity + t.receiveTimeout;
    if (deadline <= now) {
      expired.push_back(id);
    } else {
      // duration_cast truncates; the extra millisecond makes the poll wake after the deadline
      // rather than just before it.
      auto left = duration_cast<milliseconds>(deadline - now) + milliseconds(1);
      if (left < *nextWake) *nextWake = left;
    }
  }
  // Applied after the scan because FinishActive erases from active_; the find guards against an
  // entry already gone.
  for (std::uint64_t id : expired) {
    auto it = active_.find(id);
    if (it == active_.end()) continue;
    LogWarn(kTag, "Context = %llu, no data for %lld ms, request timed out: %s",
            static_cast<unsigned long long>(id), static_cast<long long>(it->second->receiveTimeout.count()),
            it->second->logLabel.c_str());
    FinishActive(id, kHttpTimeout, CURLE_OK, false);
  }
}

Status HttpIoThread::FinalStatus(HttpTransfer& t, CURLcode code) {
  long http = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &http);
  t.response.httpStatus = http;
  // A transport error wins over the HTTP code, except CURLE_WRITE_ERROR after OnBody stopped at
  // maxBody; httpStatus is recorded in every case.
  if (code != CURLE_OK && !(t.reachedMax && code == CURLE_WRITE_ERROR)) {
    int n = TransportErrorFromCurl(code);
    LogWarn(kTag, "Context = %llu, REQUEST_ERROR, WinHttpError = %s, %d, curl %d (%s): %s",
            static_cast<unsigned long long>(t.id), curl_easy_strerror(code), n, static_cast<int>(code),
            t.errorText, t.logLabel.c_str());
    return HttpStatusCode(n);
  }
  if (!IsHttpSuccess(http)) {
    LogWarn(kTag, "Http Response Error: Context = %llu, Http Status Code = %ld, Http Header = %s (%s)",
            static_cast<unsigned long long>(t.id), http, t.rawHeaders.c_str(), t.logLabel.c_str());
    return HttpStatusCode(static_cast<int>(http));
  }
  return kOk;
}

void HttpIoThread::FinishActive(std::uint64_t id, Status status, CURLcode code, bool useCode) {
  auto it = active_.find(id);
  if (it == active_.end()) return;
  std::unique_ptr<HttpTransfer> t = std::move(it->second);
  // The entry leaves active_ first, so a cancel for the same id issued from the completion finds
  // nothing.
  active_.erase(it);
  curl_multi_remove_handle(multi_, t->easy);
  if (useCode) status = FinalStatus(*t, code);
  Complete(std::move(t), status);
}

void HttpIoThread::Complete(std::unique_ptr<HttpTransfer> t, Status status) {
  std::uint64_t id = t->id;
  std::uint64_t owner = t->owner;
  {
    std::lock_guard<std::mutex> lock(mu_);
    owners_.erase(id);  // a Cancel from now on finds nothing to cancel
  }
  HttpCompletion completion = std::move(t->completion);
  HttpResponse response = std::move(t->response);
  t.reset();  // the connection goes back to the cache before the owner hears of it
  if (completion) {
    // A throwing completion is logged and swallowed, so the loop and the owner's count stay
    // intact.
    try {
      completion(status, std::move(response));
    } catch (...) {
      LogError(kTag, "Context = %llu, the completion threw; ignored", static_cast<unsigned long long>(id));
    }
  }
  completion = nullptr;  // whatever it captured goes before the owner may leave
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = counts_.find(owner);
    // The count drops only after the completion and its captures are gone, so CancelOwnerAndWait
    // cannot return while any still runs.
    if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
  }
  idle_.notify_all();
}

size_t HttpIoThread::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpTransfer*>(user);
  // Returning n tells libcurl every byte was taken; any other value aborts the transfer.
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new answer (interim, redirecting or final): its headers replace the
    // previous answer's, except the cookies, which all count.
    t->rawHeaders.assign(line);
    t->rawHeaders.append("\r\n");
    t->response.protocolHeaders.clear();
    return n;
  }
  // The blank line ending a header block adds nothing.
  if (line.empty()) return n;
  std::size_t colon = line.find(':');
  // A line without a colon becomes a name with an empty value.
  std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : Trim(line.substr(colon + 1));
  name = Trim(name);
  if (EqualsNoCase(name, "Set-Cookie")) {
    t->response.setCookies.emplace_back(value);
    // The value is kept for the caller but masked in rawHeaders, which the failure log prints.
    t->rawHeaders.append("Set-Cookie: (hidden)\r\n");
    return n;
  }
  t->rawHeaders.append(line);
  t->rawHeaders.append("\r\n");
  if (value.empty()) return n;
  for (const char* known : kProtocolHeaders) {
    if (EqualsNoCase(name, known)) {
      // Keyed by the spelling in kProtocolHeaders; a repeated header keeps its last value.
      t->response.protocolHeaders[known] = std::string(value);
      break;
    }
  }
  return n;
}

size_t HttpIoThread::OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpTransfer*>(user);
  size_t n = size * count;
  if (t->reachedMax) return n;  // the rest of an answer that ends by itself
  t->response.body.append(data, n);
  // maxBody 0 means no limit; the body may exceed the limit by up to one received chunk.
  if (t->maxBody == 0 || t->response.body.size() < t->maxBody) return n;
  t->reachedMax = true;
  // Enough bytes. When the answer ends here anyway, let it end normally so
  // that its connection can serve the next request; otherwise stop reading.
  curl_off_t length = -1;
  curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // Example: maxBody 100 and Content-Length 100, so the chunk reaching 100 bytes ends the answer
  // anyway and n is returned. With Content-Length 5000 or unknown (-1), returning 0 makes libcurl
  // fail with CURLE_WRITE_ERROR, which FinalStatus accepts because reachedMax is set.
  if (length >= 0 && static_cast<curl_off_t>(t->response.body.size()) >= length) return n;
  return 0;
}

}  // namespace zeph
