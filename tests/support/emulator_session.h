// Signing in to the emulator the way the client does (a login form through a plain
// HttpRequestor), for tests that run the remote store against it, and waiting for the
// store's operations with the deadline those tests use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/async_result.h"
#include "emulator/emulator_fixture.h"
#include "service/http/http_requestor.h"
#include "service/remote/velmor_data_store_remote.h"

namespace zeph::test {

inline constexpr std::chrono::seconds kEmulatorDeadline{20};

// Requestor options for the emulator: its CA file (when it names one), short time-outs.
HttpRequestorOptions EmulatorRequestorOptions(const emulator::test::Emulator& emu);

struct EmulatorSignIn {
  bool ok = false;  // answered in time with a JSON envelope
  // Both hosts, the session cookies and the requestor options; rootLabel and subAccount
  // are left to the caller.
  VelmorSessionValues values;
  std::optional<std::uint64_t> rootId;  // the answer's "dirid"
  bool subAccount = false;              // the answer's "issubaccount"
};

// Signs `user` in with the password the emulator printed for it. Expects each step to
// succeed (a failure is recorded in the running test) and returns what was read.
EmulatorSignIn SignInToEmulator(const emulator::test::Emulator& emu, const std::string& user);

// Waits for a started operation and reads its tuple; kAborted when the deadline passes.
template <class Tuple>
Status Await(Status started, RefPtr<AsyncResult>& r, Tuple* tuple) {
  if (Failed(started)) return started;
  if (!r) return kUnexpected;
  if (!WaitForResult(*r, false,
                     std::chrono::duration_cast<std::chrono::milliseconds>(kEmulatorDeadline)))
    return kAborted;
  return ReadResult(*r, tuple);
}

}  // namespace zeph::test
