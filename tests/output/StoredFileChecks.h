// Checks of written Stored Print and Hardcopy Image files with DCMTK's dcmdump
// and dicom3tools' dciodvfy, shared by the unit and end-to-end tests.
#ifndef LUMAXO_TESTS_OUTPUT_STOREDFILECHECKS_H_
#define LUMAXO_TESTS_OUTPUT_STOREDFILECHECKS_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace lumaxo::stored_checks {

// dcmdump reads the file without a warning or error, and its meta header's
// instance UID and (0008,0018) are the UID after "SP." or "HG." in its name.
// dciodvfy, when installed, finds no error of ours: it knows no module list for
// these retired objects ("Information Object Not found"), and image pixel
// attributes are copied as the SCU sent them (dcmjs-dimse sends a Pixel Aspect
// Ratio of 1\1, which that module would leave out), and the film box and
// image box UIDs the print SCP makes itself start with "999." ("Illegal root").
inline void ExpectCleanDicomFile(const std::filesystem::path& path) {
  SCOPED_TRACE(path.string());
  const std::string quoted = "'" + path.string() + "'";
  const auto dump = test_support::RunCommand("dcmdump --log-level warn " + quoted + " 2>&1");
  EXPECT_EQ(dump.exit_code, 0) << dump.output;
  EXPECT_EQ(dump.output.find("W: "), std::string::npos) << dump.output;
  EXPECT_EQ(dump.output.find("E: "), std::string::npos) << dump.output;
  const std::string instance = "[" + path.filename().string().substr(3) + "]";
  EXPECT_NE(dump.output.find("(0002,0003) UI " + instance), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("(0008,0018) UI " + instance), std::string::npos) << dump.output;
  if (test_support::RunCommand("command -v dciodvfy").exit_code != 0) return;
  const auto check = test_support::RunCommand("dciodvfy " + quoted + " 2>&1");
  std::string errors;
  size_t start = 0;
  while ((start = check.output.find("Error - ", start)) != std::string::npos) {
    const size_t end = check.output.find('\n', start);
    const std::string line = check.output.substr(start, end - start);
    const bool tolerated =
        line == "Error - Information Object Not found" ||
        line.rfind("Error - PixelAspectRatio may not be present when it has a ratio of 1:1", 0) ==
            0 ||
        line.rfind("Error - Illegal root for UID - \"999.", 0) == 0;
    if (!tolerated) errors += line + "\n";
    start = end;
  }
  EXPECT_EQ(errors, "") << check.output;
}

}  // namespace lumaxo::stored_checks

#endif  // LUMAXO_TESTS_OUTPUT_STOREDFILECHECKS_H_
