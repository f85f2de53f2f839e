#include "transfer_api.h"

#include "router.h"

namespace zeph::emulator {
void register_transfer_routes(Router&) {}
}  // namespace zeph::emulator
