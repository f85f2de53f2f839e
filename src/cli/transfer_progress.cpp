/*
 * Builds the text of the live progress lines for the transfer commands. FamilyName, RemainingText
 * and PercentDone turn one family's progress into its name, time-left and percent pieces, and
 * ProgressView::Draw joins them into one line per family id. Draw moves the cursor up over the
 * lines it wrote last time (counted in drawn_) and clears and rewrites each one, so repeated calls
 * redraw in place. Finish zeroes that count so the next Draw writes below what already stands. All
 * output goes to standard error in a single fputs.
 */
#include "cli/transfer_progress.h"

#include <cstdio>

#include "cli/transfer_session.h"
#include "core/size_text.h"

namespace zeph::cli {

std::string FamilyName(const TaskFamily& family) {
  std::string path = family.sourcePath();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RemainingText(std::int64_t remainingBytes, double rate) {
  // Below one byte per second, or with an unknown remainder passed as -1, no estimate is shown.
  if (rate < 1.0 || remainingBytes < 0) return std::string();
  // Rounds to the nearest second: 2,800,000 bytes at 512,000 B/s is 5.47 s, so 5 and the text
  // "0:05".
  const auto seconds = static_cast<std::int64_t>(static_cast<double>(remainingBytes) / rate + 0.5);
  char text[48];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  return text;
}

int PercentDone(const TaskFamily& family) {
  if (family.state.load() == FamilyState::kFinished) return 100;
  FamilyProgress p = family.Progress();
  if (!p.expectedBytes || *p.expectedBytes <= 0) return 0;
  // Done bytes are capped at the expected total so the percent never passes 100; 1,200,000 of
  // 4,000,000 gives 30.
  const std::int64_t done = p.bytesDone < *p.expectedBytes ? p.bytesDone : *p.expectedBytes;
  return static_cast<int>(done * 100 / *p.expectedBytes);
}

void ProgressView::Draw(TaskManager& manager, const std::vector<std::int32_t>& ids) {
  if (!enabled_) return;
  std::string out;
  if (drawn_ > 0) {
    char up[32];
    // ESC [nA moves the cursor up n lines, back to the first line of the last drawing; \r returns
    // to column 0.
    std::snprintf(up, sizeof up, "\r\x1b[%zuA", drawn_);
    out.append(up);
  }
  drawn_ = 0;
  for (std::int32_t id : ids) {
    TaskFamily* family = manager.FindFamily(id);
    // Families that are gone are skipped and not counted in drawn_, so the next Draw moves up only
    // over lines actually written.
    if (!family) continue;
    FamilyProgress p = family->Progress();
    const double rate = family->state.load() == FamilyState::kRunning ? family->meter().Rate() : 0.0;
    // ESC [K erases the rest of the old line so a shorter new line leaves no stale characters.
    out.append("\r\x1b[K[");
    out.append(std::to_string(id));
    out.append("] ");
    out.append(OperationText(family->kind()));
    out.push_back(' ');
    out.append(FamilyName(*family));
    out.append("  ");
    out.append(SizeText(static_cast<std::uint64_t>(p.bytesDone)));
    out.append(" / ");
    out.append(p.expectedBytes ? SizeText(static_cast<std::uint64_t>(*p.expectedBytes)) : "?");
    out.append("  ");
    out.append(std::to_string(PercentDone(*family)));
    out.append("%  ");
    const FamilyState state = family->state.load();
    if (state == FamilyState::kRunning) {
      out.append(SpeedText(static_cast<std::uint64_t>(rate)));
      const std::string left =
          RemainingText(p.expectedBytes ? *p.expectedBytes - p.bytesDone : -1, rate);
      if (!left.empty()) {
        out.append("  ");
        out.append(left);
        out.append(" left");
      }
    } else {
      out.append(StateText(manager, *family));
    }
    out.push_back('\n');
    ++drawn_;
  }
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

void ProgressView::Finish() { drawn_ = 0; }

}  // namespace zeph::cli
