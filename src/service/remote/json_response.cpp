#include "service/remote/json_response.h"

#include "core/log_mgr.h"

namespace zeph {

namespace {
constexpr const char* kTag = "JsonResponse";
}  // namespace

Status JsonResponse::Parse(std::string_view body) {
  result = false;
  errmsg.clear();
  state = 0;
  object = nullptr;
  // A NUL-terminated copy: the log unescaper walks up to the terminator.
  std::string text(body);
  if (LogMgr::Instance().Level() <= kLogTrace) {
    LogTrace(kTag, "unescaped response: %s", json::UnescapeForLog(text.c_str()).c_str());
  }
  root = json::parse(text.data(), text.data() + text.size());
  object = json::RootObject(root);
  if (!object) {
    LogWarn(kTag, "Invalid Json Response: %s", text.c_str());
    return kInvalidArg;
  }
  const auto* value = json::Field<std::uint64_t>(*object, "result");
  if (!value) {
    LogWarn(kTag, "Invalid Json Response, No result field found: %s", text.c_str());
    return kInvalidArg;
  }
  if (*value > 1) {
    LogWarn(kTag, "Invalid Json Response, result not in [0,1]: %s", text.c_str());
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
