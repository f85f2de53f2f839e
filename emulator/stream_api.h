#pragma once

namespace zeph::emulator {
class Router;
void register_stream_routes(Router& router);
}  // namespace zeph::emulator
