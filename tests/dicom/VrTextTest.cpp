/*
 * Checks that FitToVR trims, truncates and cleans peer text per VR, and that TidyUid drops empty
 * components and caps UIDs at 64 characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom/Uid.h"
#include "dicom/VrText.h"

namespace lumaxo {
namespace {

TEST(FitToVR, PeerTextsBecomeValidValues) {
  struct Case {
    std::string vr, in, out;
  };
  // SH keeps 16 characters after trimming and turns backslash and control or non-ASCII bytes into
  // underscores; CS also uppercases; ST keeps its backslash.
  const std::vector<Case> cases = {
      {"SH", "14INX17IN", "14INX17IN"},
      {"SH", "  a very long film size id  ", "a very long film"},
      {"SH", "a\\b\x01\xE9", "a_b__"},
      {"LO", std::string(70, 'x'), std::string(64, 'x')},
      {"PN", "CT01", "CT01"},
      {"PN", "A=B^C^D^E^F^G", "A_B^C^D^E^F G"},
      {"CS", "iso_ir 100-x", "ISO_IR 100_X"},
      {"CS", "much too long for a code", "MUCH TOO LONG FO"},
      {"ST", "a\\b", "a\\b"},
      {"UI", "1.2.3", "1.2.3"},
      {"DA", "20240517", "20240517"},
      {"SH", "   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FitToVR(c.vr, c.in), c.out) << c.vr << " " << c.in;
}

TEST(TidyUid, DropsEmptyComponentsAndLeadingZeros) {
  EXPECT_EQ(TidyUid("1.2..3."), "1.2.3");
  EXPECT_EQ(TidyUid(".1.02.0"), "1.12.0");
  EXPECT_EQ(TidyUid("1.2.3"), "1.2.3");
  EXPECT_EQ(TidyUid(std::string(70, '1')).size(), 64u);
  // At 65 characters the whole last component is dropped rather than cut.
  EXPECT_EQ(TidyUid(std::string(63, '1') + ".2"), std::string(63, '1'));
}

}  // namespace
}  // namespace lumaxo
