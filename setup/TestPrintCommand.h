// `lumaxocfg --test-print QUEUE [--gamma G] [--contrast C]`: the test print
// dialog's "Print" for servers without a display. It opens no window and
// loads no Qt platform plugin; its log lines go to standard error as well as
// to the setup log.
#ifndef LUMAXO_SETUP_TESTPRINTCOMMAND_H_
#define LUMAXO_SETUP_TESTPRINTCOMMAND_H_

#include <string>
#include <vector>

namespace lumaxo {

inline constexpr char kTestPrintSwitch[] = "--test-print";

struct TestPrintRequest {
  std::string printer;
  double gamma = 1.0;  // as the dialog's Gamma items: 0.1 to 2.9
  int contrast = 0;    // as the dialog's Contrast items: -5 to +5
};

// Reads the arguments after the program name, starting with "--test-print".
// False with *error for a missing queue, an unknown switch, or a gamma or
// contrast that is no number in range.
bool ParseTestPrintArguments(const std::vector<std::string>& args, TestPrintRequest* request,
                             std::string* error);

// Runs the command for `args` (as above) with the files of `program_folder`
// (ending with "/"): "lumaxo.ini" for the log level (at least 1 here, so the
// page figures show), "smpte.bmp" and "footer.bmp". Returns the exit status:
// 0 when the page went to the queue as one job, 1 when nothing was printed
// (the log says why), 2 for wrong arguments (with a usage text on stderr).
int RunTestPrintCommand(const std::vector<std::string>& args, const std::string& program_folder);

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_TESTPRINTCOMMAND_H_
