// The zeph commands for sharing folders with colleagues, external links of
// files and the upload codes of folders:
//
//   zeph contacts                                   colleagues: id, name, e-mail, domain
//   zeph share add DIR USER... --privilege P        share a folder (P: download, upload,
//                                                   upload-download, admin); USER is a
//                                                   contact's name or e-mail address
//   zeph share list DIR                             who shares the folder, at which privilege
//   zeph share edit DIR USER --privilege P          change one colleague's privilege
//   zeph share remove DIR USER...                   end colleagues' shares of the folder
//   zeph share leave DIR                            leave a folder shared with you
//   zeph link create FILE [--max-downloads N] [--expires YYYY-MM-DD]
//                         [--password-stdin|--ask-password]
//   zeph link show FILE | delete FILE
//   zeph link change FILE [--max-downloads N] [--expires YYYY-MM-DD]
//                         [--password-stdin|--ask-password]
//   zeph link send FILE EMAIL... [--message TEXT]
//   zeph code list DIR | create DIR | delete DIR CODEID...
//   zeph code edit DIR CODEID --expires YYYY-MM-DD
//   zeph code send DIR CODEID EMAIL... [--message TEXT]
//
// Link passwords come from standard input or a no-echo question, never from
// the command line. Exit codes: 0, 1 (a failure, printed with its message and
// status), 2 (usage), 130 (interrupted while reading a password).
#pragma once

#include <string>
#include <vector>

namespace zeph::cli {

class CliApp;

int RunContactsCommand(CliApp& app, const std::vector<std::string>& args);
int RunShareCommand(CliApp& app, const std::vector<std::string>& args);
int RunLinkCommand(CliApp& app, const std::vector<std::string>& args);
int RunCodeCommand(CliApp& app, const std::vector<std::string>& args);

}  // namespace zeph::cli
