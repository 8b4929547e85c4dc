/*
 * Main window with Setup, About and End buttons. On construction it makes the filmbox/ and logs/
 * folders, notes the port in lumaxo.ini, and queues the rule loading for when the event loop runs.
 * On close it asks systemd, through a command runner that tests can replace, to reload the print
 * service, or to restart it when the port changed. When neither works, it logs the failure and
 * shows a message box.
 */
#include "setup/TLumaxoMainForm.h"

#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>
#include <utility>

#include "config/PrintConfiguration.h"
#include "config/VersionText.h"
#include "platform/ExecutablePath.h"
#include "platform/Log.h"
#include "platform/RunProgram.h"
#include "platform/SystemdUnit.h"
#include "setup/CommandExec.h"
#include "setup/MessageBox.h"
#include "setup/TSetupFrm.h"

namespace lumaxo {
namespace {

QPushButton* MakeButton(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setFixedSize(120, 40);
  QFont font = button->font();
  font.setBold(true);
  font.setPixelSize(19);
  button->setFont(font);
  return button;
}

void CreateFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // A folder that cannot be made is only logged; the window still opens.
  if (error) WriteLog("ERROR, TLumaxoMainForm::FormCreate, cannot create " + path);
}

}  // namespace

TLumaxoMainForm::TLumaxoMainForm(std::string program_folder, QWidget* parent)
    : QWidget(parent),
      program_folder_(std::move(program_folder)),
      run_command_([](const std::vector<std::string>& argv) { return CommandExitCode(argv); }) {
  setWindowTitle("Lumaxo");
  Button1 = MakeButton("Setup", this);
  Button2 = MakeButton("About", this);
  Button3 = MakeButton("End", this);
  auto* row = new QHBoxLayout;
  row->addWidget(Button1);
  row->addWidget(Button2);
  row->addWidget(Button3);
  row->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addStretch(1);
  connect(Button1, &QPushButton::clicked, this, &TLumaxoMainForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TLumaxoMainForm::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TLumaxoMainForm::Button3Click);

  CreateFolder(program_folder_ + "filmbox/");
  CreateFolder(program_folder_ + "logs/");
  // Compared with the current setting in FormClose to choose between reload and restart.
  port_at_start_ = PortSetting();
  // Deferred until the event loop runs, when every window of the program exists.
  QMetaObject::invokeMethod(this, &TLumaxoMainForm::LoadRulesMessage, Qt::QueuedConnection);
}

void TLumaxoMainForm::SetCommandRunner(CommandRunner runner) { run_command_ = std::move(runner); }

std::string TLumaxoMainForm::PortSetting() const {
  PrintConfiguration config;
  // Read afresh on each call, so FormClose sees a port the setup dialog saved.
  ReadConfiguration(config, program_folder_ + "lumaxo.ini");
  return config.Port;
}

QString TLumaxoMainForm::AboutText(const std::string& version) {
  return QString::fromStdString("Lumaxo V" + version + "\n\rDICOM Print Server");
}

void TLumaxoMainForm::LoadRulesMessage() {
  // setup_form_ is null until SetSetupForm is called, and nothing is loaded then.
  if (setup_form_ != nullptr) setup_form_->RefreshRules();
}

void TLumaxoMainForm::Button1Click() {
  // Runs the setup dialog modally; nothing happens if no setup form was set.
  if (setup_form_ != nullptr) setup_form_->exec();
}

void TLumaxoMainForm::Button2Click() {
  ShowMessage(this, AboutText(GetVersionString(ExecutablePath())));
}

void TLumaxoMainForm::Button3Click() { close(); }

void TLumaxoMainForm::closeEvent(QCloseEvent* event) {
  // FormClose runs before the event is accepted, so the window closes even when both service
  // commands fail.
  FormClose();
  event->accept();
}

void TLumaxoMainForm::FormClose() {
  // close() may be asked for again while the commands run; run them once.
  if (closed_) return;
  closed_ = true;
  if (setup_form_ != nullptr) setup_form_->Rules().clear();
  const std::string service = kPrintServiceName;
  // A reload keeps the prints in progress; a changed port restarts the
  // service, which then starts afresh on the new port.
  const bool port_changed = PortSetting() != port_at_start_;
  // Example: same port and reload exits 0 means done. A reload that exits non-zero or returns -1
  // falls through to restart. A changed port skips reload and goes straight to restart.
  bool done = !port_changed && run_command_({SystemProgram("systemctl"), "reload", service}) == 0;
  if (!done) done = run_command_({SystemProgram("systemctl"), "restart", service}) == 0;
  if (!done) {
    WriteLog("ERROR, TLumaxoMainForm::FormClose, the print service " + service +
             " was neither reloaded nor restarted");
    // Shown only after both commands fail; the window still closes afterwards.
    ShowMessage(this, QString::fromStdString(
                          "The print service " + service +
                          " could not be reloaded or restarted, so it does not use the new "
                          "settings yet.\n\nThe setup log in " +
                          program_folder_ +
                          "setuplogs/ has the reason; start the service again when it is fixed, "
                          "e.g. with \"systemctl restart " +
                          service + "\"."));
  }
}

}  // namespace lumaxo
