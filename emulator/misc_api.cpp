/*
 * Handles the API host's support endpoints. A client error log is appended to transfer.log in the
 * data directory, update files are served as stored from the updates directory, and an admin
 * endpoint sets or clears the rules of the shared FaultInjector.
 */
#include "misc_api.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "crypto_util.h"
#include "router.h"

namespace zeph::emulator {

namespace {

// Serializes appends to transfer.log across the server's worker threads.
std::mutex log_mutex;

// POST errorlog.php: log=KEY=VALUE\tKEY=VALUE...
void error_log(Call& call) {
  const std::string* log = call.field("log");
  if (!log) return reply_refused(call, 0, "missing log");
  std::string masked;
  std::stringstream in(*log);
  std::string piece;
  // Each tab-separated piece is checked on its own: "Auth=abc" or "Token=xyz" is replaced whole,
  // so its value never reaches the file.
  while (std::getline(in, piece, '\t')) {
    if (piece.rfind("Auth=", 0) == 0) piece = "Auth=***";
    if (piece.rfind("Token=", 0) == 0) piece = "Token=***";
    // Control characters, newlines among them, become spaces, so each request writes exactly one
    // line.
    for (char& c : piece)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    masked += (masked.empty() ? "" : "\t") + piece;
  }
  std::lock_guard guard(log_mutex);
  std::ofstream out(call.svc.config.data_dir + "/transfer.log", std::ios::app);
  out << format_time(now_seconds()) << "\t" << masked << "\n";
  reply_ok(call);
}

void update_file(Call& call, const char* name, const char* type) {
  // Without --updates no update is served, and every update path answers 404.
  if (call.svc.config.updates_dir.empty()) return reply_http_error(call, 404, 0, "no updates");
  std::ifstream in(call.svc.config.updates_dir + "/" + name, std::ios::binary);
  if (!in) return reply_http_error(call, 404, 0, "no such update");
  std::stringstream data;
  data << in.rdbuf();
  call.res.set_content(data.str(), type);
}

void program_desc(Call& call) { update_file(call, "ZEPH400.xml", "application/xml"); }
void program_binary(Call& call) { update_file(call, "ZEPH400.exe", "application/octet-stream"); }
void diagnosis_desc(Call& call) { update_file(call, "VelmorDiagnosis.xml", "application/xml"); }
void diagnosis_binary(Call& call) { update_file(call, "VelmorDiagnosis.dll", "application/octet-stream"); }
// Detached signatures of the two binaries, served as they lie beside them.
void program_signature(Call& call) { update_file(call, "ZEPH400.exe.sig", "application/octet-stream"); }
void diagnosis_signature(Call& call) { update_file(call, "VelmorDiagnosis.dll.sig", "application/octet-stream"); }

double rate(const Call& call, const char* key) {
  const std::string* v = call.field(key);
  // A missing or non-numeric field gives 0.
  return v ? std::strtod(v->c_str(), nullptr) : 0.0;
}

// POST admin/faults
void admin_faults(Call& call) {
  // Only loopback callers whose X-Admin-Token header matches pass, and the comparison takes
  // constant time.
  if (call.req.remote_addr != "127.0.0.1" ||
      !constant_time_equal(call.req.get_header_value("X-Admin-Token"), call.svc.config.admin_token))
    return reply_http_error(call, 403, 0, "forbidden");
  // clear=1 clears the fault rules and ignores the other fields.
  if (call.field("clear") && *call.field("clear") == "1") {
    call.svc.faults.clear();
    return reply_ok(call);
  }
  const std::string* endpoint = call.field("endpoint");
  if (!endpoint || endpoint->empty()) return reply_refused(call, 0, "missing endpoint");
  FaultRule rule;
  rule.error_rate = rate(call, "error");
  rule.drop_rate = rate(call, "drop");
  rule.md5_rate = rate(call, "md5");
  // The delay is capped at 60000 ms before the cast, and negative values are refused below.
  rule.delay_ms = static_cast<int>(std::min(rate(call, "delay"), 60000.0));
  if (rule.error_rate < 0 || rule.drop_rate < 0 || rule.md5_rate < 0 || rule.delay_ms < 0)
    return reply_refused(call, 0, "negative rate");
  call.svc.faults.set(*endpoint, rule);
  reply_ok(call);
}

}  // namespace

// Registers the routes on the API host: the update files are GET only, while the log and admin
// endpoints are POST only.
void register_misc_routes(Router& router) {
  router.add("errorlog.php", {kApiHost, kPost, true, true, error_log});
  router.add("ZEPH400.xml", {kApiHost, kGet, false, true, program_desc});
  router.add("ZEPH400.exe", {kApiHost, kGet, false, true, program_binary});
  router.add("VelmorDiagnosis.xml", {kApiHost, kGet, false, true, diagnosis_desc});
  router.add("VelmorDiagnosis.dll", {kApiHost, kGet, false, true, diagnosis_binary});
  router.add("ZEPH400.exe.sig", {kApiHost, kGet, false, true, program_signature});
  router.add("VelmorDiagnosis.dll.sig", {kApiHost, kGet, false, true, diagnosis_signature});
  router.add("admin/faults", {kApiHost, kPost, false, true, admin_faults});
}

}  // namespace zeph::emulator
