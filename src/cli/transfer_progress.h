// The progress lines of the transfer commands on a terminal: one line per family, drawn
// again in place (standard error) while the families run.
//
//   [3] upload report.pdf  1.20 MB / 4.00 MB  30%  512.00 KB/s  0:06 left
//
// Threads: the command's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/task_manager.h"

namespace zeph::cli {

// The last name of a family's source path (a file or folder name).
std::string FamilyName(const TaskFamily& family);
// "0:06", "1:02:03"; "" when the rate is 0 or nothing is known.
std::string RemainingText(std::int64_t remainingBytes, double rate);
// Whole percent of the expected bytes (0 when unknown; 100 once finished).
int PercentDone(const TaskFamily& family);

class ProgressView {
 public:
  // `enabled`: standard error is a terminal and no -q / --json.
  explicit ProgressView(bool enabled) : enabled_(enabled) {}
  bool enabled() const { return enabled_; }
  // Draws the lines of `ids` over the ones drawn before.
  void Draw(TaskManager& manager, const std::vector<std::int32_t>& ids);
  // Leaves the last lines standing; the next Draw starts below them.
  void Finish();

 private:
  bool enabled_;
  std::size_t drawn_ = 0;
};

}  // namespace zeph::cli
