/*
 * Tests MeasuredCurve::Parse, which turns a comma-separated list of grey:density pairs either into
 * points sorted by grey or into an empty point list with a problem text. Also tests
 * MeasuredCurves::Read, which collects one curve per key of an INI [CURVES] section and hands out
 * only usable ones through For.
 */
#include <gtest/gtest.h>

#include "config/MeasuredCurves.h"
#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

TEST(MeasuredCurvesTest, ValuesAreReadOrRefusedWithTheirReason) {
  struct Case {
    const char* text;
    const char* problem;  // "" when usable
  };
  const Case cases[] = {
      {"255:0.06, 0:1.95, 119:0.7", ""},  // any order; sorted by grey
      {" 0 : 2 ,, 255 : 0.1 ", ""},
      {"0:1.95", "fewer than two grey:density pairs"},
      {"", "fewer than two grey:density pairs"},
      {"0:1.95, 255", "\"255\" is not grey:density"},
      {"0:1.95, 255:0.1x", "\"255:0.1x\" is not grey:density"},
      {"0:1.95, 256:0.1", "grey 256 is not 0 to 255"},
      {"0:1.95, 12.5:0.1", "grey 12.5 is not 0 to 255"},
      {"0:9, 255:0.1", "density 9 is not 0.0 to 5.0"},
      {"0:1.9, 0:1.8", "grey 0 is given twice"},
      {"0:1.9, 128:0.5, 255:0.7", "grey 255 is not lighter than grey 128"},
  };
  for (const Case& c : cases) {
    const MeasuredCurve curve = MeasuredCurve::Parse("FILM", c.text);
    EXPECT_EQ(curve.problem, c.problem) << c.text;
    // A curve is refused as a whole: any problem leaves no points, and a usable curve has an empty
    // problem text.
    EXPECT_EQ(curve.points.empty(), *c.problem != '\0') << c.text;
  }
  const MeasuredCurve sorted = MeasuredCurve::Parse("FILM", "255:0.06, 0:1.95, 119:0.7");
  const std::vector<std::pair<int, double>> expected{{0, 1.95}, {119, 0.7}, {255, 0.06}};
  EXPECT_EQ(sorted.points, expected);
}

TEST(MeasuredCurvesTest, TheRuleOfATitleGetsItsLastUsableCurve) {
  test_support::TempFolder folder;
  const auto path = folder.Path() / "lumaxo.ini";
  test_support::WriteFile(path,
                          "[LUMAXO]\nPort=104\n[CURVES]\n"
                          "FILM = 0:2.0, 255:0.1\n"
                          "PAPER = 0:1.8, 255\n");
  const MeasuredCurves curves = MeasuredCurves::Read(IniFile(path.string()));
  // Both keys are kept as entries, even the unusable PAPER curve. For is what filters it out,
  // returning nullptr just as for a title with no entry.
  ASSERT_EQ(curves.Entries().size(), 2u);
  ASSERT_NE(curves.For("FILM"), nullptr);
  EXPECT_EQ(curves.For("FILM")->points.size(), 2u);
  EXPECT_EQ(curves.For("PAPER"), nullptr) << "unusable: the default curve prints";
  EXPECT_EQ(curves.For("OTHER"), nullptr);
  // A missing file reads as no curves rather than as an error.
  EXPECT_TRUE(
      MeasuredCurves::Read(IniFile((folder.Path() / "none.ini").string())).Entries().empty());
}

}  // namespace
}  // namespace lumaxo
