// JsonResponse: the envelope every web-API answer comes in, and its parse.
//
// An answer is a JSON object with a "result" of 1 (accepted) or 0 (refused); a refused
// answer may carry "errmsg" (text) and "state" (a number, or a number written as text).
// The other fields belong to the operation and are read from `object` with the helpers of
// service/json/json_fields.h.
//
// Parse returns kOk only for an accepted answer. Every other outcome returns kInvalidArg
// (0x80070057): an unreadable answer (not an object, no numeric "result", a "result"
// outside 0..1) and a refusal alike. Callers tell a refusal from an unreadable answer by
// `result` and `state` (both stay false / 0 for an unreadable one), never by the return.
//
// Logging (tag "JsonResponse"): the body at trace level; the reason of every non-accepted
// outcome at warning level. Response bodies only: a caller must not pass request bodies.
//
// Threads: one value per answer; no shared state. `object` points into `root` and lives as
// long as this value is neither moved nor destroyed (copying is deleted for that reason).
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "service/json/json_fields.h"

namespace zeph {

struct JsonResponse {
  JsonResponse() = default;
  JsonResponse(const JsonResponse&) = delete;
  JsonResponse& operator=(const JsonResponse&) = delete;

  // Parses `body` (the raw answer bytes) into the fields below; see the contract above.
  Status Parse(std::string_view body);

  // `body` as it may be written to the log: the text values of password
  // fields ("linkpwd", "password", "pwd") are replaced by "***".
  static std::string MaskForLog(const std::string& body);

  bool result = false;
  std::string errmsg;      // UTF-8; empty when absent
  std::int32_t state = 0;  // 0 when absent
  std::any root;           // the parsed document
  const json::Object* object = nullptr;  // the root object; null when the root is not one
};

}  // namespace zeph
