/*
 * Parses an answer body into JsonResponse and masks password values in any copy meant for the log.
 * Parse first resets every field and may trace a masked, unescaped copy. It then checks in turn
 * that the root is an object, that "result" is a number, and that it is 0 or 1. Only a 0 leads on
 * to reading "errmsg" and "state".
 */
#include "service/remote/json_response.h"

#include <algorithm>
#include <string_view>

#include "core/log_mgr.h"

namespace zeph {

namespace {
constexpr const char* kTag = "JsonResponse";

}  // namespace

// A link's "linkpwd" comes back in its detail; it never reaches the log.
std::string JsonResponse::MaskForLog(const std::string& body) {
  static constexpr std::string_view kKeys[] = {"\"linkpwd\"", "\"password\"", "\"pwd\""};
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '"') continue;
    for (std::string_view key : kKeys) {
      if (body.compare(i, key.size(), key) != 0) continue;
      std::size_t p = i + key.size();
      while (p < body.size() && (body[p] == ' ' || body[p] == '\t' || body[p] == '\r' || body[p] == '\n')) ++p;
      // Only a string value is masked; a key followed by a number, null or no colon is left as
      // written.
      if (p >= body.size() || body[p] != ':') break;
      ++p;
      while (p < body.size() && (body[p] == ' ' || body[p] == '\t' || body[p] == '\r' || body[p] == '\n')) ++p;
      if (p >= body.size() || body[p] != '"') break;
      std::size_t end = p + 1;
      while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
      // Copies through the opening quote, then "***"; the closing quote is copied later from end,
      // so {"pwd":"ab"} becomes {"pwd":"***"}.
      out.append(body, copied, p + 1 - copied).append("***");
      copied = std::min(end, body.size());
      i = copied;
      break;
    }
  }
  if (copied == 0) return body;
  out.append(body, copied, std::string::npos);
  return out;
}

Status JsonResponse::Parse(std::string_view body) {
  result = false;
  errmsg.clear();
  state = 0;
  object = nullptr;
  // A NUL-terminated copy: the log unescaper walks up to the terminator.
  std::string text(body);
  if (LogMgr::Instance().Level() <= kLogTrace) {
    LogTrace(kTag, "unescaped response: %s", json::UnescapeForLog(MaskForLog(text).c_str()).c_str());
  }
  root = json::parse(text.data(), text.data() + text.size());
  object = json::RootObject(root);
  if (!object) {
    LogWarn(kTag, "Invalid Json Response: %s", MaskForLog(text).c_str());
    return kInvalidArg;
  }
  const auto* value = json::Field<std::uint64_t>(*object, "result");
  if (!value) {
    LogWarn(kTag, "Invalid Json Response, No result field found: %s", MaskForLog(text).c_str());
    return kInvalidArg;
  }
  // A negative result such as -1 is read modulo 2^64 and is rejected here.
  if (*value > 1) {
    LogWarn(kTag, "Invalid Json Response, result not in [0,1]: %s", MaskForLog(text).c_str());
    return kInvalidArg;
  }
  result = *value == 1;
  if (result) return kOk;

  if (const std::string* message = json::TextField(*object, "errmsg")) errmsg = *message;
  if (auto s = json::NumberField<std::int32_t>(*object, "state")) state = *s;
  LogWarn(kTag, "Json Response Error: errmsg = %s, state = %d : %s", errmsg.c_str(), state,
          text.c_str());
  return kInvalidArg;
}

}  // namespace zeph
