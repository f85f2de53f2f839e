#include "shell/startup_update_check.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include <cstdarg>
#include <cstdio>
#include <thread>

#include "core/log_mgr.h"
#include "platform/app_paths.h"
#include "platform/event.h"
#include "shell/message_box.h"
#include "shell/pumping_wait.h"
#include "string_table.h"
#include "update/velmor_data_auto_updater.h"

namespace zeph::shell {
namespace {

constexpr const char* kTag = "AutoUpdater";
constexpr unsigned kIdsUpdateFailedWithCode = 140, kIdsChecking = 141, kIdsFoundNewVersion = 142,
                   kIdsProductName = 164, kIdsAutoUpdateTitle = 2562;
// The wait notice appears only when the wait lasts longer than this.
constexpr std::chrono::milliseconds kNoticeDelay{1000};

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[4096];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Runs `work` on a thread of its own while the GUI thread keeps handling events; after
// kNoticeDelay a small window with `title` and `text` says that the program is busy.
// There is no cancel: the requests end by their own time-outs.
void RunWithWaitNotice(const std::string& title, const std::string& text, const std::function<void()>& work) {
  Event done(Event::ResetMode::kManual);
  std::thread worker([&] {
    work();
    done.Set();
  });
  if (!QtPumpingWait(done, kNoticeDelay)) {
    QDialog notice;
    notice.setWindowTitle(QString::fromStdString(title));
    notice.setWindowFlags(notice.windowFlags() & ~Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(&notice);
    layout->addWidget(new QLabel(QString::fromStdString(text), &notice));
    notice.show();
    QtPumpingWait(done, std::chrono::milliseconds(-1));
  }
  worker.join();
}

}  // namespace

StartupUpdateOutcome RunStartupUpdateCheck(const ServiceAddresses& addresses) {
  const std::string title =
      Format(LoadString(kIdsAutoUpdateTitle).c_str(), LoadString(kIdsProductName).c_str());
  AutoUpdaterOptions options;
  options.caFile = addresses.tlsCaFile;
  // The downloaded copy must use the same settings to record its result.
  std::vector<std::string> leadingArgs;
  if (!AppPaths::Profile().empty()) leadingArgs = {"--profile", AppPaths::Profile().string()};
  VelmorDataAutoUpdater updater(addresses.serviceBase, options, {}, leadingArgs);

  UpdateVersion version = 0;
  std::string description;
  Status status = kFail;
  RunWithWaitNotice(title, LoadString(kIdsChecking),
                    [&] { status = updater.CheckForUpdate(version, description, nullptr); });
  if (status != kOk) {
    if (Failed(status))
      LogWarn(kTag, "Update check failed: 0x%08X; starting normally", static_cast<unsigned>(status));
    return StartupUpdateOutcome::kNoUpdate;
  }

  ShowMessageBox(nullptr, MessageBoxKind::kInformation, title,
                 Format(LoadString(kIdsFoundNewVersion).c_str(), FormatUpdateVersion(version).c_str(),
                        description.c_str()));
  RunWithWaitNotice(title, LoadString(kIdsChecking), [&] { status = updater.Update(nullptr); });
  if (Succeeded(status)) {
    LogInfo(kTag, "Update started; this instance ends");
    return StartupUpdateOutcome::kUpdateStarted;
  }
  ShowMessageBox(nullptr, MessageBoxKind::kError, title,
                 Format(LoadString(kIdsUpdateFailedWithCode).c_str(), static_cast<unsigned>(status)));
  return StartupUpdateOutcome::kNoUpdate;
}

}  // namespace zeph::shell
