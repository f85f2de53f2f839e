// zeph ls: lists a folder.
//
//   zeph ls --local PATH [-l] [-a] [--sort ORDER]
//
// --local lists a folder of this computer through the local store (remote
// spaces come with the sign-in). Sub-folders come first (by name), then the
// files in ORDER (title, titledesc, size, sizedesc, modifytime,
// modifytimedesc, filetype, filetypedesc; default title). -l adds the size
// text, the type and the modify time; -a shows hidden entries. With --json
// the listing is one JSON array on standard output.
#pragma once

#include <string>
#include <vector>

namespace zeph::cli {

class CliApp;

// Returns the process exit code; messages go to standard error.
int RunLsCommand(CliApp& app, const std::vector<std::string>& args);

}  // namespace zeph::cli
