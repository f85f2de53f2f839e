#include "stream_api.h"

#include "router.h"

namespace zeph::emulator {
void register_stream_routes(Router&) {}
}  // namespace zeph::emulator
