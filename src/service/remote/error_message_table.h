// The table that turns a status code into the message shown to the user: a
// message id of the string table, or 2375 ("Unknown error type") for a code
// the table does not know.
//
// Codes: a service state n (1..54671) is 0x80070000 + n; the service's
// negative states are themselves; an HTTP status or a transport error n is
// 0x804F0000 + n. The table is built once, on first use; when a code is
// listed twice the first row wins.
//
// Threads: any thread.
#pragma once

#include <string>

#include "platform/status.h"

namespace zeph {

constexpr unsigned kUnknownErrorMessageId = 2375;

// The message id for `status`; kUnknownErrorMessageId when the table has none.
unsigned ErrorMessageId(Status status);

// True when the table has a row for `status`.
bool HasErrorMessage(Status status);

// The text of ErrorMessageId(status) in the current interface language.
const std::string& ErrorMessageText(Status status);

}  // namespace zeph
