// HttpIoThread: the process's one HTTP I/O thread, running libcurl's multi
// interface for every HttpRequestor, and HttpTransfer, one request in flight.
//
// Why one thread per process: the remote stores of a session (one per space,
// each with an API and a file requestor, plus the stores that file transfers
// make for another file host) all talk to the same two hosts. Running them in
// one multi handle gives them one connection cache, so keep-alive connections
// are shared by every requestor of a host, and the number of threads stays
// fixed however many stores exist. The thread exists while any requestor
// holds it (Acquire) and stops when the last one lets go.
//
// Completions: every completion runs on this thread, one at a time, and must
// not block (a blocked completion stalls every request of the process). A
// completion may call SendRequest, Cancel, or destroy a requestor (even its
// own): those calls never wait for this thread when made on it.
//
// Locks: one mutex (mu_) guards the queues handed to the thread and the
// in-flight bookkeeping; it is never held while libcurl runs or a completion
// runs. Everything else (the multi handle, the active transfers) belongs to
// the thread alone.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/status.h"

namespace zeph {

// What one request collected.
struct HttpResponse {
  long httpStatus = 0;  // of the final answer; 0 when none arrived
  // The body bytes as received (no terminator of ours; body.c_str() is
  // NUL-terminated for the JSON readers, which parse body.size() bytes).
  std::string body;
  // The value of every Set-Cookie header, redirecting answers included, in
  // the order received.
  std::vector<std::string> setCookies;
  // The protocol headers of the final answer that were present and
  // non-empty, by lower-case name ("x-velmorws-idt-status", ...).
  std::map<std::string, std::string> protocolHeaders;
};

// Called exactly once per accepted request, on the I/O thread, with the final
// status (kOk or a failure of http_transport_error.h) and what was collected.
using HttpCompletion = std::function<void(Status status, HttpResponse response)>;

// One request in flight. The requestor fills the request part and the easy
// handle's request options; the I/O thread owns it from Submit on.
struct HttpTransfer {
  HttpTransfer() = default;
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Request part (set before Submit).
  CURL* easy = nullptr;             // owned
  curl_slist* headerList = nullptr; // owned; must outlive the transfer
  std::string requestBody;          // sent from here (no copy)
  std::shared_ptr<const std::string> caBlob;  // kept alive for CAINFO_BLOB
  std::string logLabel;             // "VERB base/path" without the query
  std::size_t maxBody = 0;          // 0: unlimited
  std::chrono::milliseconds receiveTimeout{300000};
  HttpCompletion completion;

  // State (I/O thread only).
  std::uint64_t id = 0;
  std::uint64_t owner = 0;
  HttpResponse response;
  std::string rawHeaders;  // of the latest answer, Set-Cookie values hidden
  bool reachedMax = false;
  bool connected = false;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point lastActivity;
  curl_off_t seenUp = -1, seenDown = -1;
  long seenHeader = -1;
  char errorText[CURL_ERROR_SIZE] = {};
};

class HttpIoThread {
 public:
  // The process's thread, started when no requestor holds it. Null when
  // libcurl cannot be set up.
  static std::shared_ptr<HttpIoThread> Acquire();

  HttpIoThread(const HttpIoThread&) = delete;
  HttpIoThread& operator=(const HttpIoThread&) = delete;

  // A fresh owner number, one per requestor.
  std::uint64_t NewOwner();

  // Hands `transfer` (with a prepared easy handle) to the thread for `owner`.
  // kOk: the completion will be called exactly once; `*id` (when given) is
  // the request's number. A failure (the easy handle could not be set up):
  // the transfer is destroyed and its completion never called.
  Status Submit(std::uint64_t owner, std::unique_ptr<HttpTransfer> transfer, std::uint64_t* id);

  // Asks the thread to end request `id` of `owner` with kHttpCancelled. kOk
  // when the request was still in flight (its completion then runs once: with
  // kHttpCancelled, or with its own outcome if that was already being
  // delivered); kFalse when it is unknown or finished. Never waits.
  Status Cancel(std::uint64_t owner, std::uint64_t id);

  // Ends every request of `owner` with kHttpCancelled and returns once no
  // completion of `owner` is running or will run. Off the I/O thread it waits
  // for the thread (which only has to call the completions); on the I/O
  // thread it completes them inline, before returning.
  void CancelOwnerAndWait(std::uint64_t owner);

  // Requests of `owner` whose completion has not yet returned.
  int InFlight(std::uint64_t owner) const;

  bool OnIoThread() const;

 private:
  HttpIoThread();
  ~HttpIoThread();
  static void Release(HttpIoThread* self);

  void Run();
  void AddPending(std::vector<std::unique_ptr<HttpTransfer>>& batch);
  void DrainDone();
  void ExpireIdle(std::chrono::milliseconds* nextWake);
  void FinishActive(std::uint64_t id, Status status, CURLcode code, bool useCode);
  void Complete(std::unique_ptr<HttpTransfer> transfer, Status status);
  void CancelOwnerInline(std::uint64_t owner);
  Status FinalStatus(HttpTransfer& t, CURLcode code);

  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnBody(char* data, size_t size, size_t count, void* user);

  CURLM* multi_ = nullptr;
  std::thread thread_;
  // I/O thread only.
  std::unordered_map<std::uint64_t, std::unique_ptr<HttpTransfer>> active_;

  mutable std::mutex mu_;
  std::condition_variable idle_;  // signalled when an owner's count drops
  std::thread::id ioThreadId_;                                // guarded by mu_
  bool stop_ = false;                                         // guarded by mu_
  bool selfDelete_ = false;                                   // guarded by mu_
  std::uint64_t nextId_ = 1;                                  // guarded by mu_
  std::vector<std::unique_ptr<HttpTransfer>> pending_;        // guarded by mu_
  std::vector<std::uint64_t> cancels_;                        // guarded by mu_
  std::vector<std::uint64_t> ownerCancels_;                   // guarded by mu_
  std::unordered_map<std::uint64_t, std::uint64_t> owners_;   // id -> owner, guarded by mu_
  std::unordered_map<std::uint64_t, int> counts_;             // owner -> in flight, guarded by mu_
};

}  // namespace zeph
