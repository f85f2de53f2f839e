// zeph: the command-line client.
#include <cstdio>
#include <string>

#include "cli/backup_commands.h"
#include "cli/cli_app.h"
#include "cli/cli_options.h"
#include "cli/decrypt_command.h"
#include "cli/ls_command.h"
#include "cli/remote_commands.h"
#include "cli/session_commands.h"
#include "cli/sharing_commands.h"
#include "cli/transfer_commands.h"
#include "cli/update_commands.h"
#include "platform/program_version.h"

namespace {

using zeph::cli::kExitUsage;

// Writes the whole help text to `out`. --help sends it to standard output with exit code 0, and a
// missing command sends it to standard error with the usage exit code. The command list shows `ls`
// twice, once for remote paths and once with --local, and both forms reach RunLsCommand.
void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: zeph [OPTIONS] COMMAND [ARGS...]\n"
               "\n"
               "Options:\n"
               "  --server URL        service base (else the setting ServiceBase)\n"
               "  --file-server URL   file-transfer base (else the setting FileBase)\n"
               "  --ca-file PATH      also trust the CA certificates in PATH (PEM)\n"
               "  --profile DIR       keep settings, data, logs and secrets under DIR\n"
               "  --lang en|zh        message language for this run\n"
               "  --json              machine-readable output\n"
               "  -q, --quiet         no progress output\n"
               "  --version           print the program version\n"
               "  --help              show this help\n"
               "\n"
               "Commands:\n"
               "  login USER [--domain LABEL] [--password-stdin] [--remember-user]\n"
               "        [--remember-password] [--auto]       sign in (the password is never an argument)\n"
               "  login --upload-code CODE                   sign in with an upload code\n"
               "  logout                                     forget the session (no request is sent)\n"
               "  whoami                                     signed-in identity, spaces, used and total space\n"
               "  ls [PATH] [-l] [--sort ORDER]              list the spaces (\"/\"), a remote folder or file\n"
               "  mkdir PATH                                 make a remote folder\n"
               "  rm PATH...                                 delete remote folders and files\n"
               "  rename PATH NEWNAME                        rename a remote folder or file\n"
               "  mv PATH... TARGET_DIR [--overwrite]        move within a space\n"
               "  cp PATH... TARGET_DIR [--overwrite]        copy files within a space\n"
               "  ls --local PATH [-l] [-a] [--sort ORDER]   list a folder of this computer\n"
               "  decrypt FILE.lock [--password-stdin] [--output PATH] [--overwrite] [--keep]\n"
               "                                             decrypt a downloaded encrypted file\n"
               "  upload LOCAL... REMOTE_DIR [--encrypt] [--password-stdin]\n"
               "        [--overwrite|--skip-existing] [--merge] [--detach]\n"
               "                                             upload files and folders (one transfer each)\n"
               "  download REMOTE... LOCAL_DIR [--overwrite|--skip-existing] [--merge] [--detach]\n"
               "                                             download files and folders\n"
               "  transfers [list|run|resume|pause|cancel|remove|clear-completed|show]\n"
               "                                             the transfer list and its commands\n"
               "  contacts                                   your colleagues: id, name, e-mail, domain\n"
               "  share add DIR USER... --privilege download|upload|upload-download|admin\n"
               "                                             share a folder with contacts (name or e-mail)\n"
               "  share list DIR | edit DIR USER --privilege P | remove DIR USER... | leave DIR\n"
               "                                             the shares of a folder; leave one shared with you\n"
               "  link create FILE [--max-downloads N] [--expires YYYY-MM-DD]\n"
               "        [--password-stdin|--ask-password]    make an external link of a file\n"
               "  link show|delete FILE, link change FILE ..., link send FILE EMAIL... [--message TEXT]\n"
               "                                             the link of a file\n"
               "  code list|create DIR, code delete DIR CODEID..., code edit DIR CODEID --expires DATE,\n"
               "  code send DIR CODEID EMAIL... [--message TEXT]\n"
               "                                             the upload codes of a folder\n"
               "  backup add LOCAL_DIR REMOTE_DIR | remove LOCAL_DIR | list | run [LOCAL_DIR]\n"
               "        | time HH:MM | service                folder backup into \"/My Backup\"\n"
               "  update check                               installed and available program version\n"
               "  update install                             download, verify and install the new version\n"
               "  network-check [--no-update]                run the network diagnosis\n"
               "\n"
               "Run 'zeph COMMAND --help' for a command's options.\n");
}

}  // namespace

// Parses the global options, handles --version and --help itself, and otherwise dispatches on the
// command name. The dispatched command's return value becomes the process exit code.
int main(int argc, char** argv) {
  zeph::cli::CliOptions options;
  std::string error;
  // ParseCliOptions fills `error` on failure. Its text is printed after "zeph: " with a pointer to
  // --help, and the run ends with the usage code before any command starts.
  if (!zeph::cli::ParseCliOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "zeph: %s\nRun 'zeph --help' for usage.\n", error.c_str());
    return kExitUsage;
  }
  // --version is checked before --help, so when both are given only the version line is printed.
  if (options.version) {
    std::printf("zeph %s\n", zeph::ProgramVersion());
    return 0;
  }
  if (options.help) {
    PrintUsage(stdout);
    return 0;
  }
  // With options but no command, the help goes to standard error and the exit code is the usage
  // code, not 0.
  if (options.command.empty()) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  // One CliApp is built from the parsed options and passed by reference to whichever command runs.
  // Each command receives options.args, the arguments ParseCliOptions left for it.
  zeph::cli::CliApp app(options);
  // Command names are matched by exact string comparison. Since every name is distinct, the order
  // of these checks does not change which command runs.
  if (options.command == "ls") return zeph::cli::RunLsCommand(app, options.args);
  // decrypt reads its password through the prompt helpers, never from an argument, as the help
  // text states.
  if (options.command == "decrypt") return zeph::cli::RunDecryptCommand(app, options.args);
  if (options.command == "login") return zeph::cli::RunLoginCommand(app, options.args);
  if (options.command == "logout") return zeph::cli::RunLogoutCommand(app, options.args);
  if (options.command == "whoami") return zeph::cli::RunWhoamiCommand(app, options.args);
  // mkdir, rm, rename, mv and cp work on remote spaces. They parse paths like "/My Disk/reports",
  // where the first name is the space.
  if (options.command == "mkdir") return zeph::cli::RunMkdirCommand(app, options.args);
  if (options.command == "rm") return zeph::cli::RunRmCommand(app, options.args);
  if (options.command == "rename") return zeph::cli::RunRenameCommand(app, options.args);
  if (options.command == "mv") return zeph::cli::RunMvCommand(app, options.args);
  if (options.command == "cp") return zeph::cli::RunCpCommand(app, options.args);
  // upload and download each take a list of sources followed by one destination folder as their
  // last argument.
  if (options.command == "upload") return zeph::cli::RunUploadCommand(app, options.args);
  if (options.command == "download") return zeph::cli::RunDownloadCommand(app, options.args);
  if (options.command == "transfers") return zeph::cli::RunTransfersCommand(app, options.args);
  if (options.command == "contacts") return zeph::cli::RunContactsCommand(app, options.args);
  if (options.command == "share") return zeph::cli::RunShareCommand(app, options.args);
  if (options.command == "link") return zeph::cli::RunLinkCommand(app, options.args);
  if (options.command == "code") return zeph::cli::RunCodeCommand(app, options.args);
  if (options.command == "backup") return zeph::cli::RunBackupCommand(app, options.args);
  if (options.command == "update") return zeph::cli::RunUpdateCommand(app, options.args);
  // network-check runs the network diagnosis; its --no-update option is passed on in the command's
  // arguments.
  if (options.command == "network-check") return zeph::cli::RunNetworkCheckCommand(app, options.args);
  // An unrecognised command name gets a message on standard error and the usage exit code, without
  // the full help text.
  std::fprintf(stderr, "zeph: unknown command '%s'\nRun 'zeph --help' for usage.\n",
               options.command.c_str());
  return kExitUsage;
}
