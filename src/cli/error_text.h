// How a failed command tells the user what went wrong.
#pragma once

#include <string>

#include "platform/status.h"

namespace zeph::cli {

// The user-facing text of `status`: the message table's text, or, for a
// system error the table does not know, a plain description of it.
std::string StatusText(Status status);

// Prints "zeph COMMAND: SUBJECT: TEXT (0xXXXXXXXX)" to standard error.
void PrintFailure(const char* command, const std::string& subject, Status status);

}  // namespace zeph::cli
