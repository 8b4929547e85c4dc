// The setup program's main window, caption "Lumaxo": "Setup" opens the setup
// dialog, "About" shows the version, "End" closes the window. Closing it (by
// "End" or by the window manager) has the print service read what the dialogs
// wrote: "systemctl reload", which keeps prints in progress, or "systemctl
// restart" when the port changed or the reload failed; the operator is told
// when neither worked. GUI thread only.
#ifndef LUMAXO_SETUP_TLUMAXOMAINFORM_H_
#define LUMAXO_SETUP_TLUMAXOMAINFORM_H_

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QPushButton;

namespace lumaxo {

class TSetupFrm;

// Runs one command (argument vector) and returns its exit code, or -1 when it
// could not run or did not end in time; CommandExitCode unless a test puts its own.
using CommandRunner = std::function<int(const std::vector<std::string>& argv)>;

class TLumaxoMainForm : public QWidget {
  Q_OBJECT

 public:
  // `program_folder` ends with "/"; "filmbox/" and "logs/" are created under it
  // (with missing parents), the port of "lumaxo.ini" is noted, and the rules
  // are loaded into the setup dialog once the event loop runs.
  explicit TLumaxoMainForm(std::string program_folder, QWidget* parent = nullptr);

  // The setup dialog that "Setup" opens and the deferred rule loading fills.
  void SetSetupForm(TSetupFrm* setup_form) { setup_form_ = setup_form; }

  // Replaces how the reload and restart commands run.
  void SetCommandRunner(CommandRunner runner);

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
  // Releases the rule list and has the print service read the settings again.
  void FormClose();
  // The Port of "lumaxo.ini" as the file has it now.
  std::string PortSetting() const;

  std::string program_folder_;
  std::string port_at_start_;
  TSetupFrm* setup_form_ = nullptr;
  CommandRunner run_command_;
  bool closed_ = false;
};

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_TLUMAXOMAINFORM_H_
