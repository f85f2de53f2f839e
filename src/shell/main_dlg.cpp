/*
 * Builds the placeholder top-level window, with the string-table product name as its title and a
 * centred label of that name over the program version, and routes numbered commands to Activate().
 * ShellApp creates one per main-loop pass and posts activation to it on the GUI thread. Closing it
 * quits the application event loop with 0, which ends the pass.
 */
#include "shell/main_dlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QLabel>

#include "core/log_mgr.h"
#include "platform/program_version.h"
#include "string_table.h"

namespace zeph::shell {
namespace {

constexpr const char* kTag = "MainDlg";
constexpr unsigned kIdsProductName = 164;

}  // namespace

CMainDlg::CMainDlg(std::string commandLine, bool reset, bool laterPass)
    : commandLine_(std::move(commandLine)), reset_(reset), laterPass_(laterPass) {
  const QString product = QString::fromStdString(LoadString(kIdsProductName));
  setWindowTitle(product);
  auto* label = new QLabel(product + QStringLiteral("\n") + QString::fromLatin1(ProgramVersion()),
                           this);
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setPointSize(font.pointSize() * 2);
  label->setFont(font);
  setCentralWidget(label);
  resize(800, 560);
  LogInfo(kTag, "Main window created (reset=%d, later pass=%d)", reset_ ? 1 : 0,
          laterPass_ ? 1 : 0);
}

CMainDlg::~CMainDlg() = default;

bool CMainDlg::OnCommand(int command) {
  switch (command) {
    case kCmdActivate:
      Activate();
      return true;
    default:
      return false;
  }
}

void CMainDlg::Activate() {
  LogInfo(kTag, "Activated by another start");
  // A minimized window has to be restored first; show() alone would leave it minimized.
  if (isMinimized()) showNormal();
  else show();
  raise();
  activateWindow();
}

void CMainDlg::closeEvent(QCloseEvent* event) {
  event->accept();
  QCoreApplication::exit(0);
}

}  // namespace zeph::shell
