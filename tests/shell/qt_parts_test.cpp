// In-process tests of the shell's Qt parts: the placeholder main window and the pumping
// wait. Offscreen unless QT_QPA_PLATFORM says otherwise; with ZEPH_SHELL_GRAB_PNG=FILE the
// window test also saves its picture there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <set>

#include "core/async_result.h"
#include "platform/event.h"
#include "shell/main_dlg.h"
#include "shell/pumping_wait.h"

namespace zeph::shell {
namespace {

using namespace std::chrono_literals;

QApplication& App() {
  static int argc = 1;
  static char name[] = "test_shell";
  static char* argv[] = {name, nullptr};
  // Never destroyed: a QApplication torn down among the static destructors crashes.
  static QApplication* app = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Handles events until the window is on screen, for up to 10 s.
bool WaitUntilExposed(QWidget& widget) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(widget.windowHandle() && widget.windowHandle()->isExposed())) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(MainDlgTest, PlaceholderRendersAndComesForwardOnActivate) {
  App();
  CMainDlg dlg("", false, false);
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("ZEPH400"));
  dlg.show();
  ASSERT_TRUE(WaitUntilExposed(dlg));

  const QImage image = dlg.grab().toImage();
  ASSERT_FALSE(image.isNull());
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 2u) << "the window drew no text";
  if (const char* png = std::getenv("ZEPH_SHELL_GRAB_PNG")) {
    EXPECT_TRUE(image.save(png));
  }

  dlg.showMinimized();
  EXPECT_TRUE(dlg.OnCommand(CMainDlg::kCmdActivate));
  EXPECT_FALSE(dlg.isMinimized());
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(dlg.OnCommand(1));
}

TEST(PumpingWaitTest, GuiThreadKeepsHandlingEventsWhileWaiting) {
  App();
  InstallQtPumpingWait();
  // Only a Qt timer sets the event, so the wait ends only if it pumps.
  RefPtr<AsyncResult> result = AsyncResult::Create();
  QTimer::singleShot(20, [&] { result->Complete(kOk); });
  EXPECT_TRUE(WaitForResult(*result, true, 10s));

  Event never;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(QtPumpingWait(never, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  RemoveQtPumpingWait();
}

}  // namespace
}  // namespace zeph::shell
