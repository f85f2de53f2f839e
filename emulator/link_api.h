// External links and mails: file/getcodes, removecodes, changecodes,
// clientlinkdetail, sendtoemail, sendlink, and link/{code} (the download of a link,
// which honours its password, expiry and download count). Mails go to the outbox.
#pragma once

namespace zeph::emulator {
class Router;
void register_link_routes(Router& router);
}  // namespace zeph::emulator
