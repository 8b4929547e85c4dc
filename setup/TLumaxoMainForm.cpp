#include "setup/TLumaxoMainForm.h"

#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "config/VersionText.h"
#include "platform/ExecutablePath.h"
#include "platform/Log.h"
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
  if (error) WriteLog("ERROR, TLumaxoMainForm::FormCreate, cannot create " + path);
}

}  // namespace

TLumaxoMainForm::TLumaxoMainForm(std::string program_folder, QWidget* parent)
    : QWidget(parent),
      program_folder_(std::move(program_folder)),
      run_command_([](const std::vector<std::string>& argv) { return CommandExec(argv); }) {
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
  // Deferred until the event loop runs, when every window of the program exists.
  QMetaObject::invokeMethod(this, &TLumaxoMainForm::LoadRulesMessage, Qt::QueuedConnection);
}

void TLumaxoMainForm::SetCommandRunner(CommandRunner runner, std::chrono::milliseconds pause) {
  run_command_ = std::move(runner);
  restart_pause_ = pause;
}

QString TLumaxoMainForm::AboutText(const std::string& version) {
  return QString::fromStdString("Lumaxo V" + version + "\n\rDICOM Print Server");
}

void TLumaxoMainForm::LoadRulesMessage() {
  if (setup_form_ != nullptr) setup_form_->RefreshRules();
}

void TLumaxoMainForm::Button1Click() {
  if (setup_form_ != nullptr) setup_form_->exec();
}

void TLumaxoMainForm::Button2Click() {
  ShowMessage(this, AboutText(GetVersionString(ExecutablePath())));
}

void TLumaxoMainForm::Button3Click() { close(); }

void TLumaxoMainForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TLumaxoMainForm::FormClose() {
  // close() may be asked for again while the restart runs; restart once.
  if (closed_) return;
  closed_ = true;
  if (setup_form_ != nullptr) setup_form_->Rules().clear();
  const std::string service = kPrintServiceName;
  run_command_({"systemctl", "stop", service});
  std::this_thread::sleep_for(restart_pause_);
  run_command_({"systemctl", "start", service});
}

}  // namespace lumaxo
