// lumaxocfg: the setup program. Opens its main window; closing it restarts the
// print service. Every file is found beside the executable.
#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/ExecutablePath.h"
#include "platform/Log.h"
#include "platform/PrinterDevice.h"
#include "setup/SetupLog.h"
#include "setup/SetupWindows.h"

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
      "Opens the setup window of the print service; closing it restarts\n"
      "the service Velkora_PrintServer.\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = lumaxo::ExecutableFolder();
  lumaxo::UseTodaysSetupLog(folder);

  // Switches of our own come first; Qt's own options (-style, -platform, ...)
  // go on to QApplication.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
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
