/*
 * Runs a command's families in the foreground and describes them. Each round of RunFamilies checks
 * the interrupt flag, looks at every family's state, answers conflicts by the flags
 * (DecideByFlags) or by asking on the terminal (AskDecision), redraws the ProgressView and then
 * waits on the session's changed event. The loop ends when no family is waiting or running, or on
 * an interrupt. After that each unfinished family is reported and the exit code is picked.
 * FamilyJson, FamilyLine and PrintFamiliesJson render families for JSON output and for the
 * transfer list.
 */
#include "cli/transfer_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>

#include "cli/cli_app.h"
#include "cli/error_text.h"
#include "cli/password_prompt.h"
#include "cli/text_output.h"
#include "cli/transfer_progress.h"
#include "core/size_text.h"

namespace zeph::cli {
namespace {

using Clock = std::chrono::steady_clock;
// kWakeEvery bounds each wait, so the interrupt flag is checked even when no events come;
// kDrawEvery is the shortest time a round may take.
constexpr auto kWakeEvery = std::chrono::milliseconds(250);
constexpr auto kDrawEvery = std::chrono::milliseconds(150);

bool IsFolderConflict(TaskManager& manager, std::int32_t id) {
  auto conflict = manager.PendingConflict(id);
  // A conflict raised by any task kind other than a file task gets the folder choices (merge).
  return conflict && conflict->taskKind != TaskKind::kFileTask;
}

std::string ConflictItem(TaskManager& manager, TaskFamily& family) {
  auto conflict = manager.PendingConflict(family.id());
  // Falls back to the family's own name when the conflict names no item.
  if (conflict && !conflict->item.empty()) return conflict->item;
  return FamilyName(family);
}

// kDecided: the manager took an answer; kNone: no answer (empty line, end of input, or the manager
// refused it); kInterrupted: input ended while the interrupt flag was set.
enum class Answer { kDecided, kNone, kInterrupted };

// Asks on the terminal; the answer goes to the manager.
Answer AskDecision(TransferSession& session, TaskFamily& family) {
  TaskManager& manager = session.manager();
  const std::int32_t id = family.id();
  const bool folder = IsFolderConflict(manager, id);
  for (;;) {
    std::fprintf(stderr, "zeph %s: [%d] '%s' already exists at the destination.\n", session.command(),
                 id, ConflictItem(manager, family).c_str());
    std::fputs(folder ? "  [m]erge, merge [a]ll, [s]kip, skip all ([n]one)? "
                      : "  [o]verwrite, [s]kip, overwrite [a]ll, skip all ([n]one)? ",
               stderr);
    std::fflush(stderr);
    char line[64];
    // fgets fails at end of input or when a signal breaks the read; clearerr lets later prompts
    // read stdin again, and the flag tells Ctrl-C apart from a plain end of input.
    if (!std::fgets(line, sizeof line, stdin)) {
      std::clearerr(stdin);
      std::fputc('\n', stderr);
      return InterruptScope::flag().load() ? Answer::kInterrupted : Answer::kNone;
    }
    std::string word(line);
    // Only the first character counts once trailing newline, carriage return and spaces are
    // trimmed, so "merge" counts as 'm'.
    while (!word.empty() && (word.back() == '\n' || word.back() == '\r' || word.back() == ' '))
      word.pop_back();
    const char c = word.empty() ? '\0' : word[0];
    std::int32_t done = -1;
    if (folder) {
      if (c == 'm' || c == 'M') done = manager.ResolveFolderConflict(id, FolderOverwritePolicy::kMergeOnce);
      else if (c == 'a' || c == 'A') done = manager.ResolveFolderConflict(id, FolderOverwritePolicy::kMergeAll);
      else if (c == 's' || c == 'S') done = manager.ResolveConflict(id, OverwritePolicy::kSkipOnce);
      else if (c == 'n' || c == 'N') done = manager.ResolveConflict(id, OverwritePolicy::kSkipAll);
    } else {
      if (c == 'o' || c == 'O') done = manager.ResolveConflict(id, OverwritePolicy::kOverwriteOnce);
      else if (c == 'a' || c == 'A') done = manager.ResolveConflict(id, OverwritePolicy::kOverwriteAll);
      else if (c == 's' || c == 'S') done = manager.ResolveConflict(id, OverwritePolicy::kSkipOnce);
      else if (c == 'n' || c == 'N') done = manager.ResolveConflict(id, OverwritePolicy::kSkipAll);
    }
    // A result of 1 means the answer was taken, and any other non-negative result gives kNone. An
    // unknown letter leaves done at -1, so the question is asked again, while an empty line gives
    // up.
    if (done >= 0) return done == 1 ? Answer::kDecided : Answer::kNone;
    if (word.empty()) return Answer::kNone;
  }
}

// Used for a family still waiting at the end; it names the flag that fits its kind of conflict,
// plus the resume command.
void SayHowToDecide(TransferSession& session, TaskFamily& family) {
  const bool folder = IsFolderConflict(session.manager(), family.id());
  std::fprintf(stderr,
               "zeph %s: [%d] '%s' already exists at the destination; the transfer is paused. "
               "Pass %s to decide: zeph transfers resume %d %s\n",
               session.command(), family.id(), ConflictItem(session.manager(), family).c_str(),
               folder ? "--merge (or --skip-existing)" : "--overwrite or --skip-existing",
               family.id(), folder ? "--merge" : "--overwrite");
}

std::string StatusHex(Status status) {
  char hex[16];
  // For example, 31 prints as "0x0000001F".
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
  return hex;
}

}  // namespace

// Later lines win: with both overwrite and skip set, skip is the policy left.
void Decisions::Apply(TaskFamily& family) const {
  if (overwrite) family.overwritePolicy = OverwritePolicy::kOverwriteAll;
  if (skip) family.overwritePolicy = OverwritePolicy::kSkipAll;
  if (merge) family.folderOverwritePolicy = FolderOverwritePolicy::kMergeAll;
}

// For a folder conflict --merge is tried before --skip-existing, and --overwrite never answers
// one. Returns true only when the manager returns 1.
bool DecideByFlags(TaskManager& manager, std::int32_t id, const Decisions& decisions) {
  if (!manager.AwaitingDecision(id)) return false;
  if (IsFolderConflict(manager, id)) {
    if (decisions.merge)
      return manager.ResolveFolderConflict(id, FolderOverwritePolicy::kMergeAll) == 1;
    if (decisions.skip) return manager.ResolveConflict(id, OverwritePolicy::kSkipAll) == 1;
    return false;
  }
  if (decisions.overwrite) return manager.ResolveConflict(id, OverwritePolicy::kOverwriteAll) == 1;
  if (decisions.skip) return manager.ResolveConflict(id, OverwritePolicy::kSkipAll) == 1;
  return false;
}

int RunFamilies(TransferSession& session, const std::vector<std::int32_t>& ids,
                const Decisions& decisions) {
  TaskManager& manager = session.manager();
  const CliOptions& options = session.app().options();
  // Progress is drawn only when standard error is a terminal and neither -q nor --json is given.
  ProgressView view(!options.quiet && !options.json && ::isatty(STDERR_FILENO) == 1);
  // Asking needs both standard input and standard error to be terminals, and no --json.
  const bool canAsk = !options.json && ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
  InterruptScope scope;
  // Nothing ever sets this event, so waiting on it is a plain sleep for the rest of kDrawEvery.
  Event never;
  std::set<std::int32_t> stopped;  // paused, and nobody will decide in this run
  bool interrupted = false;
  for (;;) {
    const auto round = Clock::now();
    // The reset comes before the scan, so an event that arrives during the scan sets the event
    // again and the Wait returns at once instead of missing it.
    session.changed().Reset();
    if (scope.flag().load()) {
      interrupted = true;
      break;
    }
    bool active = false;
    for (std::int32_t id : ids) {
      TaskFamily* family = manager.FindFamily(id);
      if (!family) continue;
      const FamilyState state = family->state.load();
      // A waiting or running family keeps the loop going; leaving stopped means a later pause is
      // looked at anew.
      if (state == FamilyState::kWaiting || state == FamilyState::kRunning) {
        active = true;
        stopped.erase(id);
        continue;
      }
      if (state != FamilyState::kPaused || stopped.count(id)) continue;
      if (manager.AwaitingDecision(id)) {
        // A family answered by flags counts as active, so the loop keeps waiting for it.
        if (DecideByFlags(manager, id, decisions)) {
          active = true;
          continue;
        }
        if (canAsk) {
          // Finish comes before the prompt so that the next Draw starts below the question instead
          // of drawing over it.
          view.Finish();
          Answer answer = AskDecision(session, *family);
          if (answer == Answer::kInterrupted) {
            interrupted = true;
            break;
          }
          if (answer == Answer::kDecided) {
            active = true;
            continue;
          }
        }
      }
      // Paused families that need no decision, or that neither the flags nor the user decided, are
      // not looked at again until they run again.
      stopped.insert(id);
    }
    if (interrupted) break;
    view.Draw(manager, ids);
    // The draw comes before the break so the final state is shown once.
    if (!active) break;
    session.changed().Wait(kWakeEvery);
    // Progress reports come with every block: look at most every kDrawEvery.
    const auto spent = Clock::now() - round;
    // A sleep is added only when the round was short: if changed woke the loop after 40 ms, it
    // sleeps 110 ms more.
    if (spent < kDrawEvery)
      never.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kDrawEvery - spent));
  }
  if (interrupted) {
    // Shutdown saves every family. Drawing once more then shows where they stopped.
    session.Shutdown();
    view.Draw(manager, ids);
    std::fprintf(stderr,
                 "zeph %s: interrupted; the transfers are saved where they stopped: "
                 "'zeph transfers run' continues them\n",
                 session.command());
    return kExitInterrupted;
  }
  int code = kExitOk;
  for (std::int32_t id : ids) {
    TaskFamily* family = manager.FindFamily(id);
    // Finished or vanished families leave the code alone; any other family makes it kExitFailed.
    if (!family || family->state.load() == FamilyState::kFinished) continue;
    code = kExitFailed;
    if (manager.AwaitingDecision(id)) {
      SayHowToDecide(session, *family);
    } else {
      std::string subject = "[" + std::to_string(id) + "] ";
      subject.append(FamilyName(*family));
      const Status error = family->lastError.load();
      // When lastError holds no failure, kFail is used so that a failure message is still printed.
      PrintFailure(session.command(), subject, Failed(error) ? error : kFail);
      std::fprintf(stderr, "zeph %s: [%d] is paused; 'zeph transfers resume %d' tries again\n",
                   session.command(), id, id);
    }
  }
  // The JSON array covers every family in ids and is printed even when the code is kExitFailed.
  if (options.json) PrintFamiliesJson(manager, ids);
  return code;
}

namespace {

// Uses the live meter while the family runs; otherwise bytesDone over elapsed, with elapsed
// divided by 1e7 to get seconds, so 5,000,000 bytes over 20,000,000 units (2 s) gives 2,500,000
// B/s.
double AverageRate(TaskFamily& family) {
  if (family.state.load() == FamilyState::kRunning) return family.meter().Rate();
  FamilyProgress p = family.Progress();
  if (p.elapsed <= 0) return 0.0;
  return static_cast<double>(p.bytesDone) / (static_cast<double>(p.elapsed) / 1e7);
}

}  // namespace

std::string FamilyJson(TaskManager& manager, TaskFamily& family) {
  FamilyProgress p = family.Progress();
  const double rate = AverageRate(family);
  const Status error = family.lastError.load();
  std::string out = "{\"id\":";
  out.append(std::to_string(family.id()));
  out.append(",\"operation\":");
  out.append(JsonQuote(OperationText(family.kind())));
  out.append(",\"name\":");
  out.append(JsonQuote(FamilyName(family)));
  out.append(",\"source\":");
  out.append(JsonQuote(family.sourcePath()));
  out.append(",\"destination\":");
  out.append(JsonQuote(family.destinationPath()));
  out.append(",\"done\":");
  out.append(std::to_string(p.bytesDone));
  out.append(",\"total\":");
  out.append(p.expectedBytes ? std::to_string(*p.expectedBytes) : std::string("null"));
  out.append(",\"percent\":");
  out.append(std::to_string(PercentDone(family)));
  out.append(",\"bytesPerSecond\":");
  out.append(std::to_string(static_cast<std::int64_t>(rate)));
  out.append(",\"speed\":");
  out.append(JsonQuote(SpeedText(static_cast<std::uint64_t>(rate))));
  out.append(",\"state\":");
  out.append(JsonQuote(StateText(manager, family)));
  out.append(",\"error\":");
  // Both error and errorText are null when the status is kOk.
  out.append(error == kOk ? std::string("null") : JsonQuote(StatusHex(error)));
  out.append(",\"errorText\":");
  out.append(error == kOk ? std::string("null") : JsonQuote(StatusText(error)));
  out.push_back('}');
  return out;
}

std::string FamilyLine(TaskManager& manager, TaskFamily& family) {
  FamilyProgress p = family.Progress();
  const double rate = AverageRate(family);
  std::string line = std::to_string(family.id());
  line.push_back('\t');
  line.append(OperationText(family.kind()));
  line.push_back('\t');
  line.append(FamilyName(family));
  line.push_back('\t');
  line.append(SizeText(static_cast<std::uint64_t>(p.bytesDone)));
  line.append(" / ");
  line.append(p.expectedBytes ? SizeText(static_cast<std::uint64_t>(*p.expectedBytes)) : "?");
  line.push_back('\t');
  line.append(std::to_string(PercentDone(family)));
  line.append("%\t");
  // "-" stands for an unknown or zero speed.
  line.append(rate > 0 ? SpeedText(static_cast<std::uint64_t>(rate)) : "-");
  line.push_back('\t');
  line.append(StateText(manager, family));
  const Status error = family.lastError.load();
  // kAborted, like kOk, adds no error column.
  if (error != kOk && error != kAborted) {
    line.push_back('\t');
    line.append(StatusText(error));
    line.append(" (");
    line.append(StatusHex(error));
    line.push_back(')');
  }
  return line;
}

void PrintFamiliesJson(TaskManager& manager, const std::vector<std::int32_t>& ids) {
  std::string out = "[";
  bool first = true;
  for (std::int32_t id : ids) {
    TaskFamily* family = manager.FindFamily(id);
    if (!family) continue;
    // The comma goes before every object but the first, so missing families leave no empty slots.
    if (!first) out.push_back(',');
    first = false;
    out.append(FamilyJson(manager, *family));
  }
  out.append("]\n");
  std::fputs(out.c_str(), stdout);
}

}  // namespace zeph::cli
