/*
 * Counts bytes into fixed time slots over a sliding window and derives a rate from them. Add moves
 * the window forward to the current slot, dropping the slots that fell out and padding with zeros.
 * Rate first calls Add(0), so idle time lowers the result.
 */
#include "transfer/rate_meter.h"

#include <chrono>

namespace zeph {

std::uint64_t RateMeter::NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void RateMeter::Add(std::int64_t bytes) { Add(bytes, NowMs()); }

void RateMeter::Add(std::int64_t bytes, std::uint64_t nowMs) {
  const auto slot = static_cast<std::int64_t>(nowMs / 1000) / kSlotSeconds;
  std::lock_guard<std::mutex> guard(lock_);
  if (bytes == 0 && started_ && slot == newestSlot_) return;
  std::int64_t passed = 1;
  if (!started_) {
    started_ = true;
    firstSlot_ = slot;
  } else {
    passed = slot - newestSlot_;
    if (passed < 0) passed = 0;  // the clock never goes back; be safe anyway
  }
  // Example: a full window of 60 slots that moves on 3 slots drops 3 and appends 3 zeros; the
  // first Add just fills all 60.
  std::int64_t drop = static_cast<std::int64_t>(counts_.size()) - kSlotCount + passed;
  while (drop-- > 0 && !counts_.empty()) counts_.pop_front();
  while (static_cast<std::int64_t>(counts_.size()) < kSlotCount) counts_.push_back(0);
  newestSlot_ = slot;
  counts_.back() += bytes;
}

double RateMeter::Rate() { return Rate(NowMs()); }

double RateMeter::Rate(std::uint64_t nowMs) {
  Add(0, nowMs);
  std::lock_guard<std::mutex> guard(lock_);
  if (counts_.empty()) return 0.0;
  std::int64_t sum = 0;
  for (std::int64_t c : counts_) sum += c;
  std::int64_t span = newestSlot_ - firstSlot_ + 1;
  // Until a full window has passed, only the slots since the first Add count: three slots give 15
  // seconds.
  std::int64_t seconds = span < kSlotCount ? kSlotSeconds * span
                                           : kSlotSeconds * static_cast<std::int64_t>(counts_.size());
  return seconds > 0 ? static_cast<double>(sum) / static_cast<double>(seconds) : 0.0;
}

}  // namespace zeph
