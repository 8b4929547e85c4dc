// The setup program's main window, caption "Lumaxo": "Setup" opens the setup
// dialog, "About" shows the version, "End" closes the window. Closing it (by
// "End" or by the window manager) restarts the print service so that it reads
// what the dialogs wrote. GUI thread only.
#ifndef LUMAXO_SETUP_TLUMAXOMAINFORM_H_
#define LUMAXO_SETUP_TLUMAXOMAINFORM_H_

#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

class QPushButton;

namespace lumaxo {

class TSetupFrm;

// Runs one command (argument vector) and returns whether it ran; CommandExec
// unless a test puts its own.
using CommandRunner = std::function<bool(const std::vector<std::string>& argv)>;

class TLumaxoMainForm : public QWidget {
  Q_OBJECT

 public:
  // `program_folder` ends with "/"; "filmbox/" and "logs/" are created under it
  // (with missing parents) and the rules are loaded into the setup dialog once
  // the event loop runs.
  explicit TLumaxoMainForm(std::string program_folder, QWidget* parent = nullptr);

  // The setup dialog that "Setup" opens and the deferred rule loading fills.
  void SetSetupForm(TSetupFrm* setup_form) { setup_form_ = setup_form; }

  // Replaces how the stop and start commands run and the pause between them.
  void SetCommandRunner(CommandRunner runner, std::chrono::milliseconds pause);

  // The text of the About message.
  static QString AboutText(const std::string& version);

  QPushButton* Button1 = nullptr;  // "Setup"
  QPushButton* Button2 = nullptr;  // "About"
  QPushButton* Button3 = nullptr;  // "End"

 public slots:
  void Button1Click();
  void Button2Click();
  void Button3Click();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Stands in for the private window message posted at creation.
  void LoadRulesMessage();
  // Releases the rule list and restarts the print service.
  void FormClose();

  std::string program_folder_;
  TSetupFrm* setup_form_ = nullptr;
  CommandRunner run_command_;
  std::chrono::milliseconds restart_pause_{1000};
  bool closed_ = false;
};

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_TLUMAXOMAINFORM_H_
