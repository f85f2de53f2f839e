// The start of a zeph run: the profile, the settings, the interface language,
// logging and the service addresses, prepared once before a command runs.
#pragma once

#include "cli/cli_options.h"
#include "core/service_addresses.h"

namespace zeph::cli {

// Exit codes of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

class CliApp {
 public:
  // Applies the global options: profile folder, first-run defaults, language
  // (--lang wins for this run), logging as the settings say, the encryption
  // key texts, addresses.
  explicit CliApp(const CliOptions& options);
  ~CliApp();  // logs "Logger Stopped" and closes the log files
  CliApp(const CliApp&) = delete;
  CliApp& operator=(const CliApp&) = delete;

  const CliOptions& options() const { return options_; }
  const ServiceAddresses& addresses() const { return addresses_; }

 private:
  CliOptions options_;
  ServiceAddresses addresses_;
};

}  // namespace zeph::cli
