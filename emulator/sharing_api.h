// Sharing endpoints: share/addsharedir, editsharedir, unsharedir, cancelsharedir,
// removeshare, diraccess, and contact/list (the colleagues of the caller's
// enterprise). Only the owner of a folder shares it.
#pragma once

namespace zeph::emulator {
class Router;
void register_sharing_routes(Router& router);
}  // namespace zeph::emulator
