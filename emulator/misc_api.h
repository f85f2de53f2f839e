#pragma once

namespace zeph::emulator {
class Router;
void register_misc_routes(Router& router);
}  // namespace zeph::emulator
