// lumaxocfg: the setup program. Opens its main window; closing it reloads the
// print service. Every file is found beside the executable.
#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "config/VersionText.h"
#include "platform/ExecutablePath.h"
#include "platform/Log.h"
#include "platform/PrinterDevice.h"
#include "setup/SetupLog.h"
#include "setup/SetupWindows.h"
#include "setup/TestPrintCommand.h"

namespace {

constexpr char kUnhandled[] = "*** WinMain un-Handled Exception ---";

// Qt cannot carry an exception through its event loop: one escaping a window's
// handler is logged here and ends the program.
class SetupApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      lumaxo::WriteLog(kUnhandled);
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }
};

void PrintUsage() {
  std::printf(
      "usage: lumaxocfg [Qt options]\n"
      "       lumaxocfg --test-print QUEUE [--gamma G] [--contrast C] [--wait S]\n"
      "       lumaxocfg --help | --version\n"
      "Opens the setup window of the print service; closing it reloads\n"
      "the service Velkora_PrintServer. --test-print prints the test image on\n"
      "the CUPS queue QUEUE without a window (G 0.1 to 2.9, C -5 to +5) and\n"
      "exits with 0 when the printer finished it within S seconds (default 120).\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = lumaxo::ExecutableFolder();
  lumaxo::UseTodaysSetupLog(folder);

  // The test print without a window: no QApplication, so no platform plugin
  // and no display are needed.
  if (argc > 1 && std::strcmp(argv[1], lumaxo::kTestPrintSwitch) == 0) {
    return lumaxo::RunTestPrintCommand(std::vector<std::string>(argv + 1, argv + argc), folder);
  }
  // Switches of our own come first, answered without a display; Qt's own
  // options (-style, -platform, ...) go on to QApplication.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("lumaxocfg %s\n", lumaxo::BuiltVersionString().c_str());
      return 0;
    }
  }

  try {
    SetupApplication application(argc, argv);
    // The look the setup program was designed with, where this Qt offers it.
    if (QStyle* style = QStyleFactory::create("Slate Classico")) QApplication::setStyle(style);
    QApplication::setApplicationName("Print Server");
    lumaxo::SetupWindows windows(folder, lumaxo::PrinterDevice::PrinterNames());
    windows.MainForm->show();
    return application.exec();
  } catch (...) {
    lumaxo::WriteLog(kUnhandled);
    return 1;
  }
}
