// Fixtures shared by the transfer tests: a temporary folder, a log sink that keeps the
// lines, plain tasks that only carry their stored record, and a restorer that makes them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log_mgr.h"
#include "core/logger.h"
#include "transfer/task.h"
#include "transfer/task_family.h"
#include "transfer/task_store.h"

namespace zeph::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("zeph_transfer_test_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::vector<std::uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Keeps every log line (tag and message) for the test to look at.
class CaptureSink : public Logger {
 public:
  CaptureSink() : Logger(kLogTrace) {}
  const char* Format(int level, const char* tag, const char* message) override {
    last_ = std::string(tag ? tag : "") + "|" + (message ? message : "");
    return last_.c_str();
  }
  void Write(const char* line) override {
    std::lock_guard<std::mutex> g(mu_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  bool Contains(const std::string& text) {
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::string last_;  // under the sink lock (Format/Write run under it)
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Installs a CaptureSink for the test's lifetime.
class LogCapture {
 public:
  LogCapture() {
    LogMgr::Instance().ResetForTesting();
    sink_ = new CaptureSink();
    LogMgr::Instance().AddSink(sink_);
    LogMgr::Instance().SetLevel(kLogTrace);
  }
  ~LogCapture() { LogMgr::Instance().ResetForTesting(); }
  CaptureSink& sink() { return *sink_; }

 private:
  CaptureSink* sink_;  // owned by the manager
};

// A task that does no work; it only carries the record the store keeps.
class RecordTask : public Task {
 public:
  RecordTask(TaskKind kind, std::int32_t id, TaskFamily* family) : Task(kind, id, family) {}
  std::int32_t Execute(Event&) override { return 1; }
  std::int32_t Cancel(Event&) override { return 1; }
  std::int32_t Finish(Event&) override { return 1; }
  TaskRecord Record() const override {
    TaskRecord r = record;
    TaskRecord base = BaseRecord();
    r.kind = base.kind;
    r.familyId = base.familyId;
    r.taskId = base.taskId;
    return r;
  }
  std::int64_t SourceBytes() const override {
    return kind() == TaskKind::kFileTask ? record.file.sourceFile.size : 0;
  }
  TaskRecord record;
};

// Makes store-less families and RecordTasks; counts what it was asked for.
class TestRestorer : public TaskStoreRestorer {
 public:
  std::unique_ptr<TaskFamily> RestoreFamily(const FamilyRecord& r) override {
    ++familiesAsked;
    if (r.id == refuseFamilyId) return nullptr;
    return std::make_unique<TaskFamily>(r.id, r.kind, nullptr, false, r.sourcePath, nullptr,
                                        false, r.destinationPath);
  }
  std::unique_ptr<Task> RestoreTask(TaskFamily& family, TaskRecord r) override {
    auto task = std::make_unique<RecordTask>(r.kind, r.taskId, &family);
    task->record = std::move(r);
    return task;
  }
  int familiesAsked = 0;
  std::int32_t refuseFamilyId = 0x7FFFFFFF;
};

// Waits for `pred` with a deadline; true when it held in time.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds deadline = std::chrono::milliseconds(10000)) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace zeph::testing
