// Running transfer families in the foreground for a command, and describing them.
//
// RunFamilies waits (on the session's change event, never spinning) until every family of
// `ids` has finished or stopped, drawing the progress lines on a terminal. A family that
// stops because a file or folder exists is decided by the flags; else, on a terminal, the
// user is asked (overwrite / skip / all / none, merge for folders); else it stays paused
// and the message says which flag to pass. Ctrl-C (or SIGTERM / SIGHUP) shuts the manager
// down: every family is saved as it stands and `zeph transfers run` continues it.
//
// Exit code: 0 when every family finished, 1 when one stopped (failed, or waits for a
// decision), 130 when interrupted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/transfer_session.h"

namespace zeph::cli {

// What the decision flags say.
struct Decisions {
  bool overwrite = false;  // --overwrite
  bool skip = false;       // --skip-existing
  bool merge = false;      // --merge

  // Sets the policies of a new family so that it never stops for these questions.
  void Apply(TaskFamily& family) const;
};

int RunFamilies(TransferSession& session, const std::vector<std::int32_t>& ids,
                const Decisions& decisions);

// Answers a family that waits for a decision as the flags say. False when they do not
// decide it (no flag for its kind of conflict).
bool DecideByFlags(TaskManager& manager, std::int32_t id, const Decisions& decisions);

// One family as a JSON object / as one text line of the transfer list.
std::string FamilyJson(TaskManager& manager, TaskFamily& family);
std::string FamilyLine(TaskManager& manager, TaskFamily& family);
// Prints the families of `ids` as a JSON array on standard output.
void PrintFamiliesJson(TaskManager& manager, const std::vector<std::int32_t>& ids);

}  // namespace zeph::cli
