// The test print dialog: its lists and defaults, what "Print" and "Reset" do,
// and a test print through it on the CUPS test printer.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <set>
#include <string>

#include "imaging/TestPrint.h"
#include "tests/platform/CupsTestSupport.h"
#include "tests/setup/SetupWindowsFixture.h"

namespace lumaxo {
namespace {

using setup_test::MessageRecorder;

class TTestPrintTest : public setup_test::SetupWindowsTest {
 protected:
  // Dereferences windows_->TestPrint on each call, so it only works once the fixture has built its
  // windows.
  TTestPrint& TestPrint() { return *windows_->TestPrint; }

  // Opens the dialog with "Print Test Image" and runs `action` in it.
  void OpenTestPrint(const std::function<void(TTestPrint&)>& action) {
    // The handler is registered before the click that opens the modal, and `action` runs while the
    // dialog is showing. It must leave the dialog closed, either by a successful print or by
    // reject(), as the callers do.
    setup_test::OnNextModal("Test Print", [this, action](QDialog*) { action(TestPrint()); });
    Dialog().Button2->click();
  }
};

TEST_F(TTestPrintTest, ListsDefaultsAndReset) {
  Open("", "", {"Office_Laser", "Ward_2"});
  TTestPrint& dialog = TestPrint();
  EXPECT_EQ(dialog.windowTitle(), "Test Print");
  EXPECT_EQ(Items(dialog.ComboPrinter), QStringList({"Office_Laser", "Ward_2"}));
  EXPECT_EQ(dialog.ComboPrinter->currentText(), "Office_Laser");
  // 29 entries from 0.10 to 2.90 in steps of 0.10: (2.90 - 0.10) / 0.10 + 1 = 29, with the default
  // 1.00 at index 9.
  ASSERT_EQ(dialog.Gamma->count(), 29);
  EXPECT_EQ(dialog.Gamma->itemText(0), "0.10");
  EXPECT_EQ(dialog.Gamma->itemText(28), "2.90");
  EXPECT_EQ(dialog.Gamma->currentText(), "1.00");
  // Listed from the strongest contrast down, with the default "0" at index 5 in the middle.
  EXPECT_EQ(Items(dialog.Contrast),
            QStringList({"+5", "+4", "+3", "+2", "+1", "0", "-1", "-2", "-3", "-4", "-5"}));
  EXPECT_EQ(dialog.Contrast->currentText(), "0");
  EXPECT_EQ(dialog.BitBtn1->text(), "Print");
  EXPECT_EQ(dialog.BitBtn2->text(), "Reset");

  // "Reset" brings gamma and contrast back, not the printer.
  dialog.ComboPrinter->setCurrentIndex(1);
  dialog.Gamma->setCurrentText("2.50");
  dialog.Contrast->setCurrentText("-3");
  dialog.BitBtn2->click();
  EXPECT_EQ(dialog.Gamma->currentText(), "1.00");
  EXPECT_EQ(dialog.Contrast->currentText(), "0");
  EXPECT_EQ(dialog.ComboPrinter->currentText(), "Ward_2");
}

TEST_F(TTestPrintTest, PrintPassesTheChoiceAndClosesOnlyWhenPrinted) {
  Open("", "", {"Office_Laser", "Ward_2"});
  struct Call {
    std::string printer;
    double gamma;
    int curve;
    std::string folder;
  };
  std::vector<Call> calls;
  bool printed = false;
  // Replaces the real printing with a recorder. `printed` is captured by reference and read at
  // each call, so setting it to true later turns the second print into a success.
  TestPrint().SetPrinter(
      [&](const std::string& printer, double gamma, int curve, const std::string& folder) {
        calls.push_back({printer, gamma, curve, folder});
        return printed;
      });

  // Refused: the dialog stays open and says so.
  MessageRecorder messages;
  OpenTestPrint([&](TTestPrint& dialog) {
    dialog.BitBtn1->click();
    EXPECT_TRUE(dialog.isVisible());
    dialog.reject();
  });
  // Exactly one message after the refused print. The count is still one at the end, so the
  // successful print shows none.
  ASSERT_EQ(messages.Texts().size(), 1u);
  EXPECT_NE(messages.Texts()[0].find("The test image was not printed on \"Office_Laser\""),
            std::string::npos);

  printed = true;
  OpenTestPrint([&](TTestPrint& dialog) {
    dialog.ComboPrinter->setCurrentText("Ward_2");
    dialog.Gamma->setCurrentText("2.00");
    dialog.Contrast->setCurrentText("+5");
    dialog.BitBtn1->click();
  });
  EXPECT_FALSE(TestPrint().isVisible());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].printer, "Office_Laser");
  // The untouched defaults reach the printer as gamma 1.0 and the neutral contrast curve.
  EXPECT_EQ(calls[0].gamma, 1.0);
  EXPECT_EQ(calls[0].curve, kNeutralContrastCurve);
  EXPECT_EQ(calls[1].printer, "Ward_2");
  EXPECT_EQ(calls[1].gamma, 2.0);
  EXPECT_EQ(calls[1].curve, 10);  // "+5": the steepest curve
  EXPECT_EQ(calls[1].folder, Folder());
  EXPECT_EQ(messages.Texts().size(), 1u);
}

class TTestPrintCupsTest : public TTestPrintTest {};

TEST_F(TTestPrintCupsTest, PrintsOneJobOnTheChosenQueue) {
  // Skips the test when no CUPS test printer is available.
  LUMAXO_REQUIRE_CUPS();
  test_support::LogCapture log(1);
  Open("", "[LUMAXO]\nLogLevel=1\n", {"lumaxo-no-such-queue", cups_test::Queue()});
  // Snapshot of the documents already kept, so the later wait only accepts one made by this print.
  const std::set<std::string> before = cups_test::KeptDocuments(kTestPrintTitle);
  MessageRecorder messages;
  // A queue that does not exist: nothing printed, the dialog stays open.
  OpenTestPrint([&](TTestPrint& dialog) {
    dialog.BitBtn1->click();
    EXPECT_TRUE(dialog.isVisible());
    dialog.ComboPrinter->setCurrentIndex(1);
    dialog.Contrast->setCurrentText("+2");
    // The second click goes to the real queue with contrast "+2", and succeeds and closes the
    // dialog.
    dialog.BitBtn1->click();
  });
  EXPECT_FALSE(TestPrint().isVisible());
  // The one message comes from the failed first attempt on the missing queue.
  EXPECT_EQ(messages.Texts().size(), 1u);
  EXPECT_TRUE(log.Has("ERROR, OpenPrinter failed, Printer Name=lumaxo-no-such-queue, "))
      << log.Text();
  EXPECT_TRUE(log.Has("INFO, Starting to print Lumaxo Test Print\n")) << log.Text();
  const std::string pdf = cups_test::WaitForNewKeptDocument(kTestPrintTitle, before, 60000);
  ASSERT_FALSE(pdf.empty()) << log.Text();
  // The printed PDF's text holds the path of footer.bmp in the fixture's folder.
  EXPECT_NE(cups_test::PdfText(pdf).find(Folder() + "footer.bmp"), std::string::npos);
}

}  // namespace
}  // namespace lumaxo
