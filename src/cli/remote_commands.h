// The zeph commands that work on the remote spaces of the signed-in account:
//
//   zeph ls [PATH] [-l] [--sort ORDER]        "/" lists the spaces; a folder lists
//                                              sub-folders then files; a file itself
//   zeph mkdir PATH                           make a folder (its parent must exist)
//   zeph rm PATH...                           delete folders and files
//   zeph rename PATH NEWNAME                  rename a folder or file in place
//   zeph mv PATH... TARGET_DIR [--overwrite]  move within one space
//   zeph cp PATH... TARGET_DIR [--overwrite]  copy files within one space
//
// Paths start with the space's name ("/My Disk/reports"). Every command opens
// the session of `zeph login` (RemoteSessionContext), renewing it when the
// service has ended it. Each returns the exit code: 0, 1 (a failure, printed
// with its message and status), 2 (usage).
#pragma once

#include <string>
#include <vector>

namespace zeph::cli {

class CliApp;

int RunRemoteLs(CliApp& app, const std::string& path, bool longFormat, const std::string& sort);
int RunMkdirCommand(CliApp& app, const std::vector<std::string>& args);
int RunRmCommand(CliApp& app, const std::vector<std::string>& args);
int RunRenameCommand(CliApp& app, const std::vector<std::string>& args);
int RunMvCommand(CliApp& app, const std::vector<std::string>& args);
int RunCpCommand(CliApp& app, const std::vector<std::string>& args);

}  // namespace zeph::cli
