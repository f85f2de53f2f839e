// zeph transfers: the transfer list and its commands.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "cli/error_text.h"
#include "cli/transfer_commands.h"
#include "cli/transfer_progress.h"
#include "cli/transfer_run.h"
#include "cli/transfer_session.h"
#include "core/store_listing.h"

namespace zeph::cli {
namespace {

// One text serves two uses: help prints it to standard output, and every usage error prints it to
// standard error after the reason.
constexpr const char* kUsage =
    "zeph transfers [list] | run | resume ID...|--all | pause ID...|--all | cancel ID... | "
    "remove ID... | clear-completed | show ID   (run, resume and cancel also take "
    "--overwrite|--skip-existing, --merge and --detach)";

// Returns kExitUsage so that callers can end with `return Usage(...)`; the reason comes first,
// then the full usage line.
int Usage(const std::string& why) {
  std::fprintf(stderr, "zeph transfers: %s\nUsage: %s\n", why.c_str(), kUsage);
  return kExitUsage;
}

// What Parse gathers from the words after the subcommand; each subcommand then decides which of
// these fields it accepts.
struct Args {
  std::vector<std::int32_t> ids;
  Decisions decisions;
  bool all = false;
  bool detach = false;
};

// Options and ids may come in any order; for example "4 --merge 7" gives ids {4, 7} with merge
// set. On the first bad word it returns false with *code set to the usage exit code.
bool Parse(const std::vector<std::string>& words, Args* out, int* code) {
  for (const auto& w : words) {
    if (w == "--all") out->all = true;
    else if (w == "--detach") out->detach = true;
    else if (w == "--overwrite") out->decisions.overwrite = true;
    else if (w == "--skip-existing") out->decisions.skip = true;
    else if (w == "--merge") out->decisions.merge = true;
    else {
      char* end = nullptr;
      // Base-10 parse; `end` must reach the end of the word, so "12x" and "" are rejected, and
      // only 1 to 2147483647 fit the int32 ids.
      const long id = std::strtol(w.c_str(), &end, 10);
      if (w.empty() || *end != '\0' || id <= 0 || id > 0x7FFFFFFF) {
        *code = Usage(w[0] == '-' ? "unknown option '" + w + "'" : "'" + w + "' is not a transfer id");
        return false;
      }
      out->ids.push_back(static_cast<std::int32_t>(id));
    }
  }
  // Overwrite and skip are checked only as a pair; --merge may be combined with either of them.
  if (out->decisions.overwrite && out->decisions.skip) {
    *code = Usage("--overwrite and --skip-existing exclude each other");
    return false;
  }
  return true;
}

// The families of `ids`; false (after saying which) when one is not in the list.
bool AllKnown(TransferSession& session, const std::vector<std::int32_t>& ids) {
  // Stops at the first unknown id, so at most one message is printed even when several ids are
  // unknown.
  for (std::int32_t id : ids) {
    if (!session.manager().FindFamily(id)) {
      std::fprintf(stderr, "zeph transfers: there is no transfer %d ('zeph transfers list' shows them)\n", id);
      return false;
    }
  }
  return true;
}

// Opens the list without sending anything.
bool OpenOffline(TransferSession& session) {
  // When Open fails this function prints nothing and returns false.
  if (!session.Open()) return false;
  // Switches the session to offline before the stored list is loaded, so the list is read without
  // contacting the service.
  session.Offline();
  Status s = session.LoadStored();
  if (Failed(s)) {
    PrintFailure("transfers", "the transfer list", s);
    return false;
  }
  return true;
}

// Opens the list with a session the service accepts (signing in again when needed).
bool OpenOnline(TransferSession& session) {
  if (!session.Open()) return false;
  // The callback looks for the store folder under the root of myDisk, and the Status it returns
  // goes back to Connect.
  Status s = session.Connect([](VelmorSignedInSpaces& spaces) {
    ContainerInfo root;
    return FindStoreFolder(*spaces.myDisk(), spaces.myDisk()->RootInfo().path, &root);
  });
  if (Failed(s)) {
    // A connection failure is reported through the session context with "/" as its path, not
    // through PrintFailure.
    session.context().Fail("/", s);
    return false;
  }
  s = session.LoadStored();
  if (Failed(s)) {
    PrintFailure("transfers", "the transfer list", s);
    return false;
  }
  return true;
}

int List(CliApp& app) {
  TransferSession session(app, "transfers");
  if (!OpenOffline(session)) return kExitFailed;
  TaskManager& manager = session.manager();
  // Families print in the order FamilyIds returns them, and the same ids go to the JSON form.
  const std::vector<std::int32_t> ids = manager.FamilyIds();
  if (app.options().json) {
    PrintFamiliesJson(manager, ids);
    return kExitOk;
  }
  // An id whose family FindFamily no longer returns is skipped silently.
  for (std::int32_t id : ids)
    if (TaskFamily* family = manager.FindFamily(id))
      std::printf("%s\n", FamilyLine(manager, *family).c_str());
  return kExitOk;
}

int Show(CliApp& app, const Args& args) {
  // Needs exactly one id and no --all; "show 3 4" and "show --all" both end here.
  if (args.ids.size() != 1 || args.all) return Usage("name one transfer id");
  TransferSession session(app, "transfers");
  if (!OpenOffline(session)) return kExitFailed;
  if (!AllKnown(session, args.ids)) return kExitFailed;
  TaskManager& manager = session.manager();
  // AllKnown has already confirmed this id, so FindFamily returns a family here.
  TaskFamily& family = *manager.FindFamily(args.ids[0]);
  if (app.options().json) {
    std::printf("%s\n", FamilyJson(manager, family).c_str());
    return kExitOk;
  }
  std::printf("id:          %d\n", family.id());
  std::printf("operation:   %s\n", OperationText(family.kind()));
  std::printf("source:      %s\n", family.sourcePath().c_str());
  std::printf("destination: %s\n", family.destinationPath().c_str());
  std::printf("progress:    %s\n", FamilyLine(manager, family).c_str());
  std::printf("tasks left:  %zu\n", family.QueueSize());
  std::printf("encrypted:   %s\n", family.HasPassword() ? "yes" : "no");
  // The decision line needs both a pending conflict and AwaitingDecision; when the conflict has no
  // item name, the family's name is printed instead.
  if (auto conflict = manager.PendingConflict(family.id()); conflict && manager.AwaitingDecision(family.id()))
    std::printf("decision:    '%s' exists; resume with --overwrite, --skip-existing or --merge\n",
                conflict->item.empty() ? FamilyName(family).c_str() : conflict->item.c_str());
  // Each error code prints with its count, its text and its raw value in eight hex digits, for
  // example 0x80004005.
  for (const auto& [code, count] : family.errorTally())
    std::printf("errors:      %u x %s (0x%08X)\n", count, StatusText(code).c_str(),
                static_cast<unsigned>(code));
  for (const auto& [task, note] : family.skippedNotes()) std::printf("skipped:     %s\n", note.c_str());
  return kExitOk;
}

int RunWaiting(CliApp& app, const Args& args) {
  if (!args.ids.empty() || args.all) return Usage("run takes no ids; it runs every waiting transfer");
  TransferSession session(app, "transfers");
  if (!OpenOnline(session)) return kExitFailed;
  TaskManager& manager = session.manager();
  std::vector<std::int32_t> ids;
  // Only families in kWaiting are collected; paused and finished ones are left alone.
  for (std::int32_t id : manager.FamilyIds())
    if (TaskFamily* f = manager.FindFamily(id); f && f->state.load() == FamilyState::kWaiting)
      ids.push_back(id);
  // With nothing waiting the command still exits 0; the JSON form then prints the empty list.
  if (ids.empty()) {
    if (!app.options().quiet) std::fprintf(stderr, "zeph transfers: no transfer is waiting\n");
    if (app.options().json) PrintFamiliesJson(manager, ids);
    return kExitOk;
  }
  Status s = session.Start();
  if (Failed(s)) return session.context().Fail("the transfer engine", s);
  return RunFamilies(session, ids, args.decisions);
}

int Resume(CliApp& app, Args args) {
  // True both when no id and no --all is given and when both are given, so exactly one of the two
  // is required.
  if (args.ids.empty() == !args.all) return Usage("name the transfer ids, or --all");
  TransferSession session(app, "transfers");
  if (!OpenOnline(session)) return kExitFailed;
  TaskManager& manager = session.manager();
  if (args.all) {
    // --all collects every family that is not finished, so the finished message below is printed
    // only for ids named on the command line.
    for (std::int32_t id : manager.FamilyIds())
      if (TaskFamily* f = manager.FindFamily(id); f && f->state.load() != FamilyState::kFinished)
        args.ids.push_back(id);
  }
  if (!AllKnown(session, args.ids)) return kExitFailed;
  std::vector<std::int32_t> run;
  for (std::int32_t id : args.ids) {
    TaskFamily* family = manager.FindFamily(id);
    const FamilyState state = family->state.load();
    if (state == FamilyState::kFinished) {
      if (!args.all) std::fprintf(stderr, "zeph transfers: transfer %d has finished already\n", id);
      continue;
    }
    // A paused family is resumed here only when DecideByFlags returns false; when it returns true,
    // ResumeFamily is not called for that id.
    if (state == FamilyState::kPaused && !DecideByFlags(manager, id, args.decisions))
      manager.ResumeFamily(id, true);
    run.push_back(id);
  }
  // With --detach, or when every id was finished, the engine is never started and the families
  // keep only the changes made above.
  if (args.detach || run.empty()) return kExitOk;
  Status s = session.Start();
  if (Failed(s)) return session.context().Fail("the transfer engine", s);
  return RunFamilies(session, run, args.decisions);
}

int Pause(CliApp& app, Args args) {
  if (args.ids.empty() == !args.all) return Usage("name the transfer ids, or --all");
  TransferSession session(app, "transfers");
  if (!OpenOffline(session)) return kExitFailed;
  TaskManager& manager = session.manager();
  if (args.all) {
    manager.PauseAll();
    return kExitOk;
  }
  if (!AllKnown(session, args.ids)) return kExitFailed;
  manager.PauseFamilies(args.ids);
  return kExitOk;
}

int Cancel(CliApp& app, const Args& args) {
  if (args.ids.empty() || args.all) return Usage("name the transfer ids to cancel");
  TransferSession session(app, "transfers");
  if (!OpenOnline(session)) return kExitFailed;
  TaskManager& manager = session.manager();
  if (!AllKnown(session, args.ids)) return kExitFailed;
  std::vector<std::int32_t> run;
  for (std::int32_t id : args.ids) {
    TaskFamily* family = manager.FindFamily(id);
    // A finished family is removed at once and is not handed to the engine.
    if (family->state.load() == FamilyState::kFinished) {
      manager.RemoveFamily(id, true);  // nothing left to undo
      continue;
    }
    // A waiting family that is not already canceling is paused first, and then the cancel is
    // requested.
    if (family->state.load() == FamilyState::kWaiting && !family->canceling.load()) manager.PauseFamily(id);
    manager.CancelFamily(id);
    run.push_back(id);
  }
  if (args.detach || run.empty()) return kExitOk;
  Status s = session.Start();
  if (Failed(s)) return session.context().Fail("the transfer engine", s);
  // The cancel runs with empty decisions, so --overwrite, --skip-existing and --merge have no
  // effect on it.
  int code = RunFamilies(session, run, Decisions{});
  // Records are removed only when the run returns kExitOk; after a failure the canceled families
  // stay in the list.
  if (code == kExitOk)
    for (std::int32_t id : run) manager.RemoveFamily(id, true);
  return code;
}

int Remove(CliApp& app, const Args& args) {
  if (args.ids.empty() || args.all) return Usage("name the transfer ids to remove");
  TransferSession session(app, "transfers");
  if (!OpenOffline(session)) return kExitFailed;
  TaskManager& manager = session.manager();
  if (!AllKnown(session, args.ids)) return kExitFailed;
  for (std::int32_t id : args.ids) {
    // Only a waiting or finished family is removed with its records.
    if (manager.FindFamily(id)->state.load() == FamilyState::kPaused) manager.ResumeFamily(id, false);
    // RemoveFamily must report exactly one removal. Otherwise the loop stops at that id, and ids
    // already handled stay removed.
    if (manager.RemoveFamily(id, true) != 1) {
      std::fprintf(stderr, "zeph transfers: transfer %d could not be removed\n", id);
      return kExitFailed;
    }
  }
  return kExitOk;
}

int ClearCompleted(CliApp& app, const Args& args) {
  if (!args.ids.empty() || args.all) return Usage("clear-completed takes no ids");
  TransferSession session(app, "transfers");
  if (!OpenOffline(session)) return kExitFailed;
  // The count is reported only when neither quiet nor json is set, in singular or plural ("1
  // finished transfer", "2 finished transfers").
  const std::size_t n = session.manager().ClearCompleted();
  if (!app.options().quiet && !app.options().json)
    std::fprintf(stderr, "zeph transfers: removed %zu finished transfer%s\n", n, n == 1 ? "" : "s");
  return kExitOk;
}

}  // namespace

int RunTransfersCommand(CliApp& app, const std::vector<std::string>& words) {
  // With no words at all the command behaves as "list".
  std::string sub = words.empty() ? "list" : words[0];
  if (sub == "--help" || sub == "-h" || sub == "help") {
    std::printf("Usage: %s\n", kUsage);
    return kExitOk;
  }
  Args args;
  int code = kExitUsage;
  // Only the words after the subcommand are parsed, so option and id errors are reported before
  // the subcommand name is checked.
  if (!Parse(std::vector<std::string>(words.begin() + (words.empty() ? 0 : 1), words.end()), &args, &code))
    return code;
  if (sub == "list") {
    if (!args.ids.empty()) return Usage("list takes no ids");
    return List(app);
  }
  if (sub == "show") return Show(app, args);
  if (sub == "run") return RunWaiting(app, args);
  if (sub == "resume") return Resume(app, args);
  if (sub == "pause") return Pause(app, args);
  if (sub == "cancel") return Cancel(app, args);
  if (sub == "remove") return Remove(app, args);
  if (sub == "clear-completed") return ClearCompleted(app, args);
  // Parse has already run, so an unknown subcommand is reported only when its remaining words
  // parsed without error.
  return Usage("unknown transfers command '" + sub + "'");
}

}  // namespace zeph::cli
