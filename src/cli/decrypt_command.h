// zeph decrypt: decrypts a downloaded encrypted file.
//
//   zeph decrypt FILE.lock [--password-stdin] [--output PATH] [--overwrite] [--keep]
//
// The output is FILE.lock without ".lock" unless --output names it (a
// folder: the file goes into it under that name). The password is one line of
// standard input with --password-stdin, else asked without echo when standard
// input is a terminal. A wrong password writes nothing. An existing output is
// replaced only with --overwrite, and only once every byte is decrypted; the
// input is never the output. On success the encrypted file is removed, as the
// desktop client does, unless --keep is given. Ctrl-C stops without leaving
// an output and exits with 130.
#pragma once

#include <string>
#include <vector>

namespace zeph::cli {

class CliApp;

// Returns the process exit code; messages go to standard error.
int RunDecryptCommand(CliApp& app, const std::vector<std::string>& args);

}  // namespace zeph::cli
