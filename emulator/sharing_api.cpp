#include "sharing_api.h"

#include "router.h"

namespace zeph::emulator {
void register_sharing_routes(Router&) {}
}  // namespace zeph::emulator
