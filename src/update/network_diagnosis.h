// NetworkDiagnosis: the network check, run by the diagnosis worker thread
// ("DiagnosisThd").
//
// The worker first brings the diagnosis library up to date (VddAutoUpdater;
// a failure is only logged), then loads it (VelmorDiagnosisDllThunk: only a
// library whose signature verifies), starts a check, waits for its report or
// for the cancel event, reads the report and frees the library. The outcome:
//
//   status 0          146 "Your connection is OK."
//   kAborted          147 "You canceled the check progress."
//   kFileNotFound     144 "Load check program failed." (no usable library;
//                     the library's own status is in `loadStatus`)
//   kFail             145 "Run check program failed." (the check did not start)
//   other             the library's report, or 145 when it gave none
//
// Threads: Start runs the worker on its own thread once; the callback runs on
// that thread when the check ends and must not block long. Cancel may be
// called from any thread. The destructor cancels and joins the worker. Run
// does the same work on the calling thread (for a caller without a window).
// One mutex guards the callback and the outcome; it is never held while the
// check runs or while the callback runs.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/status.h"
#include "update/auto_updater.h"

namespace zeph {

struct DiagnosisOutcome {
  Status status = kOk;
  Status loadStatus = kOk;  // why the library did not load, when it did not
  std::string text;         // the text shown to the user
  std::string report;       // the library's report, when it gave one
};

struct NetworkDiagnosisOptions {
  std::string serviceBase;             // where the library's update is looked for
  AutoUpdaterOptions updater;          // its options (trusted key, CA file)
  std::filesystem::path folder;        // the library's folder; empty: AppPaths::DataDir()
  bool updateLibrary = true;           // false: use the installed library as it is
};

class NetworkDiagnosis {
 public:
  using Callback = std::function<void(const DiagnosisOutcome&)>;

  explicit NetworkDiagnosis(NetworkDiagnosisOptions options);
  ~NetworkDiagnosis();
  NetworkDiagnosis(const NetworkDiagnosis&) = delete;
  NetworkDiagnosis& operator=(const NetworkDiagnosis&) = delete;

  // Starts the worker once; returns false (and does nothing) while a callback
  // is recorded, i.e. while a check runs.
  bool Start(Callback done);
  // Sets the cancel event; a running check ends with kAborted.
  void Cancel();
  Event& cancelEvent() { return cancel_; }
  // The outcome text of the last finished check.
  std::string resultText() const;

  // The worker's work on the calling thread.
  DiagnosisOutcome Run();

 private:
  NetworkDiagnosisOptions options_;
  Event cancel_{Event::ResetMode::kManual};
  mutable std::mutex mu_;  // guards done_ and resultText_
  Callback done_;
  std::string resultText_;
  std::thread worker_;
};

}  // namespace zeph
