#include "shell/startup_update_check.h"

namespace zeph::shell {

StartupUpdateOutcome RunStartupUpdateCheck(const ServiceAddresses&) {
  return StartupUpdateOutcome::kNoUpdate;
}

}  // namespace zeph::shell
