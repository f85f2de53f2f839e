/*
 * Turns a Status into user-facing text. The service's message table is preferred; the local switch
 * is used only for codes the table has no message for. PrintFailure writes the command, the
 * subject, that text and the code in hex on one standard-error line.
 */
#include "cli/error_text.h"

#include <cstdio>

#include "service/remote/error_message_table.h"

namespace zeph::cli {
namespace {

// Local system errors that the service's message table does not list.
const char* SystemErrorText(Status status) {
  switch (static_cast<std::uint32_t>(status)) {
    case 0x80070002u: return "No such file or folder";
    case 0x80070003u: return "No such folder";
    case 0x80070005u: return "Access denied";
    case 0x80070020u: return "The file is in use";
    case 0x80070050u: return "The file already exists";
    case 0x80070057u: return "Invalid argument";
    case 0x80070070u: return "Not enough space on the disk";
    case 0x8007007Bu: return "The name is not allowed";
    case 0x800700B7u: return "A file or folder of that name already exists";
    case 0x80004001u: return "Not supported here";
    // For codes not listed here, nullptr leaves the choice to ErrorMessageText.
    default: return nullptr;
  }
}

}  // namespace

std::string StatusText(Status status) {
  // A table entry wins even for a code that the switch also lists.
  if (!HasErrorMessage(status)) {
    if (const char* text = SystemErrorText(status)) return text;
  }
  return ErrorMessageText(status);
}

void PrintFailure(const char* command, const std::string& subject, Status status) {
  // An empty subject also drops its ': ' separator, giving 'zeph decrypt: TEXT (0x...)'.
  std::fprintf(stderr, "zeph %s: %s%s%s (0x%08X)\n", command, subject.c_str(),
               subject.empty() ? "" : ": ", StatusText(status).c_str(),
               static_cast<unsigned>(status));
}

}  // namespace zeph::cli
