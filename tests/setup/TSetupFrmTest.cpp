// The setup dialog: what it shows from "lumaxo.ini" and "printers.txt", what
// "OK" writes and "Cancel" drops, the rules table, "Delete", "Default AET" and
// "Enable Headers".
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ExecutablePath.h"
#include "platform/Log.h"
#include "tests/setup/SetupWindowsFixture.h"
#include "tests/support/PeerServers.h"

namespace lumaxo {
namespace {

using setup_test::MessageRecorder;

// CT2 differs from CT1 and CT3 in every field after the printer, and each rule has its own
// printer, so a rule written into the wrong row shows.
const char kThreeRules[] =
    "CT1|PDF|0|FALSE|9|10|10|0|0|0|0\r\n"
    "CT2|Office_Laser|1|TRUE|0|0|20|1|1|1|1\r\n"
    "CT3|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n";

class TSetupFrmTest : public setup_test::SetupWindowsTest {
 protected:
  // LogLevel is process-wide and "OK" sets it from the dialog; resetting it keeps one test's level
  // out of the next.
  void TearDown() override { SetLogLevel(0); }

  std::string Cell(int row, int column) {
    const QTableWidgetItem* item = Dialog().StringGrid1->item(row, column);
    return item ? item->text().toStdString() : "<none>";
  }

  // Selects `row` and deletes its rule, answering the question with OK.
  void DeleteRow(int row) {
    // Answers the confirmation with the default Ok; each delete must ask exactly one question.
    MessageRecorder ok;
    Dialog().StringGrid1->selectRow(row);
    Dialog().Button5->click();
    EXPECT_EQ(ok.Messages().size(), 1u);
  }
};

TEST_F(TSetupFrmTest, DefaultAetListShowsTheRulesAndSelectsAETIndex) {
  struct Case {
    const char* ini;
    int selected;
    const char* written;
  } cases[] = {
      {"[LUMAXO]\nAETIndex=1\n", 1, "AETIndex=1\n"},
      {"[LUMAXO]\nAETIndex=5\n", 3, "AETIndex=-1\n"},  // names no rule: "none"
      {"[LUMAXO]\nAETIndex=-1\n", 3, "AETIndex=-1\n"},
  };
  // The folder is shared across passes while Open builds new windows, so each case overwrites both
  // files first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    Open(kThreeRules, c.ini);
    EXPECT_EQ(Items(Dialog().ComboBox5), QStringList({"CT1", "CT2", "CT3", "none"}));
    // AETIndex=5 names no rule among three, so the list falls on "none" at index 3, and "OK"
    // writes that as -1.
    EXPECT_EQ(Dialog().ComboBox5->currentIndex(), c.selected);
    Dialog().BitBtn1->click();
    EXPECT_NE(File("lumaxo.ini").find(c.written), std::string::npos) << File("lumaxo.ini");
  }
}

TEST_F(TSetupFrmTest, OkWritesEverySettingInOrderAndThePaperTable) {
  Open(kThreeRules, "");
  // A missing file shows the defaults.
  EXPECT_EQ(Dialog().Edit1->text(), "104");
  EXPECT_EQ(Dialog().Edit3->text(), "DICOM Print Server");
  EXPECT_EQ(Dialog().ComboBox7->currentText(), "CENTER");
  EXPECT_EQ(Dialog().ComboBox3->currentText(), "Only Error LOG");
  EXPECT_EQ(Dialog().Edit6->text(), "VELKORAPACS");
  EXPECT_EQ(Dialog().ComboBox9->currentText(), "PDF");
  EXPECT_EQ(Dialog().PaperLists[0]->currentText(), "A4");
  EXPECT_FALSE(Dialog().CheckBox4->isVisibleTo(&Dialog()));
  EXPECT_FALSE(Dialog().CheckBox4->isEnabled());

  Dialog().Edit1->setText("11112");
  // "Default AET" is written as its list index: index 2 is CT3, hence AETIndex=2.
  Dialog().ComboBox5->setCurrentIndex(2);
  // Index 1 is written as LogLevel=1 and also applied to the running log level, checked at the
  // end.
  Dialog().ComboBox3->setCurrentIndex(1);
  Dialog().CheckBox1->setChecked(true);
  Dialog().CheckBox5->setChecked(true);
  Dialog().CheckBox2->setChecked(true);
  // The surrounding blanks survive because the value is written in double quotes.
  Dialog().Edit3->setText(" Ward 7 ");  // written as it stands
  Dialog().ComboBox7->setCurrentIndex(0);
  Dialog().Edit2->setText("Footer");
  // Positions are written as list indexes: header 0 and footer 2.
  Dialog().ComboBox8->setCurrentIndex(2);
  Dialog().Edit6->setText("ARCHIVE");
  Dialog().Edit8->setText("10.0.0.7");
  Dialog().Edit9->setText("4242");
  Dialog().ComboBox9->setCurrentIndex(1);
  // Paper list i gets index i+1, written as 1 to 5 for the first five sizes; list 5 is the DEFAULT
  // entry and is moved on to 8.
  for (int i = 0; i < 6; ++i) Dialog().PaperLists[i]->setCurrentIndex(i + 1);
  Dialog().PaperLists[5]->setCurrentIndex(8);  // DEFINED
  // A width that is not a number is written as DefWidth=0, while the height 450 is written as
  // typed.
  Dialog().Edit7->setText("abc");
  Dialog().Edit5->setText("450");
  Dialog().BitBtn1->click();

  // ImageDir has no control; with no file to keep it from, it is written as the executable's
  // folder plus imagebox/.
  EXPECT_EQ(File("lumaxo.ini"),
            "[LUMAXO]\n"
            "Port=11112\n"
            "AETIndex=2\n"
            "LogLevel=1\n"
            "Calibration=1\n"
            "PresentationLUT=0\n"
            "ScaleBar=1\n"
            "EnableHeaders=1\n"
            "Header=\" Ward 7 \"\n"
            "Footer=Footer\n"
            "HeaderPos=0\n"
            "FooterPos=2\n"
            "ImageDir=" +
                ExecutableFolder() +
                "imagebox/\n"
                "[PACS]\n"
                "AET=ARCHIVE\n"
                "IP=10.0.0.7\n"
                "PORT=4242\n"
                "Format=1\n"
                "[PAPER]\n"
                "14INX17IN=1\n"
                "14INX14IN=2\n"
                "11INX14IN=3\n"
                "10INX12IN=4\n"
                "8INX11IN=5\n"
                "DEFAULT=8\n"
                "DefWidth=0\n"
                "DefHeight=450\n");
  EXPECT_EQ(LogLevel(), 1);
}

// Values the lists cannot show (set by editing the file) and settings without a
// control go back into the file unchanged; so do the lines the program does not use.
TEST_F(TSetupFrmTest, OkKeepsWhatTheDialogDoesNotShow) {
  // LogLevel 3, HeaderPos 7 and paper index 12 lie beyond their lists. The comment line, the
  // unknown key Mine and the [OTHER] section are not settings the dialog has.
  Open(kThreeRules,
       "; kept\n[LUMAXO]\nPort=2104\nLogLevel=3\nPresentationLUT=1\nHeaderPos=7\n"
       "EnableHeaders=1\nImageDir=/srv/stored/\nMine=1\n"
       "[PAPER]\n14INX17IN=12\nDefWidth=320\n[OTHER]\nx=y\n");
  EXPECT_EQ(Dialog().Edit1->text(), "2104");
  // -1 means no item is selected: level 3 has no entry in the list, yet it is still applied to the
  // running log.
  EXPECT_EQ(Dialog().ComboBox3->currentIndex(), -1);
  EXPECT_EQ(LogLevel(), 3);
  EXPECT_EQ(Dialog().PaperLists[0]->currentIndex(), -1);
  EXPECT_EQ(Dialog().Edit7->text(), "320");
  // EnableHeaders=1 read from the file turns the header controls on.
  EXPECT_TRUE(Dialog().Edit3->isEnabled());
  Dialog().BitBtn1->click();
  const std::string ini = File("lumaxo.ini");
  for (const char* kept : {"; kept\n", "LogLevel=3\n", "PresentationLUT=1\n", "HeaderPos=7\n",
                           "ImageDir=/srv/stored/\n", "Mine=1\n", "14INX17IN=12\n",
                           "DefWidth=320\n", "[OTHER]\nx=y\n"})
    EXPECT_NE(ini.find(kept), std::string::npos) << kept << " in\n" << ini;
}

// The Access tab shows the [ACCESS] lists, splits titles from networks, and
// "OK" writes the section only when the tab was changed.
TEST_F(TSetupFrmTest, AccessTabShowsAndWritesTheLists) {
  const std::string ini =
      "[LUMAXO]\nPort=2104\n[ACCESS]\n; who prints\nFILM = CT01 ,10.1.0.0/16\n"
      "DEFAULT = 192.168.0.0/16\n[OTHER]\nx=y\n";
  Open(kThreeRules, ini);
  QTableWidget* grid = Dialog().AccessGrid;
  auto cell = [grid](int row, int column) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text().toStdString() : std::string("<none>");
  };
  ASSERT_EQ(grid->rowCount(), 2);
  EXPECT_EQ(cell(0, 0), "FILM");
  EXPECT_EQ(cell(0, 1), "CT01");
  EXPECT_EQ(cell(0, 2), "10.1.0.0/16");
  EXPECT_EQ(cell(1, 0), "DEFAULT");
  // The DEFAULT row holds only a network, so its callers cell exists but is empty.
  EXPECT_EQ(cell(1, 1), "");
  // Untouched, the section stays as it was written by hand.
  Dialog().BitBtn1->click();
  // With the tab untouched, the hand-written spacing " = " and " ," survives along with the
  // comment.
  EXPECT_NE(File("lumaxo.ini").find("; who prints\nFILM = CT01 ,10.1.0.0/16\n"), std::string::npos)
      << File("lumaxo.ini");

  // A row added, DEFAULT deleted: the section holds exactly the rows shown.
  Dialog().AccessAdd->click();
  // AccessAdd appended an empty row at index 2; the test fills its three cells directly.
  grid->setItem(2, 0, new QTableWidgetItem("MR"));
  grid->setItem(2, 1, new QTableWidgetItem("MR02, MR03"));
  grid->setItem(2, 2, new QTableWidgetItem("2001:db8::/32"));
  // Row 1 is DEFAULT; removing it leaves FILM and MR.
  grid->selectRow(1);
  Dialog().AccessDelete->click();
  Dialog().BitBtn1->click();
  const std::string written = File("lumaxo.ini");
  // A changed tab rewrites every row as NAME=titles, networks joined by ", ", keeps the section's
  // comment line, and leaves other sections untouched.
  EXPECT_NE(written.find("[ACCESS]\n; who prints\nFILM=CT01, 10.1.0.0/16\nMR=MR02, MR03, "
                         "2001:db8::/32\n"),
            std::string::npos)
      << written;
  EXPECT_EQ(written.find("192.168.0.0/16"), std::string::npos) << written;
  EXPECT_NE(written.find("Port=2104\n"), std::string::npos) << written;
  EXPECT_NE(written.find("[OTHER]\nx=y\n"), std::string::npos) << written;

  // Cancel drops what the tab was given since.
  Dialog().AccessAdd->click();
  // Rejecting puts the tab back to the two rows "OK" last wrote.
  Dialog().reject();
  EXPECT_EQ(grid->rowCount(), 2);
}

// A row that cannot be read is named, nothing is written, and the dialog stays
// on the Access tab.
TEST_F(TSetupFrmTest, AccessRowsThatCannotBeReadAreRefused) {
  struct Case {
    const char* called;
    const char* callers;
    const char* networks;
    const char* message;
  };
  const Case cases[] = {
      {"", "CT01", "", "Access, row 2: the called AE title is empty"},
      {"FILMROOMPRINTER17", "", "", "Access, row 2: \"FILMROOMPRINTER17\" is not an AE title"},
      {"film", "CT01", "", "Access, row 2: the called AE title film has a row already"},
      {"MR", "CT01", "10.1.0.0/99",
       "Access, row 2: neither an AE title nor a network (a.b.c.d/n): 10.1.0.0/99"},
  };
  // Each case adds row 2 after the FILM row read from the file, and messages count rows from 1.
  // "film" clashes with FILM, so called titles compare without case. FILMROOMPRINTER17 has 17
  // characters, one more than an AE title holds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Open(kThreeRules, "[ACCESS]\nFILM=CT01\n");
    Dialog().AccessAdd->click();
    QTableWidget* grid = Dialog().AccessGrid;
    grid->setItem(1, 0, new QTableWidgetItem(c.called));
    grid->setItem(1, 1, new QTableWidgetItem(c.callers));
    grid->setItem(1, 2, new QTableWidgetItem(c.networks));
    MessageRecorder messages;
    Dialog().BitBtn1->click();
    ASSERT_EQ(messages.Texts().size(), 1u);
    // rfind at position 0 checks that the message starts with the expected text; more may follow
    // it.
    EXPECT_EQ(messages.Texts()[0].rfind(c.message, 0), 0u) << messages.Texts()[0];
    // The file keeps its exact original text: a refused row stops the whole write.
    EXPECT_EQ(File("lumaxo.ini"), "[ACCESS]\nFILM=CT01\n");
    // Access is the last tab, and the dialog switches to it so the bad row can be seen.
    EXPECT_EQ(Dialog().Tabs->currentIndex(), Dialog().Tabs->count() - 1);
  }
}

TEST_F(TSetupFrmTest, CancelWritesNothingAndKeepsTheEdits) {
  Open(kThreeRules, "");
  // The main window's Button1 opens the setup dialog with exec(), so the edits run inside its
  // modal loop.
  setup_test::OnNextModal("Setup", [this](QDialog*) {
    Dialog().Edit1->setText("2104");
    Dialog().BitBtn2->click();
  });
  windows_->MainForm->Button1->click();
  EXPECT_FALSE(Dialog().isVisible());
  // Open was given no ini text, so no file was ever made, and File reads the missing file as
  // empty.
  EXPECT_EQ(File("lumaxo.ini"), "");
  // The typed port stays in the control after "Cancel".
  EXPECT_EQ(Dialog().Edit1->text(), "2104");
}

// A file that cannot be written is said so, and the dialog stays open.
TEST_F(TSetupFrmTest, FilesThatCannotBeWrittenAreReported) {
  Open(kThreeRules, "");
  // A folder at the file's path makes the write fail without changing any permissions.
  std::filesystem::create_directory(Path("lumaxo.ini"));
  MessageRecorder messages;
  setup_test::OnNextModal("Setup", [this](QDialog* dialog) {
    Dialog().BitBtn1->click();
    EXPECT_TRUE(dialog->isVisible());
    // The error alone does not close the dialog, so rejecting it here lets exec() return.
    dialog->reject();
  });
  windows_->MainForm->Button1->click();
  EXPECT_EQ(messages.Texts(),
            (std::vector<std::string>{"ERROR, cannot write " + Path("lumaxo.ini")}));

  // A rule deleted: the rules are written first, and nothing after them fails.
  std::filesystem::remove(Path("lumaxo.ini"));
  std::filesystem::remove(Path("printers.txt"));
  std::filesystem::create_directory(Path("printers.txt"));
  setup_test::OnNextModal("Setup", [this](QDialog* dialog) {
    // The recorder made above is still alive and answers Ok to the delete question.
    Dialog().Button5->click();
    Dialog().BitBtn1->click();
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
  });
  windows_->MainForm->Button1->click();
  EXPECT_EQ(messages.Texts().back(), "ERROR, cannot write " + Path("printers.txt"));
  // The failed rules write stops "OK" before the settings file is created.
  EXPECT_FALSE(std::filesystem::exists(Path("lumaxo.ini")));
}

TEST_F(TSetupFrmTest, EnableHeadersSwitchesTheSixControls) {
  Open(kThreeRules, "");
  TSetupFrm& setup = Dialog();
  const QWidget* controls[] = {setup.HeaderLabel, setup.Edit3, setup.ComboBox7,
                               setup.FooterLabel, setup.Edit2, setup.ComboBox8};
  // Both directions are checked; click() runs only when the state differs, because each click
  // toggles it.
  for (bool checked : {false, true, false}) {
    SCOPED_TRACE(checked);
    if (setup.CheckBox2->isChecked() != checked) setup.CheckBox2->click();
    for (const QWidget* control : controls) EXPECT_EQ(control->isEnabled(), checked);
  }
  EXPECT_EQ(setup.HeaderLabel->text(), "Header:");
  EXPECT_EQ(setup.FooterLabel->text(), "Footer:");
}

TEST_F(TSetupFrmTest, RulesTableShowsGammaAndContrastAsTheEditorLists) {
  // Gamma is shown as (value + 1) / 10 and contrast as 10 - value, with a + on positive results.
  // So 9 gives 1.00 and 10 gives 0; 40 gives 4.10 and 25 gives -15; -1 gives 0.00. The lowest int
  // gives +2147483658, so the subtraction does not wrap.
  Open(
      "A|PDF|0|FALSE|9|10|10|0|0|0|0\r\n"
      "B|Office_Laser|0|FALSE|0|0|0|0|0|0|0\r\n"
      "C|JPEG|0|FALSE|28|20|0|0|0|0|0\r\n"
      "D|JPEG|0|FALSE|40|25|0|0|0|0|0\r\n"  // outside the lists: the value used
      "E|JPEG|0|FALSE|-1|-2147483648|0|0|0|0|0\r\n",
      "");
  struct Row {
    const char *aet, *printer, *gamma, *contrast;
  } rows[] = {{"A", "PDF", "1.00", "0"},
              {"B", "Office_Laser", "0.10", "+10"},
              {"C", "JPEG", "2.90", "-10"},
              {"D", "JPEG", "4.10", "-15"},
              {"E", "JPEG", "0.00", "+2147483658"}};
  ASSERT_EQ(Dialog().StringGrid1->rowCount(), 5);
  for (int r = 0; r < 5; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(Cell(r, 0), rows[r].aet);
    EXPECT_EQ(Cell(r, 1), rows[r].printer);
    EXPECT_EQ(Cell(r, 2), rows[r].gamma);
    EXPECT_EQ(Cell(r, 3), rows[r].contrast);
  }
  QTableWidget* grid = Dialog().StringGrid1;
  EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Printer AET");
  EXPECT_EQ(grid->horizontalHeaderItem(3)->text(), "Contrast");
  // Column widths are fixed values, not sized to their contents.
  EXPECT_EQ(grid->columnWidth(0), 120);
  EXPECT_EQ(grid->columnWidth(1), 175);
  EXPECT_EQ(grid->columnWidth(2), 80);
  EXPECT_EQ(grid->columnWidth(3), 80);
}

TEST_F(TSetupFrmTest, DeleteRemovesExactlyTheSelectedRuleAfterAskingAndOkWritesIt) {
  Open(kThreeRules, "[LUMAXO]\nAETIndex=2\n");
  Dialog().StringGrid1->selectRow(1);
  {
    // Answered with Cancel: the question is asked, but the rule stays.
    MessageRecorder cancel(QMessageBox::Cancel);
    Dialog().Button5->click();
    ASSERT_EQ(cancel.Messages().size(), 1u);
    EXPECT_EQ(cancel.Messages()[0].caption, "DELETE");
    EXPECT_EQ(cancel.Messages()[0].text, "Are you sure you want to delete this rule?");
    EXPECT_EQ(cancel.Messages()[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
  }
  EXPECT_EQ(Dialog().StringGrid1->rowCount(), 3);

  // Row 1 is CT2; CT3 moves up from row 2 to row 1.
  DeleteRow(1);
  ASSERT_EQ(Dialog().StringGrid1->rowCount(), 2);
  EXPECT_EQ(Cell(0, 0), "CT1");
  EXPECT_EQ(Cell(1, 0), "CT3");
  EXPECT_EQ(Items(Dialog().ComboBox5), QStringList({"CT1", "CT3", "none"}));
  // AETIndex=2 pointed at CT3; after the delete, CT3 sits at index 1, and "OK" writes AETIndex=1
  // below.
  EXPECT_EQ(Dialog().ComboBox5->currentText(), "CT3");  // the default rule stays the default
  EXPECT_EQ(Dialog().Rules().size(), 2u);
  // Nothing is written before "OK".
  EXPECT_EQ(File("printers.txt"), kThreeRules);
  EXPECT_EQ(File("lumaxo.ini"), "[LUMAXO]\nAETIndex=2\n");

  Dialog().BitBtn1->click();
  EXPECT_EQ(File("printers.txt"),
            "CT1|PDF|0|FALSE|9|10|10|0|0|0|0\r\n"
            "CT3|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n");
  EXPECT_NE(File("lumaxo.ini").find("AETIndex=1\n"), std::string::npos) << File("lumaxo.ini");
}

// "Default AET" keeps to its rule when another one goes, and shows "none"
// when its own rule goes; "OK" writes that.
TEST_F(TSetupFrmTest, DeletingARuleKeepsTheDefaultOnItsRuleOrOnNone) {
  struct Case {
    int default_rule, deleted;
    const char* shown;
    const char* written;
  } cases[] = {
      {2, 0, "CT3", "AETIndex=1\n"},
      {0, 2, "CT1", "AETIndex=0\n"},
      {1, 1, "none", "AETIndex=-1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleted);
    // Deleting a rule above the default shifts the default's index down by one. Deleting a rule
    // below it leaves the index as it is. Deleting the default itself leaves "none", written as
    // -1.
    Open(kThreeRules, "[LUMAXO]\nAETIndex=" + std::to_string(c.default_rule) + "\n");
    DeleteRow(c.deleted);
    EXPECT_EQ(Dialog().ComboBox5->currentText(), c.shown);
    Dialog().BitBtn1->click();
    EXPECT_NE(File("lumaxo.ini").find(c.written), std::string::npos) << File("lumaxo.ini");
  }
}

// "Cancel" after a deletion leaves both files as they were and shows the rules
// and the default rule the files have.
TEST_F(TSetupFrmTest, CancelAfterADeletionWritesNothingAndBringsTheRuleBack) {
  const std::string ini = "[LUMAXO]\nAETIndex=1\n";
  Open(kThreeRules, ini);
  setup_test::OnNextModal("Setup", [this](QDialog*) {
    // DeleteRow's recorder answers the question inside the modal dialog.
    DeleteRow(1);
    EXPECT_EQ(Dialog().ComboBox5->currentText(), "none");
    Dialog().BitBtn2->click();
  });
  windows_->MainForm->Button1->click();
  EXPECT_EQ(File("printers.txt"), kThreeRules);
  EXPECT_EQ(File("lumaxo.ini"), ini);
  // After "Cancel" the dialog shows the files again: three rows with CT2 back, and CT2 as the
  // default from AETIndex=1.
  EXPECT_EQ(Dialog().StringGrid1->rowCount(), 3);
  EXPECT_EQ(Cell(1, 0), "CT2");
  EXPECT_EQ(Dialog().Rules().size(), 3u);
  EXPECT_EQ(Dialog().ComboBox5->currentText(), "CT2");
}

TEST_F(TSetupFrmTest, DeletingTheLastRuleLeavesOneEmptyRowAndDeleteThenDoesNothing) {
  Open("ONLY|PDF|0|FALSE|9|10|10|0|0|0|0\n", "");
  MessageRecorder messages;
  // The test selects no row, yet the only rule is asked about.
  Dialog().Button5->click();
  EXPECT_EQ(messages.Messages().size(), 1u);
  // The table keeps one empty row instead of dropping to zero rows.
  EXPECT_EQ(Dialog().StringGrid1->rowCount(), 1);
  EXPECT_EQ(Cell(0, 0), "");
  EXPECT_EQ(Items(Dialog().ComboBox5), QStringList({"none"}));
  // Nothing left to delete: no question.
  Dialog().Button5->click();
  EXPECT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(File("printers.txt"), "ONLY|PDF|0|FALSE|9|10|10|0|0|0|0\n");
  Dialog().BitBtn1->click();
  // An existing rules file is emptied, not removed. In the printer name test, where no file
  // existed, "OK" creates none.
  EXPECT_EQ(File("printers.txt"), "");
}

TEST_F(TSetupFrmTest, MissingRulesFileLeavesTableAndListAsTheyAre) {
  Open("", "[LUMAXO]\nPort=2104\n");
  // With no rules file, the table keeps its one empty row, and the list holds only "none".
  EXPECT_EQ(Dialog().StringGrid1->rowCount(), 1);
  EXPECT_EQ(Items(Dialog().ComboBox5), QStringList({"none"}));
  EXPECT_EQ(Dialog().Edit1->text(), "2104");
  Dialog().Edit1->setText("3104");
  Dialog().BitBtn1->click();
  EXPECT_NE(File("lumaxo.ini").find("Port=3104\n"), std::string::npos);
}

}  // namespace
}  // namespace lumaxo

namespace lumaxo {
namespace {

// The PACS tab shows the calling AE title films come from, and "Test" asks the
// PACS with the values shown (not yet saved): a PACS that does not know that
// title is named with its own reason.
TEST_F(TSetupFrmTest, PacsTestShowsTheCallingAETitleAndThePacsAnswer) {
  test_support::OrthancServer pacs({}, /*any_caller=*/false);
  ASSERT_TRUE(pacs.Running());
  // The file holds AET=OTHER and PORT=1, while the test changes only the controls, so the C-ECHO
  // goes to the values shown.
  Open(kThreeRules, "[LUMAXO]\nAETIndex=0\n[PACS]\nAET=OTHER\nIP=127.0.0.1\nPORT=1\n");
  std::filesystem::copy_file(test_support::BuiltLumaxod(), Path("lumaxod"));
  // The label names the calling title before any test is made.
  EXPECT_NE(Dialog().CallingAetLabel->text().toStdString().find("TARNWICK"), std::string::npos);
  Dialog().Edit6->setText("ORTHANC");
  Dialog().Edit9->setText(QString::number(pacs.DicomPort()));
  MessageRecorder messages;
  Dialog().PacsTestButton->click();
  ASSERT_EQ(messages.Texts().size(), 1u);
  const std::string shown = messages.Texts()[0];
  EXPECT_NE(shown.find("ERROR: the PACS \"ORTHANC\" at 127.0.0.1:" +
                       std::to_string(pacs.DicomPort()) + " does not answer a C-ECHO"),
            std::string::npos)
      << shown;
  // The PACS's own rejection reason is passed on inside the message.
  EXPECT_NE(shown.find("calling AE title not recognized"), std::string::npos) << shown;
  EXPECT_NE(shown.find("the PACS must accept the calling AE title \"TARNWICK\""), std::string::npos)
      << shown;
  // The file still holds the original PACS values.
  EXPECT_EQ(File("lumaxo.ini"), "[LUMAXO]\nAETIndex=0\n[PACS]\nAET=OTHER\nIP=127.0.0.1\nPORT=1\n")
      << "a test writes nothing";
}

}  // namespace
}  // namespace lumaxo
