#pragma once

namespace zeph::emulator {
class Router;
void register_sharing_routes(Router& router);
}  // namespace zeph::emulator
