// The service's refusal states sent in the "state" field of a refused envelope.
#pragma once

namespace zeph::emulator::state {

// Sent as the state field of a refused reply; a few handlers refuse with state 0 instead of one of
// these.
constexpr int kFrozen = 652;
constexpr int kBadEmail = 1002;
constexpr int kEnterUser = 1201;
constexpr int kEnterPassword = 1202;
constexpr int kBadLogin = 1203;
constexpr int kUserMissing = 1212;
constexpr int kDirMissing = 2002;
constexpr int kTargetDirMissing = 2003;
constexpr int kEmptyDirName = 2004;
constexpr int kNoDirPermission = 2005;
constexpr int kDirExists = 2006;
constexpr int kNoCreateDirPermission = 2014;
constexpr int kNoResourceId = 3000;
constexpr int kResourceMissing = 3001;
constexpr int kIdsNotFound = 3003;
constexpr int kBadName = 3004;
constexpr int kNameExists = 3009;
constexpr int kNoSpace = 3010;
constexpr int kIllegalUpload = 3011;
constexpr int kIllegalDownload = 3015;
constexpr int kFileNotFound = 3016;
constexpr int kSameResource = 3017;
constexpr int kEmptyUpload = 3020;
constexpr int kNoCreatePermission = 3021;
// Sent by the sharing handlers when callers list themselves, or when a batch would push a folder
// past its share limit.
constexpr int kShareSelf = 5001;
constexpr int kShareLimit = 5002;
constexpr int kLinkExists = 6001;
constexpr int kLinkLimit = 6002;
constexpr int kLinkNotOwn = 6003;
// Sent when an upload-code session sends a code that is not its own auth cookie.
constexpr int kCodeInvalid = 6101;
// The only negative state in the list.
constexpr int kMoveSameDir = -3;

}  // namespace zeph::emulator::state
