// TaskFamily: the queue operations the executor and the directory tasks rely on, progress
// bookkeeping, and the rate meter.
#include "transfer/task_family.h"

#include <gtest/gtest.h>

#include <thread>

#include "transfer/rate_meter.h"
#include "transfer_test_support.h"

namespace zeph {
namespace {

using testing::RecordTask;

std::vector<std::int32_t> QueueIds(const TaskFamily& f) {
  std::vector<std::int32_t> ids;
  f.ForEachQueued([&](Task& t) { ids.push_back(t.id()); });
  return ids;
}

TEST(TaskFamily, DirectoryTasksGoAheadOfFilesAndInterruptedTasksReturnToTheHead) {
  TaskFamily f(2, FamilyKind::kUpload, nullptr, false, "a/", nullptr, false, "/b/");
  f.PushBack(std::make_unique<RecordTask>(TaskKind::kFileTask, 10, &f));
  f.PushBack(std::make_unique<RecordTask>(TaskKind::kFileTask, 11, &f));
  // A folder with subfolders A (12) then B (13): B ends up first.
  f.PushFront(std::make_unique<RecordTask>(TaskKind::kDirectoryTask, 12, &f));
  f.PushFront(std::make_unique<RecordTask>(TaskKind::kDirectoryTask, 13, &f));
  EXPECT_EQ(QueueIds(f), (std::vector<std::int32_t>{13, 12, 10, 11}));

  Task* head = f.TakeHead();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->id(), 13);
  EXPECT_EQ(f.currentTask(), head);
  EXPECT_EQ(f.QueueSize(), 3u);
  f.ReturnCurrent();  // interrupted: back at the head
  EXPECT_EQ(f.currentTask(), nullptr);
  EXPECT_EQ(QueueIds(f), (std::vector<std::int32_t>{13, 12, 10, 11}));

  for (std::int32_t want : {13, 12, 10, 11}) {
    Task* t = f.TakeHead();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id(), want);
    EXPECT_EQ(t->family(), &f);
    f.DropCurrent();
  }
  EXPECT_EQ(f.TakeHead(), nullptr);
  EXPECT_TRUE(f.QueueEmpty());
}

TEST(TaskFamily, ProgressAndPassword) {
  TaskFamily f(3, FamilyKind::kDownload, nullptr, false, "/r/", nullptr, false, "l/");
  EXPECT_FALSE(f.expectedBytes().has_value());
  EXPECT_TRUE(f.SetExpectedBytesOnce(1000));
  EXPECT_FALSE(f.SetExpectedBytesOnce(2000));  // set exactly once
  EXPECT_EQ(f.expectedBytes(), std::optional<std::int64_t>(1000));

  f.AddBytesDone(32768);
  f.AddBytesDone(100);
  f.SubtractBytesDone(100);  // a rollback
  EXPECT_EQ(f.bytesDone(), 32768);

  f.StartRun(1000);
  f.UpdateRunElapsed(1500);
  f.UpdateRunElapsed(1700);
  EXPECT_EQ(f.runElapsed(), 700);
  EXPECT_EQ(f.elapsed(), 700);
  f.StartRun(5000);  // a second run adds to the total
  f.UpdateRunElapsed(5100);
  EXPECT_EQ(f.elapsed(), 800);

  EXPECT_FALSE(f.HasPassword());
  f.SetPassword("secret");
  EXPECT_TRUE(f.HasPassword());
  EXPECT_EQ(f.PasswordText(), "secret");
  f.SetPassword(std::string(300, 'x'));  // cut to the 256-byte field
  EXPECT_EQ(f.PasswordText(), std::string(256, 'x'));

  f.CountError(kFileNotFound);
  f.CountError(kFileNotFound);
  EXPECT_EQ(f.errorTally().at(kFileNotFound), 2u);
}

TEST(TaskFamily, ConcurrentProducersAndAConsumerLoseNoTask) {
  TaskFamily f(4, FamilyKind::kUpload, nullptr, false, "a/", nullptr, false, "/b/");
  constexpr int kPerThread = 500;
  auto produce = [&](int base, bool front) {
    for (int i = 0; i < kPerThread; ++i) {
      auto t = std::make_unique<RecordTask>(TaskKind::kFileTask, base + i, &f);
      front ? f.PushFront(std::move(t)) : f.PushBack(std::move(t));
    }
  };
  int taken = 0;
  std::thread a(produce, 0, true), b(produce, 10000, false);
  while (taken < 2 * kPerThread) {
    if (f.TakeHead()) {
      f.DropCurrent();
      ++taken;
    } else {
      std::this_thread::yield();
    }
  }
  a.join();
  b.join();
  EXPECT_TRUE(f.QueueEmpty());
}

TEST(RateMeter, AveragesOverTheSlotsSeen) {
  RateMeter m;
  EXPECT_EQ(m.Rate(1'000'000), 0.0);
  RateMeter n;
  n.Add(5000, 1'000'000);           // slot 200
  EXPECT_DOUBLE_EQ(n.Rate(1'000'000), 1000.0);  // one 5-second slot
  n.Add(5000, 1'006'000);           // slot 201
  EXPECT_DOUBLE_EQ(n.Rate(1'006'000), 1000.0);  // 10000 bytes over 10 seconds
  // After more than the window, old slots have dropped out and the span is 300 s.
  n.Add(3000, 1'000'000 + 400'000);
  EXPECT_DOUBLE_EQ(n.Rate(1'000'000 + 400'000), 10.0);
}

}  // namespace
}  // namespace zeph
