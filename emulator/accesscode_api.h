// Access (upload) codes of a folder: accesscode/listsingle, createcode, delete,
// editcode, sendtoemail. The code login and the uploads through a code are in
// auth and transfer_api. Only the folder's owner manages its codes.
#pragma once

namespace zeph::emulator {
class Router;
void register_accesscode_routes(Router& router);
}  // namespace zeph::emulator
