/*
 * Shows a modal box with one OK button. In test mode it first logs the box, then lets the box
 * accept itself.
 */
#include "shell/message_box.h"

#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <cstring>

#include "core/log_mgr.h"

namespace zeph::shell {

bool AutoCloseDialogs() {
  const char* value = std::getenv(kAutoCloseDialogsVariable);
  // Only the exact value "1" turns test mode on; unset or any other value, such as "true", leaves
  // it off.
  return value && std::strcmp(value, "1") == 0;
}

void ShowMessageBox(QWidget* parent, MessageBoxKind kind, const std::string& title,
                    const std::string& text) {
  const bool error = kind == MessageBoxKind::kError;
  QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information,
                  QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok,
                  parent);
  if (AutoCloseDialogs()) {
    LogInfo("MessageBox", "Message box (%s) \"%s\": %s", error ? "error" : "information",
            title.c_str(), text.c_str());
    // The zero-delay timer fires once box.exec() runs its own event loop, so the box opens and
    // closes without user input.
    QTimer::singleShot(0, &box, &QMessageBox::accept);
  }
  box.exec();
}

}  // namespace zeph::shell
