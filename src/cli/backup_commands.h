// zeph backup: the backed-up folders of the signed-in account and the daily backup.
#pragma once

#include <string>
#include <vector>

namespace zeph::cli {

class CliApp;

// backup add LOCAL_DIR REMOTE_DIR | remove LOCAL_DIR | list | run [LOCAL_DIR] | time HH:MM |
// service
int RunBackupCommand(CliApp& app, const std::vector<std::string>& args);

}  // namespace zeph::cli
