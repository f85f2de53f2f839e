/*
 * Fills one router with every endpoint family's routes; this must run before serving starts.
 * Router::add assigns by key, so if two families used the same key, the later call here would win.
 */
#include "accesscode_api.h"
#include "auth.h"
#include "directory_api.h"
#include "file_api.h"
#include "link_api.h"
#include "misc_api.h"
#include "router.h"
#include "sharing_api.h"
#include "stream_api.h"
#include "transfer_api.h"

namespace zeph::emulator {

void register_all_routes(Router& router) {
  register_auth_routes(router);
  register_directory_routes(router);
  register_file_routes(router);
  register_transfer_routes(router);
  register_stream_routes(router);
  register_sharing_routes(router);
  register_link_routes(router);
  register_accesscode_routes(router);
  register_misc_routes(router);
}

}  // namespace zeph::emulator
