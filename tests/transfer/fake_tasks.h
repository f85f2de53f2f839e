// Fake tasks for the task manager tests, following the task contract of task_host.h: they
// report through the host, obey the action it returns, poll the stop event, and delete their
// own record when done. Plus a listener that records every report and lets a test wait for a
// condition with a deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "transfer/task.h"
#include "transfer/task_family.h"
#include "transfer/task_family_event_listener.h"
#include "transfer/task_host.h"
#include "transfer/task_store.h"

namespace zeph::testing {

// Shared journal of what the fake tasks did, in order ("run:<id>", "cancel:<id>", ...).
class Journal {
 public:
  void Add(std::string line) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class FakeTask : public Task {
 public:
  FakeTask(TaskKind kind, std::int32_t id, TaskFamily* family, TaskHost& host,
           Journal* journal, std::int64_t bytes = 0)
      : Task(kind, id, family), host_(host), journal_(journal), bytes_(bytes) {}

  std::int32_t Cancel(Event& stop) override {
    if (stop.IsSet()) return 0;
    Note("cancel");
    return Done();
  }
  std::int32_t Finish(Event&) override { return 1; }
  TaskRecord Record() const override {
    TaskRecord r = BaseRecord();
    r.file.sourceFile.name = tag;
    r.file.sourceFile.size = bytes_;
    return r;
  }
  std::int64_t SourceBytes() const override {
    return kind() == TaskKind::kFileTask ? bytes_ : 0;
  }

  std::string tag = "step";  // stored with the record, so a restorer can make the same kind

 protected:
  TaskAction Report(TaskEvent event, std::int64_t value = 0, const std::string& text = {}) {
    return host_.OnTaskEvent(this, event, value, text);
  }
  void Note(const char* what) {
    if (journal_) journal_->Add(std::string(what) + ":" + std::to_string(id()));
  }
  // The task is done: its record goes, Finished is reported.
  std::int32_t Done() {
    host_.store().DeleteTask(family()->id(), id());
    Report(TaskEvent::kFinished);
    return 1;
  }
  // Acts on an error action; returns -1 to go on, else the Execute result.
  std::int32_t OnAction(TaskAction action, Event& stop) {
    switch (action) {
      case TaskAction::kStop:
        stop.Set();
        return 0;
      case TaskAction::kSkip:
        Note("skip");
        return Done();
      default:
        return stop.Wait(std::chrono::milliseconds(1)) ? 0 : -1;
    }
  }

  TaskHost& host_;
  Journal* journal_;
  std::int64_t bytes_;
};

// Moves `bytes` in `steps` equal progress reports.
class StepTask : public FakeTask {
 public:
  StepTask(std::int32_t id, TaskFamily* family, TaskHost& host, Journal* journal,
           std::int64_t bytes, int steps)
      : FakeTask(TaskKind::kFileTask, id, family, host, journal, bytes), steps_(steps) {}
  std::int32_t Execute(Event& stop) override {
    Note("run");
    Report(TaskEvent::kStarted);
    while (done_ < steps_) {
      if (stop.IsSet()) return 0;
      ++done_;
      Report(TaskEvent::kProgress, bytes_ / steps_);
    }
    return Done();
  }

 private:
  int steps_;
  int done_ = 0;
};

// Reports Started then Error `code` on each attempt, `failures` times, then succeeds.
class FailingTask : public FakeTask {
 public:
  FailingTask(std::int32_t id, TaskFamily* family, TaskHost& host, Journal* journal,
              Status code, int failures)
      : FakeTask(TaskKind::kFileTask, id, family, host, journal, 10), code_(code),
        failures_(failures) {}
  std::int32_t Execute(Event& stop) override {
    Note("run");
    for (;;) {
      if (stop.IsSet()) return 0;
      Report(TaskEvent::kStarted);
      if (failures_ == 0) break;
      if (failures_ > 0) --failures_;  // negative: fails for ever
      const std::int32_t r = OnAction(Report(TaskEvent::kError, code_, "item.bin"), stop);
      if (r >= 0) return r;
    }
    Report(TaskEvent::kProgress, bytes_);
    return Done();
  }

 private:
  Status code_;
  int failures_;
};

// Blocks until released (or, unless it ignores it, until the stop event). A shared Concurrency
// counts how many such tasks run at the same time.
class BlockingTask : public FakeTask {
 public:
  struct Gate {
    Event release{Event::ResetMode::kManual};
    Event entered{Event::ResetMode::kManual};
    std::atomic<int> entries{0};
  };
  struct Concurrency {
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
  };
  BlockingTask(std::int32_t id, TaskFamily* family, TaskHost& host, Journal* journal,
               std::shared_ptr<Gate> gate, std::shared_ptr<Concurrency> concurrency = nullptr,
               bool ignoreStop = false)
      : FakeTask(TaskKind::kFileTask, id, family, host, journal, 100), gate_(std::move(gate)),
        concurrency_(concurrency ? std::move(concurrency) : std::make_shared<Concurrency>()),
        ignoreStop_(ignoreStop) {
    tag = "block";
  }
  std::int32_t Execute(Event& stop) override {
    Note("run");
    Report(TaskEvent::kStarted);
    Report(TaskEvent::kProgress, 40);  // a part of the file, before blocking
    const int now = ++concurrency_->inside;
    int max = concurrency_->maxInside.load();
    while (now > max && !concurrency_->maxInside.compare_exchange_weak(max, now)) {
    }
    ++gate_->entries;
    gate_->entered.Set();
    bool released;
    if (ignoreStop_) {
      gate_->release.Wait();
      released = true;
    } else {
      Event* events[] = {&stop, &gate_->release};
      released = Event::WaitAny(events) == 1;
    }
    --concurrency_->inside;
    if (!released) return 0;
    Report(TaskEvent::kProgress, 60);
    return Done();
  }

 private:
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<Concurrency> concurrency_;
  bool ignoreStop_;
};

// Returns 0 without being stopped (a broken task).
class ZeroTask : public FakeTask {
 public:
  ZeroTask(std::int32_t id, TaskFamily* family, TaskHost& host, Journal* journal)
      : FakeTask(TaskKind::kFileTask, id, family, host, journal, 1) {}
  std::int32_t Execute(Event&) override {
    Note("run");
    return 0;
  }
};

// Reports "file exists" until the family's policy lets it overwrite or skip.
class ConflictTask : public FakeTask {
 public:
  ConflictTask(std::int32_t id, TaskFamily* family, TaskHost& host, Journal* journal)
      : FakeTask(TaskKind::kFileTask, id, family, host, journal, 5) {
    tag = "conflict";
  }
  std::int32_t Execute(Event& stop) override {
    Note("run");
    for (;;) {
      if (stop.IsSet()) return 0;
      // The overwrite flag of the create step.
      OverwritePolicy p = family()->overwritePolicy.load();
      bool overwrite = p == OverwritePolicy::kOverwriteAll;
      if (p == OverwritePolicy::kOverwriteOnce) {
        family()->overwritePolicy = OverwritePolicy::kAsk;
        overwrite = true;
      }
      Report(TaskEvent::kStarted);
      if (overwrite) break;
      const TaskAction action = Report(TaskEvent::kError, kFileExists, "name-" + std::to_string(id()));
      if (action == TaskAction::kContinue) break;  // OverwriteAll: the step goes again
      const std::int32_t r = OnAction(action, stop);
      if (r >= 0) return r;
    }
    Note("overwrite");
    Report(TaskEvent::kProgress, bytes_);
    return Done();
  }
};

// Queues children: `dirs` directory-like tasks at the head, `files` step tasks at the tail.
class ParentTask : public FakeTask {
 public:
  ParentTask(std::int32_t id, TaskFamily* family, TaskHost& host, Journal* journal, int dirs,
             int files, std::int64_t fileBytes)
      : FakeTask(TaskKind::kDirectoryTask, id, family, host, journal), dirs_(dirs),
        files_(files), fileBytes_(fileBytes) {
    tag = "parent";
  }
  std::int32_t Execute(Event& stop) override {
    if (stop.IsSet()) return 0;
    Note("run");
    Report(TaskEvent::kStarted);
    for (int i = 0; i < dirs_; ++i) {
      auto child = std::make_unique<ParentTask>(host_.NextTaskId(), family(), host_, journal_,
                                                0, 1, fileBytes_);
      Task* raw = child.get();
      family()->PushFront(std::move(child));
      host_.store().SaveTask(*raw);
    }
    for (int i = 0; i < files_; ++i) {
      auto child = std::make_unique<StepTask>(host_.NextTaskId(), family(), host_, journal_,
                                              fileBytes_, 2);
      Task* raw = child.get();
      family()->PushBack(std::move(child));
      host_.store().SaveTask(*raw);
    }
    return Done();
  }

 private:
  int dirs_, files_;
  std::int64_t fileBytes_;
};

// Records every report; lets a test wait for a condition with a deadline.
class RecordingListener : public TaskFamilyEventListener {
 public:
  struct Entry {
    std::int32_t familyId;
    FamilyChange change;
    std::int32_t taskId;  // 0: none
    TaskEvent event;
    std::int32_t detail;
    Status code;
    FamilyState state;  // the family's state when reported
  };
  void OnTaskFamilyEvent(TaskFamily* family, FamilyChange change, Task* task, TaskEvent event,
                         std::int32_t detail, Status code) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      entries_.push_back(Entry{family->id(), change, task ? task->id() : 0, event, detail, code,
                               family->state.load()});
    }
    cv_.notify_all();
  }
  std::vector<Entry> entries() {
    std::lock_guard<std::mutex> g(mu_);
    return entries_;
  }
  std::vector<Entry> entriesOf(std::int32_t familyId) {
    std::vector<Entry> out;
    for (const Entry& e : entries())
      if (e.familyId == familyId) out.push_back(e);
    return out;
  }
  // Waits until `pred` holds (checked at every report and every 20 ms), at most `deadline`.
  bool WaitUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      lock.unlock();
      const bool ok = pred();
      lock.lock();
      if (ok) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
};

}  // namespace zeph::testing
