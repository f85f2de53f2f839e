// RemoteCall: the record that goes with one request of a VelmorDataStoreRemote from the
// moment it is sent until its answer has been handled; HttpRequestType, what to do with the
// answer; and the small text helpers every request uses (numbered-placeholder formats, the
// percent-encoding of names in form bodies, the mapping of a refused answer to a status).
//
// Ownership: the operation creates the RemoteCall, which holds one reference to the
// operation's AsyncResult; the completion owns it from SendRequest on and destroys it after
// the answer handler has run (releasing that reference).
//
// Threads: a RemoteCall is touched by one thread at a time (the sender, then the HTTP I/O
// thread). The helpers are pure.
#pragma once

#include <any>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/async_result.h"
#include "platform/status.h"

namespace zeph {

struct JsonResponse;

enum class HttpRequestType : std::int32_t {
  hrtListSubContainersAndItemCount = 0,
  hrtListSubItems = 1,
  hrtOpenItem = 2,
  hrtReadItem = 3,
  hrtCreateItem = 4,
  hrtWriteItem = 5,
  hrtCompleteItem = 6,
  hrtRenameItem = 7,
  hrtDeleteItem = 8,
  hrtCopyItem = 9,  // printed as "INVALID"
  hrtMoveItem = 10,
  hrtCreateContainer = 11,
  hrtDeleteContainer = 12,
  hrtRenameContainer = 13,
  hrtMoveContainer = 14,
  hrtShareContainer = 15,  // also EditPrivileges
  hrtDelShareContainer = 16,
  hrtUnShareContainer = 17,
  hrtGetBuddyList = 18,
  hrtListSharedBuddy = 19,
  hrtEditPrivileges = 20,  // never sent
  // The kinds below print as "INVALID" in the failure log.
  hrtCreateLink = 21,       // CreateLink, CreateLinkWithPassword
  hrtGetLinkDetail = 22,    // GetLinkDetail
  hrtSendLink = 23,         // SendLinkByMail, SendLink
  hrtDeleteLink = 24,
  hrtChangeLink = 25,
  hrtListAccessCodes = 26,
  hrtCreateAccessCode = 27,
  hrtDeleteAccessCodes = 28,
  hrtEditAccessCode = 29,
  hrtSendAccessCode = 30,
  // Named again from here on.
  hrtTransferLog = 31,
  hrtMd5Sum = 32,
  hrtOpenStream = 33,
  hrtCloseStream = 34,
  hrtReadChunk = 35,
  hrtWriteChunk = 36,
};

// The kind's name as the failure log prints it: "hrtListSubItems", ...; "INVALID" for the
// kinds without a name (9, 21-30) and for values outside the enumeration.
const char* HttpRequestTypeName(HttpRequestType kind);

struct RemoteCall {
  HttpRequestType kind = HttpRequestType::hrtListSubItems;
  RefPtr<AsyncResult> result;  // one reference, released with the record
  std::string path;            // the folder's or file's path in the store (UTF-8)
  std::any extra;              // per-kind data (e.g. the requested name of a new folder)
};

// Fills the numbered placeholders %1%, %2%, ... of `format` with `args` (in order; %N%
// takes args[N-1]); "%%" gives one "%". A placeholder without an argument and any other
// "%" are copied as they are.
std::string FormatPlaceholders(std::string_view format, std::initializer_list<std::string_view> args);

// The form value of a folder or file name: each UTF-8 byte other than an ASCII letter or
// digit becomes "%" and two upper-case hexadecimal digits ("a b/c" -> "a%20b%2Fc").
std::string PercentEncodeName(std::string_view utf8);

// A text value of a form body, kept as UTF-8 but with the three bytes that would change
// how the form is read escaped: "%" -> %25, "&" -> %26, "+" -> %2B. Any other text is
// unchanged, so the service reads back exactly the value given.
std::string EscapeFormValue(std::string_view utf8);

// The status of a refused (or unreadable) answer, and the message the result carries:
//  - states 3009, 3017, 2013, 2006: kFileExists (0x80070050), *message = errmsg;
//  - state 0 (also for an unreadable answer): 0x804F0000, *message = errmsg;
//  - a positive state n: 0x80070000 | (n & 0xFFFF), *message left empty;
//  - a negative state: the state itself (the service's -1 ... -6), *message left empty.
Status MapRefusedState(std::int32_t state, const std::string& errmsg, std::string* message);

// The status of a positive or negative service state alone (rule 3 above), 0x804F0000 for 0.
Status StatusFromServiceState(std::int32_t state);

// 0x804F0000: refused without a state, or a required answer field was missing.
constexpr Status kServiceFailure = static_cast<Status>(0x804F0000u);
// A proxy store without a target.
constexpr Status kNoTargetStore = static_cast<Status>(0x80093019u);

}  // namespace zeph
