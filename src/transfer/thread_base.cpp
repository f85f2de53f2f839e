/*
 * Runs a derived class's Run() on a std::thread and tracks its lifetime with two manual-reset
 * events. RequestStop sets stop_ for the body to poll, and ThreadProc sets ended_ once Run()
 * returns or throws. The std::thread object is only touched under threadLock_. Join and the
 * destructor move it out before they wait, so the lock is never held during a wait.
 */
#include "transfer/thread_base.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "core/log_mgr.h"

namespace zeph {

namespace {
constexpr const char* kTag = "ThreadBase";
}

ThreadBase::ThreadBase(std::string name, std::uint32_t param)
    : name_(std::move(name)), param_(param) {}

// Moves the thread out under the lock and waits unlocked; on its own thread it detaches instead,
// since a thread joining itself would throw.
ThreadBase::~ThreadBase() {
  // Last resort: the derived class should have joined already.
  std::thread left;
  {
    std::lock_guard<std::mutex> guard(threadLock_);
    left = std::move(thread_);
  }
  if (!left.joinable()) return;
  RequestStop();
  if (left.get_id() == std::this_thread::get_id()) {
    left.detach();
    return;
  }
  ended_.Wait();
  left.join();
}

Status ThreadBase::Start() {
  std::lock_guard<std::mutex> guard(threadLock_);
  if (thread_.joinable()) {
    if (!ended_.IsSet()) return kAlreadyRunning;
    // A finished thread is joined here so the std::thread object can be replaced.
    thread_.join();
  }
  stop_.Reset();
  ended_.Reset();
  stopping_.store(0);
  try {
    thread_ = std::thread([this] { ThreadProc(); });
  } catch (const std::system_error& e) {
    // Setting ended_ lets waiters return and keeps IsRunning false, while started_ keeps its
    // previous value.
    ended_.Set();
    LogError(kTag, "thread %s could not start: %s", name_.c_str(), e.what());
    return StatusFromErrno(e.code().value());
  }
  started_.store(true);
  return kOk;
}

void ThreadBase::ThreadProc() {
  std::uint32_t code = 0;
  try {
    code = Run();
  } catch (const std::exception& e) {
    LogError(kTag, "thread %s ended by an exception: %s", name_.c_str(), e.what());
    code = static_cast<std::uint32_t>(kUnexpected);
  } catch (...) {
    LogError(kTag, "thread %s ended by an exception", name_.c_str());
    code = static_cast<std::uint32_t>(kUnexpected);
  }
  exitCode_.store(code);
  // After this the owner may destroy *this, so nothing may follow.
  ended_.Set();  // the last touch of *this by the thread
}

void ThreadBase::RequestStop() {
  stopping_.store(1);
  stop_.Set();
}

std::int32_t ThreadBase::Stop(bool wait, std::uint32_t timeoutMs) {
  if (!started_.load()) return 1;
  RequestStop();
  if (ended_.IsSet()) return 1;
  // A thread calling Stop on itself cannot wait for its own end, so it gets 0 at once.
  if (!wait || threadId() == std::this_thread::get_id()) return 0;
  if (timeoutMs == kInfinite) {
    ended_.Wait();
    return 1;
  }
  return ended_.Wait(std::chrono::milliseconds(timeoutMs)) ? 1 : 0;
}

void ThreadBase::Join() {
  std::thread done;
  {
    std::lock_guard<std::mutex> guard(threadLock_);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) return;
    done = std::move(thread_);
  }
  // Waiting on the event before join keeps the lock free for other callers such as threadId().
  ended_.Wait();  // without the lock
  done.join();
}

void ThreadBase::StopAndJoin() {
  RequestStop();
  Join();
}

bool ThreadBase::IsRunning() const { return started_.load() && !ended_.IsSet(); }

std::thread::id ThreadBase::threadId() const {
  std::lock_guard<std::mutex> guard(threadLock_);
  return thread_.get_id();
}

}  // namespace zeph
