// `lumaxocfg --test-print QUEUE [--gamma G] [--contrast C] [--wait S]`: the
// test print dialog's "Print" for servers without a display. It opens no
// window and loads no Qt platform plugin; its log lines go to standard error
// as well as to the setup log. It waits up to S seconds (default 120) for the
// printer to finish the job, so that its exit status says whether the page was
// printed.
#ifndef LUMAXO_SETUP_TESTPRINTCOMMAND_H_
#define LUMAXO_SETUP_TESTPRINTCOMMAND_H_

#include <string>
#include <vector>

namespace lumaxo {

inline constexpr char kTestPrintSwitch[] = "--test-print";

struct TestPrintRequest {
  std::string printer;
  double gamma = 1.0;      // as the dialog's Gamma items: 0.1 to 2.9
  int contrast = 0;        // as the dialog's Contrast items: -5 to +5
  int wait_seconds = 120;  // 0 to 3600; 0: accepted by the queue is enough
};

// Reads the arguments after the program name, starting with "--test-print".
// False with *error for a missing queue, an unknown switch, or a gamma or
// contrast that is no number in range, or a wait that is no whole number of
// seconds in range.
bool ParseTestPrintArguments(const std::vector<std::string>& args, TestPrintRequest* request,
                             std::string* error);

// Runs the command for `args` (as above) with the files of `program_folder`
// (ending with "/"): "lumaxo.ini" for the log level (at least 1 here, so the
// page figures show), "smpte.bmp" and "footer.bmp". Returns the exit status:
// 0 when the page went to the queue as one job and the printer completed it
// within the wait (with wait 0: as soon as the queue accepted it), 1 when it
// was not printed or not finished in time (the log says why), 2 for wrong
// arguments (with a usage text on stderr).
int RunTestPrintCommand(const std::vector<std::string>& args, const std::string& program_folder);

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_TESTPRINTCOMMAND_H_
