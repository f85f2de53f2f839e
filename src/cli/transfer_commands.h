// zeph upload, zeph download and zeph transfers: transfers of files and folders between this
// computer and the remote spaces through the transfer engine, and the transfer list.
#pragma once

#include <string>
#include <vector>

namespace zeph::cli {

class CliApp;

// upload LOCAL... REMOTE_DIR [--encrypt] [--password-stdin] [--overwrite|--skip-existing]
//        [--merge] [--detach]
int RunUploadCommand(CliApp& app, const std::vector<std::string>& args);
// download REMOTE... LOCAL_DIR [--overwrite|--skip-existing] [--merge] [--detach]
int RunDownloadCommand(CliApp& app, const std::vector<std::string>& args);
// transfers [list] | run | resume ID...|--all | pause ID...|--all | cancel ID... |
//           remove ID... | clear-completed | show ID
int RunTransfersCommand(CliApp& app, const std::vector<std::string>& args);

}  // namespace zeph::cli
