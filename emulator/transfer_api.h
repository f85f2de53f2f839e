#pragma once

namespace zeph::emulator {
class Router;
void register_transfer_routes(Router& router);
}  // namespace zeph::emulator
