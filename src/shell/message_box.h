// Modal message boxes of the desktop client (information and error), with one OK button.
//
// Test mode: when the environment holds ZEPH400_AUTOCLOSE_DIALOGS=1, each box still opens
// but is accepted as soon as its own event loop runs, and its kind, title and text are
// written to the log at INFO (tag "MessageBox"):
//     Message box (error) "ZEPH400 - Automatical Update": Update failed: ...
// End-to-end tests read them there and never block on a box. Nothing else changes.
//
// Threads: GUI thread only, with a QApplication.
#pragma once

#include <string>

class QWidget;

namespace zeph::shell {

enum class MessageBoxKind { kInformation, kError };

// The environment variable of the test mode.
constexpr const char* kAutoCloseDialogsVariable = "ZEPH400_AUTOCLOSE_DIALOGS";

// True when ZEPH400_AUTOCLOSE_DIALOGS is "1" (read at each call).
bool AutoCloseDialogs();

// Shows the box and returns when the user (or the test mode) closed it. `parent` may be
// null (the box is then a top-level window of its own).
void ShowMessageBox(QWidget* parent, MessageBoxKind kind, const std::string& title,
                    const std::string& text);

}  // namespace zeph::shell
