#include <gtest/gtest.h>

#include <string>

#include "config/OutputKind.h"

namespace lumaxo {
namespace {

// Only the exact names printers.txt has always used are outputs; any other
// text, however close, is a CUPS queue name and goes to CUPS.
TEST(OutputKindTest, OnlyExactNamesAreOutputs) {
  const struct {
    std::string printer;
    OutputKind kind;
  } cases[] = {
      {"JPEG", OutputKind::kJpeg},
      {"PDF", OutputKind::kPdf},
      {"DICOM", OutputKind::kDicom},
      {"PACS", OutputKind::kPacs},
      {"DICOMPRINT", OutputKind::kDicomPrint},
      {"DicomPrint", OutputKind::kPrinter},
      {"", OutputKind::kPrinter},
      {"pdf", OutputKind::kPrinter},
      {"Pacs", OutputKind::kPrinter},
      {"PDF ", OutputKind::kPrinter},
      {" JPEG", OutputKind::kPrinter},
      {"JPG", OutputKind::kPrinter},
      {"DICOM1", OutputKind::kPrinter},
      {std::string("PDF\0", 4), OutputKind::kPrinter},
      {"Office_Laser", OutputKind::kPrinter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.printer + "\"");
    EXPECT_EQ(OutputOf(c.printer), c.kind);
    EXPECT_EQ(PrintsOnCupsQueue(c.printer), c.kind == OutputKind::kPrinter);
  }
}

// Each listed output reads back as itself from its own name, and the list
// holds every kind but the queue, once.
TEST(OutputKindTest, NamesAndListRoundTrip) {
  int seen = 0;
  for (OutputKind kind : kFileOutputs) {
    EXPECT_FALSE(PrintsOnCupsQueue(OutputName(kind)));
    EXPECT_EQ(OutputOf(OutputName(kind)), kind) << OutputName(kind);
    seen |= 1 << static_cast<int>(kind);
  }
  EXPECT_EQ(seen, 0b111110);
  EXPECT_STREQ(OutputName(OutputKind::kPrinter), "");
  EXPECT_TRUE(PrintsOnCupsQueue(OutputName(OutputKind::kPrinter)));
}

}  // namespace
}  // namespace lumaxo
