// Folder endpoints: directory/listandcount, create, uploaddir, delete, rename, move,
// countfiles. Listing folder 0 lists the folders that others share with the caller.
#pragma once

namespace zeph::emulator {
class Router;
void register_directory_routes(Router& router);
}  // namespace zeph::emulator
