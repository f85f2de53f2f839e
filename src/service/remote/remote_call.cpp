/*
 * Names request kinds for the failure log and provides pure helpers for building form bodies and
 * for mapping a refused answer's state to a Status. The text helpers each make one pass over their
 * input. MapRefusedState handles a few states itself and hands every other one to
 * StatusFromServiceState.
 */
#include "service/remote/remote_call.h"

namespace zeph {

const char* HttpRequestTypeName(HttpRequestType kind) {
  switch (kind) {
    case HttpRequestType::hrtListSubContainersAndItemCount: return "hrtListSubContainersAndItemCount";
    case HttpRequestType::hrtListSubItems: return "hrtListSubItems";
    case HttpRequestType::hrtOpenItem: return "hrtOpenItem";
    case HttpRequestType::hrtReadItem: return "hrtReadItem";
    case HttpRequestType::hrtCreateItem: return "hrtCreateItem";
    case HttpRequestType::hrtWriteItem: return "hrtWriteItem";
    case HttpRequestType::hrtCompleteItem: return "hrtCompleteItem";
    case HttpRequestType::hrtRenameItem: return "hrtRenameItem";
    case HttpRequestType::hrtDeleteItem: return "hrtDeleteItem";
    case HttpRequestType::hrtMoveItem: return "hrtMoveItem";
    case HttpRequestType::hrtCreateContainer: return "hrtCreateContainer";
    case HttpRequestType::hrtDeleteContainer: return "hrtDeleteContainer";
    case HttpRequestType::hrtRenameContainer: return "hrtRenameContainer";
    case HttpRequestType::hrtMoveContainer: return "hrtMoveContainer";
    case HttpRequestType::hrtShareContainer: return "hrtShareContainer";
    case HttpRequestType::hrtDelShareContainer: return "hrtDelShareContainer";
    case HttpRequestType::hrtUnShareContainer: return "hrtUnShareContainer";
    case HttpRequestType::hrtGetBuddyList: return "hrtGetBuddyList";
    case HttpRequestType::hrtListSharedBuddy: return "hrtListSharedBuddy";
    case HttpRequestType::hrtEditPrivileges: return "hrtEditPrivileges";
    case HttpRequestType::hrtTransferLog: return "hrtTransferLog";
    case HttpRequestType::hrtMd5Sum: return "hrtMd5Sum";
    case HttpRequestType::hrtOpenStream: return "hrtOpenStream";
    case HttpRequestType::hrtCloseStream: return "hrtCloseStream";
    case HttpRequestType::hrtReadChunk: return "hrtReadChunk";
    case HttpRequestType::hrtWriteChunk: return "hrtWriteChunk";
    default: return "INVALID";
  }
}

std::string FormatPlaceholders(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 64);
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    // %N% with N a decimal number in 1..args.size().
    std::size_t j = i + 1;
    std::size_t n = 0;
    // The n < 1000 cap bounds the digits read: in "%12345%" the scan stops after 1234, the next
    // byte is not '%', so the '%' is copied literally.
    while (j < format.size() && format[j] >= '0' && format[j] <= '9' && n < 1000) {
      n = n * 10 + static_cast<std::size_t>(format[j] - '0');
      ++j;
    }
    // At least one digit and a closing '%' are required; with one argument, "%2%" and "%0%" come
    // out unchanged.
    if (j > i + 1 && j < format.size() && format[j] == '%' && n >= 1 && n <= args.size()) {
      out.append(*(args.begin() + (n - 1)));
      i = j + 1;
    } else {
      // Only the '%' is consumed, so the bytes after it are read again as ordinary text.
      out.push_back('%');
      ++i;
    }
  }
  return out;
}

std::string PercentEncodeName(std::string_view utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size() * 3);
  for (const char ch : utf8) {
    // The unsigned byte keeps values above 0x7F from comparing as negative and keeps b >> 4 within
    // kHex: "é" (C3 A9) becomes "%C3%A9".
    const auto b = static_cast<unsigned char>(ch);
    const bool plain = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

std::string EscapeFormValue(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (const char c : utf8) {
    switch (c) {
      case '%': out.append("%25"); break;
      case '&': out.append("%26"); break;
      case '+': out.append("%2B"); break;
      // Spaces, '=' and all other bytes pass through unchanged.
      default: out.push_back(c);
    }
  }
  return out;
}

Status StatusFromServiceState(std::int32_t state) {
  // A zero state carries no code, so it becomes the generic kServiceFailure.
  if (state == 0) return kServiceFailure;
  if (state < 0) return state;
  // Only the low 16 bits survive: state 70000 (0x11170) becomes 0x80071170.
  return static_cast<Status>(0x80070000u | (static_cast<std::uint32_t>(state) & 0xFFFFu));
}

Status MapRefusedState(std::int32_t state, const std::string& errmsg, std::string* message) {
  switch (state) {
    // These four states, like 0, hand errmsg to the caller when message is non-null.
    case 3009:
    case 3017:
    case 2013:
    case 2006:
      if (message) *message = errmsg;
      return kFileExists;
    case 0:
      if (message) *message = errmsg;
      return kServiceFailure;
    // The default leaves *message unwritten, so it keeps whatever the caller stored there.
    default:
      return StatusFromServiceState(state);
  }
}

}  // namespace zeph
