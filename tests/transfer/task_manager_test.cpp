/*
 * Drives TaskManager with fake tasks and checks what its executors do: run order, a default limit
 * of four running families, pause, resume, cancel and remove, retries with back-off, name
 * conflicts, restart from the binary store, shutdown deadlines, coalesced progress saves, and the
 * password chosen when an upload family is made. The fixture builds the manager over a
 * BinaryFileTaskStore in a temporary directory. It registers a RecordingListener for family and
 * task reports and gives each fake task a Journal to write its steps into. Make must run before
 * Add, which creates a family through CreateFamily, lets the caller queue tasks, then hands the
 * family to AddFamily. The manager field is declared last so it is destroyed before the store,
 * journal and listener it uses.
 */
#include "transfer/task_manager.h"

#include <gtest/gtest.h>

#include <future>

#include "security/encrypt_password.h"
#include "transfer/binary_file_task_store.h"
#include "transfer/fake_tasks.h"
#include "transfer/transfer_test_support.h"

namespace zeph {
namespace {

using namespace std::chrono_literals;
using testing::BlockingTask;
using testing::ConflictTask;
using testing::FailingTask;
using testing::Journal;
using testing::ParentTask;
using testing::RecordingListener;
using testing::StepTask;
using testing::TempDir;
using testing::ZeroTask;

// An error code handed to FailingTask; the log line checked later prints it as 80072EFD.
constexpr Status kNetwork = static_cast<Status>(0x80072EFDu);
using Gate = BlockingTask::Gate;
using Concurrency = BlockingTask::Concurrency;

// Forwards to a real store and counts the family saves.
class CountingStore : public TaskStore {
 public:
  // Holds a reference, so the wrapped store must outlive this object and any manager using it.
  explicit CountingStore(TaskStore& inner) : inner_(inner) {}
  Status Load(TaskStoreRestorer& r, TaskFamilyMap& f) override { return inner_.Load(r, f); }
  // Each SaveFamily call is counted before forwarding. The count is atomic because the manager may
  // save while the test thread reads it.
  Status SaveFamily(const TaskFamily& f) override {
    ++familySaves;
    return inner_.SaveFamily(f);
  }
  Status SaveTask(const Task& t) override { return inner_.SaveTask(t); }
  Status DeleteFamily(std::int32_t id) override { return inner_.DeleteFamily(id); }
  Status DeleteTask(std::int32_t f, std::int32_t t) override { return inner_.DeleteTask(f, t); }
  std::atomic<int> familySaves{0};

 private:
  TaskStore& inner_;
};

// Makes store-less families and fake tasks by the tag kept in their record.
class FakeRestorer : public TaskStoreRestorer {
 public:
  // host_ refers to the test's own pointer, so the manager can be created and assigned to it after
  // the restorer exists, as long as that happens before LoadFromStore.
  FakeRestorer(TaskHost*& host, std::shared_ptr<Gate> gate) : host_(host), gate_(gate) {}
  std::unique_ptr<TaskFamily> RestoreFamily(const FamilyRecord& r) override {
    // Restored families get the stored id, kind and paths, with null for the pointer arguments.
    return std::make_unique<TaskFamily>(r.id, r.kind, nullptr, false, r.sourcePath, nullptr,
                                        false, r.destinationPath);
  }
  std::unique_ptr<Task> RestoreTask(TaskFamily& family, TaskRecord r) override {
    // A task recorded with source name "block" comes back as a BlockingTask on the shared gate.
    // Any other task becomes a StepTask over the recorded size in 2 steps.
    if (r.file.sourceFile.name == "block")
      return std::make_unique<BlockingTask>(r.taskId, &family, *host_, nullptr, gate_);
    return std::make_unique<StepTask>(r.taskId, &family, *host_, nullptr,
                                      r.file.sourceFile.size, 2);
  }

 private:
  TaskHost*& host_;
  std::shared_ptr<Gate> gate_;
};

class TaskManagerTest : public ::testing::Test {
 protected:
  // Three retries with a 1 to 2 ms back-off keep the retry tests fast.
  static TaskManagerOptions Fast() {
    TaskManagerOptions o;
    o.retry.maxRetries = 3;
    o.retry.backoffBase = 1ms;
    o.retry.backoffMax = 2ms;
    return o;
  }
  // Replaces any previous manager and registers the listener again. Without s, the fixture's store
  // is used.
  TaskManager& Make(TaskManagerOptions o = Fast(), TaskStore* s = nullptr) {
    manager = std::make_unique<TaskManager>(s ? *s : store, o);
    manager->AddListener(&listener);
    return *manager;
  }
  // Registers a new Upload family whose tasks `fill` makes.
  std::int32_t Add(const std::function<void(TaskFamily&)>& fill,
                   const std::string& source = "/local/a") {
    TaskManager& m = *manager;
    auto family = m.CreateFamily(m.NextFamilyId(), nullptr, source, nullptr, "/My Disk/", nullptr,
                                 FamilyKind::kUpload);
    fill(*family);
    const std::int32_t id = family->id();
    // AddFamily must accept the family. The id is read before the move because family is empty
    // afterwards.
    EXPECT_EQ(m.AddFamily(std::move(family), false), kOk);
    return id;
  }
  // ignoreStop makes the task keep blocking after it is asked to stop; the shutdown deadline test
  // relies on this.
  std::int32_t AddBlocking(std::shared_ptr<Gate> gate,
                           std::shared_ptr<Concurrency> c = nullptr, bool ignoreStop = false) {
    return Add([&](TaskFamily& f) {
      f.PushBack(std::make_unique<BlockingTask>(manager->NextTaskId(), &f, *manager, &journal,
                                                gate, c, ignoreStop));
    });
  }
  std::int32_t AddSteps(std::int64_t bytes, int steps) {
    return Add([&](TaskFamily& f) {
      f.PushBack(std::make_unique<StepTask>(manager->NextTaskId(), &f, *manager, &journal,
                                            bytes, steps));
    });
  }
  FamilyState State(std::int32_t id) {
    TaskFamily* f = manager->FindFamily(id);
    // A family that is gone reports -1, which matches no real state, so waits on it fail instead
    // of dereferencing null.
    return f ? f->state.load() : static_cast<FamilyState>(-1);
  }
  bool WaitState(std::int32_t id, FamilyState state) {
    // Re-evaluates State through the listener's wait; false means the state was not reached.
    return listener.WaitUntil([&] { return State(id) == state; });
  }
  bool Contains(const std::string& line) {
    for (const auto& l : journal.lines())
      if (l == line) return true;
    return false;
  }

  TempDir dir;
  BinaryFileTaskStore store{dir.path() / "store"};
  Journal journal;
  RecordingListener listener;
  std::unique_ptr<TaskManager> manager;  // destroyed first
};

TEST_F(TaskManagerTest, FirstIdIsTwoAndOneFamilyReportsInOrder) {
  TaskManager& m = Make();
  const std::int32_t id = AddSteps(100, 4);
  // Family ids start at 2.
  EXPECT_EQ(id, 2);
  ASSERT_EQ(m.Start(), kOk);
  ASSERT_TRUE(WaitState(id, FamilyState::kFinished));

  const auto events = listener.entriesOf(id);
  // Eight reports: the family's kAdded, Started, one Progress for each of the 4 steps, Finished,
  // and a final family report with taskId 0 and state Finished.
  ASSERT_EQ(events.size(), 8u);
  const std::int32_t task = events[1].taskId;
  EXPECT_EQ(events[0].change, FamilyChange::kAdded);
  EXPECT_EQ(events[0].taskId, 0);
  EXPECT_EQ(events[1].event, TaskEvent::kStarted);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(events[i].event, TaskEvent::kProgress);
  EXPECT_EQ(events[6].event, TaskEvent::kFinished);
  EXPECT_EQ(events[6].taskId, task);
  EXPECT_EQ(events[7].taskId, 0);
  EXPECT_EQ(events[7].state, FamilyState::kFinished);
  for (const auto& e : events) {
    EXPECT_EQ(e.detail, 1);
    EXPECT_EQ(e.code, kOk);
    EXPECT_NE(e.change, FamilyChange::kRemoved);
  }
  EXPECT_EQ(m.FindFamily(id)->bytesDone(), 100);
  // Only the upload rate moves, since this is an Upload family.
  EXPECT_GT(m.UploadRate(), 0.0);
  EXPECT_EQ(m.DownloadRate(), 0.0);
}

TEST_F(TaskManagerTest, TasksRunInOrderChildrenQueuedAndExpectedBytesSetOnce) {
  TaskManager& m = Make();
  std::int32_t parent = 0, step = 0;
  // The parent's children are numbered when it runs, after step was taken, so they get step + 1
  // onwards.
  const std::int32_t id = Add([&](TaskFamily& f) {
    parent = m.NextTaskId();
    f.PushBack(std::make_unique<ParentTask>(parent, &f, m, &journal, 1, 2, 10));
    step = m.NextTaskId();
    f.PushBack(std::make_unique<StepTask>(step, &f, m, &journal, 30, 3));
  });
  ASSERT_EQ(m.Start(), kOk);
  ASSERT_TRUE(WaitState(id, FamilyState::kFinished));
  // parent -> its subfolder task (head) -> the step task -> the two files -> the subfolder's file
  const auto lines = journal.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "run:" + std::to_string(parent));
  // The parent puts its subfolder task at the head of the queue, so that task runs before the step
  // task queued earlier.
  EXPECT_EQ(lines[1], "run:" + std::to_string(step + 1));  // then the two files: step+2, +3
  EXPECT_EQ(lines[2], "run:" + std::to_string(step));
  TaskFamily* f = m.FindFamily(id);
  // Expected bytes, set once for the family, total 60: the step task's 30 plus 30 from the
  // parent's tree.
  EXPECT_EQ(f->expectedBytes().value_or(-1), 60);
  EXPECT_EQ(f->bytesDone(), 60);
  EXPECT_TRUE(f->QueueEmpty());
}

TEST_F(TaskManagerTest, AtMostFourRunAndTheNextWaitingStartsWhenOneEnds) {
  TaskManager& m = Make();
  // One Concurrency shared by all six tasks records the most tasks inside their gates at once.
  auto c = std::make_shared<Concurrency>();
  std::vector<std::shared_ptr<Gate>> gates;
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 6; ++i) {
    gates.push_back(std::make_shared<Gate>());
    ids.push_back(AddBlocking(gates.back(), c));
  }
  ASSERT_EQ(m.Start(), kOk);
  // Only four enter under the default limit; families five and six stay Waiting.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(gates[i]->entered.Wait(10s)) << i;
  EXPECT_EQ(State(ids[4]), FamilyState::kWaiting);
  EXPECT_EQ(State(ids[5]), FamilyState::kWaiting);
  EXPECT_EQ(m.RunningExecutors(), 4u);

  gates[1]->release.Set();
  // Ending family two's task starts family five, the lowest waiting id, with no call from the
  // test.
  ASSERT_TRUE(gates[4]->entered.Wait(10s));  // the next in id order, without user action
  EXPECT_EQ(State(ids[1]), FamilyState::kFinished);
  EXPECT_EQ(State(ids[5]), FamilyState::kWaiting);

  for (auto& g : gates) g->release.Set();
  for (std::int32_t id : ids) ASSERT_TRUE(WaitState(id, FamilyState::kFinished)) << id;
  // All six finished without more than four ever being inside at the same time.
  EXPECT_EQ(c->maxInside.load(), 4);
}

TEST_F(TaskManagerTest, PauseResumeCancelRemoveOfARunningFamily) {
  TaskManager& m = Make();
  auto gate = std::make_shared<Gate>();
  const std::int32_t id = AddBlocking(gate);
  ASSERT_EQ(m.Start(), kOk);
  ASSERT_TRUE(gate->entered.Wait(10s));
  // While the family is Running, cancel, resume and removing with files are all refused with 0.
  EXPECT_EQ(m.CancelFamily(id), 0);     // only a Paused family
  EXPECT_EQ(m.ResumeFamily(id, true), 0);
  EXPECT_EQ(m.RemoveFamily(id, true), 0);  // deleting the files of a Running family: no

  // Pause returns once the run has ended: Paused, the task back in the queue, saved.
  EXPECT_EQ(m.PauseFamily(id), 1);
  TaskFamily* f = m.FindFamily(id);
  EXPECT_EQ(f->state.load(), FamilyState::kPaused);
  EXPECT_EQ(f->lastError.load(), kAborted);
  EXPECT_EQ(f->QueueSize(), 1u);
  // The 40 bytes reported before the gate stay counted after the pause.
  EXPECT_EQ(f->bytesDone(), 40);
  EXPECT_EQ(listener.entriesOf(id).back().state, FamilyState::kPaused);

  // entered is reset so the Wait below sees only the resumed run.
  gate->entered.Reset();
  EXPECT_EQ(m.ResumeFamily(id, true), 1);
  ASSERT_TRUE(gate->entered.Wait(10s));
  // The task entered the gate a second time, and the resume cleared kAborted.
  EXPECT_EQ(gate->entries.load(), 2);
  EXPECT_EQ(f->lastError.load(), kOk);

  EXPECT_EQ(m.PauseFamily(id), 1);
  // Cancel needs a Paused family, hence the pause first. The cancelled family ends Finished, and
  // the journal's last line is a cancel.
  EXPECT_EQ(m.CancelFamily(id), 1);
  ASSERT_TRUE(WaitState(id, FamilyState::kFinished));
  const auto lines = journal.lines();
  EXPECT_EQ(lines.back().rfind("cancel:", 0), 0u);

  const auto familyFile = store.folder() / BinaryFileTaskStore::FamilyFileName(id);
  EXPECT_TRUE(std::filesystem::exists(familyFile));
  // Removing with files deletes the family's store file and reports kRemoved.
  EXPECT_EQ(m.RemoveFamily(id, true), 1);
  EXPECT_EQ(m.FindFamily(id), nullptr);
  EXPECT_FALSE(std::filesystem::exists(familyFile));
  EXPECT_EQ(listener.entries().back().change, FamilyChange::kRemoved);

  // Removing a Running family without its files stops it first; the files stay.
  auto gate2 = std::make_shared<Gate>();
  // Added after Start, this family begins running without another Start call.
  const std::int32_t id2 = AddBlocking(gate2);
  ASSERT_TRUE(gate2->entered.Wait(10s));
  EXPECT_EQ(m.RemoveFamily(id2, false), 1);
  EXPECT_EQ(m.FindFamily(id2), nullptr);
  EXPECT_TRUE(std::filesystem::exists(store.folder() / BinaryFileTaskStore::FamilyFileName(id2)));
  EXPECT_EQ(m.RunningExecutors() <= 1u, true);
}

TEST_F(TaskManagerTest, PausedWaitingFamilyGoesBackInLineWithoutStarting) {
  TaskManagerOptions o = Fast();
  // One running family at a time, so b stays Waiting behind a.
  o.maxRunning = 1;
  TaskManager& m = Make(o);
  auto first = std::make_shared<Gate>();
  auto second = std::make_shared<Gate>();
  const std::int32_t a = AddBlocking(first);
  const std::int32_t b = AddBlocking(second);
  ASSERT_EQ(m.Start(), kOk);
  ASSERT_TRUE(first->entered.Wait(10s));
  // Pausing a Waiting family needs no run to end. Resuming puts it back to Waiting, and it has not
  // entered its gate because a still holds the only slot.
  EXPECT_EQ(m.PauseFamily(b), 1);
  EXPECT_EQ(State(b), FamilyState::kPaused);
  EXPECT_EQ(m.ResumeFamily(b, true), 1);
  EXPECT_EQ(State(b), FamilyState::kWaiting);
  EXPECT_EQ(second->entries.load(), 0);
  EXPECT_EQ(m.RunningExecutors(), 1u);

  // PauseFamilies with a Waiting and a Running one: both end Paused, nothing starts between.
  EXPECT_EQ(m.PauseFamilies({a, b}), 1);
  EXPECT_EQ(State(a), FamilyState::kPaused);
  EXPECT_EQ(State(b), FamilyState::kPaused);
  EXPECT_EQ(second->entries.load(), 0);

  // ResumeFamilies, like PauseFamilies, returns 1 here rather than the number of families.
  EXPECT_EQ(m.ResumeFamilies({a, b}), 1);
  first->release.Set();
  second->release.Set();
  ASSERT_TRUE(WaitState(a, FamilyState::kFinished));
  ASSERT_TRUE(WaitState(b, FamilyState::kFinished));
  const auto counts = m.FamilySummary();
  EXPECT_EQ(counts.finished, 2u);
  // ClearCompleted removes both finished families and returns their number.
  EXPECT_EQ(m.ClearCompleted(), 2u);
  EXPECT_TRUE(m.FamilyIds().empty());
}

TEST_F(TaskManagerTest, RetriesThenSucceedsAndAFailureThatStaysStopsTheFamily) {
  testing::LogCapture log;
  TaskManager& m = Make();
  const std::int32_t ok = Add([&](TaskFamily& f) {
    // Fails three times with kNetwork, then succeeds.
    f.PushBack(std::make_unique<FailingTask>(m.NextTaskId(), &f, m, &journal, kNetwork, 3));
  });
  const std::int32_t stuck = Add([&](TaskFamily& f) {
    // A count of -1 makes the task fail on every attempt.
    f.PushBack(std::make_unique<FailingTask>(m.NextTaskId(), &f, m, &journal, kNetwork, -1));
  });
  const std::int32_t userPaused = AddSteps(10, 1);
  // Paused before Start, so it has never run. It is the user-paused family that ResumeAll(false)
  // must skip.
  EXPECT_EQ(m.PauseFamily(userPaused), 1);
  ASSERT_EQ(m.Start(), kOk);

  ASSERT_TRUE(WaitState(ok, FamilyState::kFinished));
  int retries = 0;
  for (const auto& e : listener.entriesOf(ok)) {
    if (e.event != TaskEvent::kError) continue;
    ++retries;
    EXPECT_EQ(e.detail, static_cast<int>(TaskAction::kRetry));
    EXPECT_EQ(e.code, kNetwork);
  }
  // Each retry is an Error report with detail kRetry. The tally counts the three failures, and the
  // final success clears lastError.
  EXPECT_EQ(retries, 3);
  EXPECT_EQ(m.FindFamily(ok)->errorTally()[kNetwork], 3u);
  EXPECT_EQ(m.FindFamily(ok)->lastError.load(), kOk);
  EXPECT_TRUE(log.sink().Contains("task error [80072EFD], retrying..."));
  EXPECT_EQ(m.lastErrorItem(), "item.bin");

  // A failure that stays: the attempts' Started reports do not reset the count; after the
  // limit the family stops with the code, and ResumeAll(false) takes it up again, but not
  // the family the user paused.
  ASSERT_TRUE(WaitState(stuck, FamilyState::kPaused));
  TaskFamily* f = m.FindFamily(stuck);
  EXPECT_EQ(f->lastError.load(), kNetwork);
  EXPECT_EQ(f->QueueSize(), 1u);
  const auto last = listener.entriesOf(stuck);
  ASSERT_GE(last.size(), 2u);
  EXPECT_EQ(last[last.size() - 2].detail, static_cast<int>(TaskAction::kStop));
  // Three retries plus the stopping failure give a tally of 4; the task stays queued for a later
  // resume.
  EXPECT_EQ(f->errorTally()[kNetwork], 4u);

  // Resumes only the family stopped by an error and returns 1. Its next run fails four more times,
  // bringing the tally to 8, and pauses again.
  EXPECT_EQ(m.ResumeAll(false), 1u);
  EXPECT_EQ(State(userPaused), FamilyState::kPaused);
  ASSERT_TRUE(listener.WaitUntil([&] { return f->errorTally()[kNetwork] == 8u; }));
  ASSERT_TRUE(WaitState(stuck, FamilyState::kPaused));
  // With true, the user-paused family is resumed as well, so both are counted.
  EXPECT_EQ(m.ResumeAll(true), 2u);
  ASSERT_TRUE(WaitState(userPaused, FamilyState::kFinished));
}

TEST_F(TaskManagerTest, ABrokenTaskThatReturnsWithoutStoppingEndsTheRun) {
  TaskManager& m = Make();
  const std::int32_t id = Add([&](TaskFamily& f) {
    // ZeroTask returns from its run without finishing or stopping. The manager pauses the family
    // after that single run and keeps the task queued.
    f.PushBack(std::make_unique<ZeroTask>(m.NextTaskId(), &f, m, &journal));
  });
  ASSERT_EQ(m.Start(), kOk);
  ASSERT_TRUE(WaitState(id, FamilyState::kPaused));
  EXPECT_EQ(journal.lines().size(), 1u);
  EXPECT_EQ(m.FindFamily(id)->QueueSize(), 1u);
}

TEST_F(TaskManagerTest, NameConflictWaitsForTheDecisionAndTheAnswerResumes) {
  TaskManager& m = Make();
  std::int32_t t1 = 0, t2 = 0;
  const std::int32_t id = Add([&](TaskFamily& f) {
    t1 = m.NextTaskId();
    f.PushBack(std::make_unique<ConflictTask>(t1, &f, m, &journal));
    t2 = m.NextTaskId();
    f.PushBack(std::make_unique<ConflictTask>(t2, &f, m, &journal));
  });
  // A family with no pending conflict, so answering it is refused with 0.
  const std::int32_t plain = AddSteps(10, 1);
  EXPECT_EQ(m.ResolveConflict(plain, OverwritePolicy::kOverwriteAll), 0);
  ASSERT_EQ(m.Start(), kOk);

  auto waitDecision = [&](std::int32_t task) {
    return listener.WaitUntil([&] {
      auto c = m.PendingConflict(id);
      return State(id) == FamilyState::kPaused && c && c->taskId == task;
    });
  };
  // The first conflict stops the family: it is Paused, with an Error report carrying kStop and
  // kFileExists, and a pending conflict naming t1 and its item.
  ASSERT_TRUE(waitDecision(t1));
  EXPECT_TRUE(m.AwaitingDecision(id));
  EXPECT_EQ(m.PendingConflict(id)->item, "name-" + std::to_string(t1));
  const auto events = listener.entriesOf(id);
  auto err = std::find_if(events.begin(), events.end(),
                          [](const auto& e) { return e.event == TaskEvent::kError; });
  ASSERT_NE(err, events.end());
  EXPECT_EQ(err->detail, static_cast<int>(TaskAction::kStop));
  EXPECT_EQ(err->code, kFileExists);
  EXPECT_EQ(m.FindFamily(id)->lastError.load(), kFileExists);

  EXPECT_EQ(m.ResolveConflict(id, OverwritePolicy::kAsk), 0);  // not an answer
  // SkipOnce skips only t1. The policy falls back to kAsk, so t2 raises its own conflict.
  EXPECT_EQ(m.ResolveConflict(id, OverwritePolicy::kSkipOnce), 1);
  ASSERT_TRUE(waitDecision(t2));  // the first skipped, the second asks again
  EXPECT_TRUE(Contains("skip:" + std::to_string(t1)));
  EXPECT_EQ(m.FindFamily(id)->overwritePolicy.load(), OverwritePolicy::kAsk);

  // OverwriteAll lets t2 overwrite, and the family finishes with no decision pending.
  EXPECT_EQ(m.ResolveConflict(id, OverwritePolicy::kOverwriteAll), 1);
  ASSERT_TRUE(WaitState(id, FamilyState::kFinished));
  EXPECT_TRUE(Contains("overwrite:" + std::to_string(t2)));
  EXPECT_FALSE(m.AwaitingDecision(id));

  // An answer given the moment the question arrives (the run may not have ended yet).
  const std::int32_t quick = Add([&](TaskFamily& f) {
    f.PushBack(std::make_unique<ConflictTask>(m.NextTaskId(), &f, m, &journal));
  });
  ASSERT_TRUE(listener.WaitUntil([&] {
    for (const auto& e : listener.entriesOf(quick))
      if (e.event == TaskEvent::kError) return true;
    return false;
  }));
  EXPECT_EQ(m.ResolveConflict(quick, OverwritePolicy::kOverwriteOnce), 1);
  ASSERT_TRUE(WaitState(quick, FamilyState::kFinished));
}

TEST_F(TaskManagerTest, RestartRestoresFamiliesAsTheyWereLeft) {
  TaskManagerOptions o = Fast();
  // One slot, so "waiting" really waits while "running" holds it.
  o.maxRunning = 1;
  std::int32_t finished, running, waiting, paused;
  {
    TaskManager& m = Make(o);
    finished = AddSteps(10, 1);
    ASSERT_EQ(m.Start(), kOk);
    ASSERT_TRUE(WaitState(finished, FamilyState::kFinished));
    auto gate = std::make_shared<Gate>();
    running = AddBlocking(gate);
    ASSERT_TRUE(gate->entered.Wait(10s));
    waiting = AddSteps(20, 2);
    paused = AddSteps(30, 3);
    EXPECT_EQ(m.PauseFamily(paused), 1);
    // Shutdown stops the blocking task within the deadline and returns true. The family it
    // interrupted goes back to Waiting, not Paused.
    EXPECT_TRUE(m.Shutdown(10s));
    EXPECT_EQ(State(running), FamilyState::kWaiting);
    EXPECT_EQ(m.ResumeFamily(paused, true), 0);  // nothing starts after shutdown
    // Destroying the manager leaves only the store files for the next manager to read.
    manager.reset();
  }
  // The restorer is built before the manager exists, so host is filled in after Make.
  TaskHost* host = nullptr;
  auto gate = std::make_shared<Gate>();
  // The gate is already open, so a restored BlockingTask does not wait on it.
  gate->release.Set();
  FakeRestorer restorer(host, gate);
  const std::size_t before = listener.entries().size();
  TaskManager& m = Make(o);
  host = &m;
  ASSERT_EQ(m.LoadFromStore(restorer), kOk);
  EXPECT_EQ(State(finished), FamilyState::kFinished);
  EXPECT_EQ(State(running), FamilyState::kWaiting);  // it was running: it runs again
  EXPECT_EQ(State(waiting), FamilyState::kWaiting);
  EXPECT_EQ(State(paused), FamilyState::kPaused);
  // The paused family keeps kAborted, the error its pause recorded.
  EXPECT_EQ(m.FindFamily(paused)->lastError.load(), kAborted);
  // Progress and queue are restored: 40 bytes done and one queued task.
  EXPECT_EQ(m.FindFamily(running)->bytesDone(), 40);
  EXPECT_EQ(m.FindFamily(running)->QueueSize(), 1u);
  // Family ids continue past the highest one loaded.
  EXPECT_GT(m.NextFamilyId(), paused);
  EXPECT_EQ(listener.entries().size(), before + 4);  // four kAdded

  ASSERT_EQ(m.Start(), kOk);
  ASSERT_TRUE(WaitState(running, FamilyState::kFinished));
  ASSERT_TRUE(WaitState(waiting, FamilyState::kFinished));
  EXPECT_EQ(m.FindFamily(running)->bytesDone(), 140);  // 40 before, then the whole file again
  // A family stored as Paused is not started by Start.
  EXPECT_EQ(State(paused), FamilyState::kPaused);
}

TEST_F(TaskManagerTest, ShutdownReturnsWithinItsDeadline) {
  TaskManager& m = Make();
  std::vector<std::shared_ptr<Gate>> gates;
  for (int i = 0; i < 3; ++i) {
    gates.push_back(std::make_shared<Gate>());
    // Three families whose tasks stop when asked.
    AddBlocking(gates.back());
  }
  auto stubborn = std::make_shared<Gate>();
  // This task ignores stop requests, so Shutdown cannot end it.
  const std::int32_t late = AddBlocking(stubborn, nullptr, /*ignoreStop=*/true);
  ASSERT_EQ(m.Start(), kOk);
  for (auto& g : gates) ASSERT_TRUE(g->entered.Wait(10s));
  ASSERT_TRUE(stubborn->entered.Wait(10s));

  // Shutdown runs on another thread, so a hang fails the test after 10 s instead of blocking it.
  auto done = std::async(std::launch::async, [&m] { return m.Shutdown(200ms); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "shutdown hangs";
  // Shutdown gives up after its 200 ms and returns false, leaving the stubborn family Running
  // while the others are back to Waiting.
  EXPECT_FALSE(done.get());  // the stubborn task is still running
  EXPECT_EQ(State(late), FamilyState::kRunning);
  for (std::int32_t id : m.FamilyIds()) {
    if (id == late) continue;
    EXPECT_EQ(State(id), FamilyState::kWaiting);
  }

  stubborn->release.Set();
  manager.reset();  // waits for the stubborn executor, then frees everything
}

TEST_F(TaskManagerTest, ARetryBackOffEndsAtPauseAndShutdown) {
  TaskManagerOptions o = Fast();
  // A one-hour back-off, so these calls can return in time only if the wait is cut short.
  o.retry.backoffBase = std::chrono::hours(1);
  o.retry.backoffMax = std::chrono::hours(1);
  TaskManager& m = Make(o);
  auto failing = [&](TaskFamily& f) {
    f.PushBack(std::make_unique<FailingTask>(m.NextTaskId(), &f, m, &journal, kNetwork, -1));
  };
  const std::int32_t a = Add(failing, "/local/a");
  const std::int32_t b = Add(failing, "/local/b");
  ASSERT_EQ(m.Start(), kOk);
  auto retrying = [&](std::int32_t id) {
    return listener.WaitUntil([&] {
      for (const auto& e : listener.entriesOf(id))
        if (e.event == TaskEvent::kError) return true;
      return false;
    });
  };
  // Both families have reported a failure and are in their back-off.
  ASSERT_TRUE(retrying(a));
  ASSERT_TRUE(retrying(b));
  // Pause cuts the back-off short instead of waiting it out, and records kAborted.
  auto paused = std::async(std::launch::async, [&m, a] { return m.PauseFamily(a); });
  ASSERT_EQ(paused.wait_for(10s), std::future_status::ready) << "pause waits out the back-off";
  EXPECT_EQ(State(a), FamilyState::kPaused);
  EXPECT_EQ(m.FindFamily(a)->lastError.load(), kAborted);

  // Shutdown also cuts b's back-off short, returns true, and leaves b Waiting for the next start.
  auto done = std::async(std::launch::async, [&m] { return m.Shutdown(10s); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "shutdown waits out the back-off";
  EXPECT_TRUE(done.get());
  EXPECT_EQ(State(b), FamilyState::kWaiting);
}

TEST_F(TaskManagerTest, ProgressSavesAreCoalescedOnlyWhenAsked) {
  // Zero means no coalescing; one hour means at most a few saves.
  for (const auto interval : {0ms, 3600000ms}) {
    CountingStore counting(store);
    TaskManagerOptions o = Fast();
    o.progressSaveInterval = interval;
    TaskManager& m = Make(o, &counting);
    // 100 steps give 100 progress reports over 200 bytes.
    const std::int32_t id = AddSteps(200, 100);
    ASSERT_EQ(m.Start(), kOk);
    ASSERT_TRUE(WaitState(id, FamilyState::kFinished));
    if (interval.count() == 0) {
      EXPECT_GE(counting.familySaves.load(), 100) << "a save per progress event";
    } else {
      // With a one-hour interval, the saves drop to at most 5 for the whole run.
      EXPECT_LE(counting.familySaves.load(), 5);
    }
    // The manager is destroyed before the store is read directly.
    manager.reset();

    // Whatever the interval, the stored family has every byte.
    TaskHost* host = nullptr;
    FakeRestorer restorer(host, std::make_shared<Gate>());
    TaskFamilyMap loaded;
    // Reading the store directly shows that the final state and all 200 bytes were saved, even
    // when progress saves were coalesced.
    ASSERT_EQ(store.Load(restorer, loaded), kOk);
    ASSERT_EQ(loaded.count(id), 1u);
    EXPECT_EQ(loaded[id]->bytesDone(), 200);
    EXPECT_EQ(loaded[id]->state.load(), FamilyState::kFinished);
    // Deleted so the next pass starts without this family in the store.
    store.DeleteFamily(id);
  }
}

TEST_F(TaskManagerTest, CreateFamilyChoosesTheUploadPassword) {
  TaskManager& m = Make();
  bool encrypt = true;
  int asked = 0;
  bool accept = true;
  // The chooser's first callback offers no stored password, so the second, which asks the user, is
  // called. It answers with accept, "secret1" and true.
  EncryptPasswordChooser chooser([] { return std::optional<std::string>(); },
                                 [&] {
                                   ++asked;
                                   return EncryptPasswordChooser::Answer{accept, "secret1", true};
                                 });
  m.SetUploadEncryption([&] { return encrypt; }, &chooser);

  ItemInfo item;
  // An encrypted upload takes the chosen password and marks the item passed in as encrypted.
  auto up = m.CreateFamily(m.NextFamilyId(), nullptr, "/l/a", nullptr, "/r/", &item,
                           FamilyKind::kUpload);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->PasswordText(), "secret1");
  EXPECT_EQ(item.encryption, EncryptionMark::kEncrypted);
  EXPECT_EQ(up->state.load(), FamilyState::kWaiting);
  EXPECT_GT(up->createdTime, 0);

  auto down = m.CreateFamily(m.NextFamilyId(), nullptr, "/r/a", nullptr, "/l/", nullptr,
                             FamilyKind::kDownload);
  EXPECT_FALSE(down->HasPassword());
  // Backup families get OverwriteAll and no password.
  auto backup = m.CreateFamily(m.NextFamilyId(), nullptr, "/l/", nullptr, "/b/", nullptr,
                               FamilyKind::kBackup);
  EXPECT_EQ(backup->overwritePolicy.load(), OverwritePolicy::kOverwriteAll);
  EXPECT_FALSE(backup->HasPassword());

  // A refused question refuses the upload and leaves the item alone.
  chooser.Reset();
  // After Reset the chooser asks again, and this time the answer is a refusal.
  accept = false;
  ItemInfo other;
  // A refusal makes CreateFamily return no family, and the item's mark stays plain.
  EXPECT_FALSE(m.CreateFamily(m.NextFamilyId(), nullptr, "/l/b", nullptr, "/r/", &other,
                              FamilyKind::kUpload));
  EXPECT_EQ(other.encryption, EncryptionMark::kPlain);
  encrypt = false;
  auto plain = m.CreateFamily(m.NextFamilyId(), nullptr, "/l/c", nullptr, "/r/", &other,
                              FamilyKind::kUpload);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->HasPassword());
  // With encryption off, the question is not asked, so there are two questions in all.
  EXPECT_EQ(asked, 2);

  // HasSameFamily compares the paths of unfinished families.
  const std::string src = up->sourcePath();
  ASSERT_EQ(m.AddFamily(std::move(up), false), kOk);
  // A new family with the same source path is reported as the same as the unfinished family just
  // added.
  auto twin = m.CreateFamily(m.NextFamilyId(), nullptr, src, nullptr, "/r/", nullptr,
                             FamilyKind::kUpload);
  EXPECT_TRUE(m.HasSameFamily(*twin));
}

}  // namespace
}  // namespace zeph
