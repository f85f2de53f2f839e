#include "misc_api.h"

#include "router.h"

namespace zeph::emulator {
void register_misc_routes(Router&) {}
}  // namespace zeph::emulator
