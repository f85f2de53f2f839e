// The transfer log (errorlog.php, kept in DIR/transfer.log with the Auth and Token
// values masked), the update documents and files served from the --updates folder
// (/ZEPH400.xml, /ZEPH400.exe, /VelmorDiagnosis.xml, /VelmorDiagnosis.dll; no session
// needed), and the admin endpoint admin/faults (loopback only, header
// "X-Admin-Token"), whose form fields endpoint, error, drop, md5, delay set one fault
// rule, or clear=1 removes all.
#pragma once

namespace zeph::emulator {
class Router;
void register_misc_routes(Router& router);
}  // namespace zeph::emulator
