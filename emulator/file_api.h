// File endpoints: file/listrandom (paging and the sort texts), delete, rename, move,
// copy, getpicpreview, getvideopreview and the preview bytes they point at.
#pragma once

namespace zeph::emulator {
class Router;
void register_file_routes(Router& router);
}  // namespace zeph::emulator
