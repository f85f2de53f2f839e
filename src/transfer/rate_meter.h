// RateMeter: bytes moved per time slot over a sliding window (60 slots of 5 seconds), and the
// transfer rate derived from it. One per family (its speed) and two in the task manager
// (all downloads, all other transfers).
//
// Threads: every operation is thread-safe; one internal mutex, held only for the arithmetic.
// The clock is the monotonic tick count in milliseconds; the overloads taking `nowMs` exist
// so that tests can drive it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace zeph {

class RateMeter {
 public:
  static constexpr std::int64_t kSlotCount = 60;
  static constexpr std::int64_t kSlotSeconds = 5;

  // Adds `bytes` to the current slot, moving the window forward first.
  void Add(std::int64_t bytes);
  void Add(std::int64_t bytes, std::uint64_t nowMs);
  // Bytes per second over the window (0 when nothing was ever added).
  double Rate();
  double Rate(std::uint64_t nowMs);

  // The monotonic tick count in milliseconds.
  static std::uint64_t NowMs();

 private:
  std::mutex lock_;
  bool started_ = false;          // guarded by lock_
  std::int64_t newestSlot_ = 0;   // guarded by lock_
  std::int64_t firstSlot_ = 0;    // guarded by lock_
  std::deque<std::int64_t> counts_;  // guarded by lock_
};

}  // namespace zeph
