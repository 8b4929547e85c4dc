// The rule editor, opened by the setup dialog's "Add" and "Edit": the rule it
// stores (written by the setup dialog's "OK"), the titles it refuses while it
// stays open, and how it shows a rule.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/setup/SetupWindowsFixture.h"

namespace lumaxo {
namespace {

using setup_test::MessageRecorder;

class TRuleCfgTest : public setup_test::SetupWindowsTest {
 protected:
  // Presses "Add" ("Edit" on `row` when row >= 0), lets `fill` set the
  // editor's controls and presses its "OK".
  void AddOrEdit(int row, const std::function<void(TRuleCfg&)>& fill) {
    setup_test::OnNextModal("Rule Configuration", [this, fill](QDialog*) {
      fill(Editor());
      Editor().BitBtn1->click();
    });
    if (row < 0) {
      Dialog().Button3->click();
    } else {
      Dialog().StringGrid1->selectRow(row);
      Dialog().Button4->click();
    }
    EXPECT_FALSE(Editor().isVisible());
  }
  void Add(const std::function<void(TRuleCfg&)>& fill) { AddOrEdit(-1, fill); }
  // As Add, for a rule the editor refuses: it must stay open with `field`
  // marked and the typed title kept; then `then` runs on it (it must close it;
  // by default "Cancel").
  void AddRefused(const std::function<void(TRuleCfg&)>& fill,
                  const std::function<QWidget*(TRuleCfg&)>& field,
                  const std::function<void(TRuleCfg&)>& then = {}) {
    setup_test::OnNextModal("Rule Configuration", [this, fill, field, then](QDialog* dialog) {
      fill(Editor());
      const QString typed = Editor().Edit5->text();
      Editor().BitBtn1->click();
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_TRUE(TRuleCfg::IsMarkedRefused(field(Editor())));
      EXPECT_EQ(Editor().Edit5->text(), typed);
      if (then)
        then(Editor());
      else
        Editor().BitBtn2->click();
    });
    Dialog().Button3->click();
    EXPECT_FALSE(Editor().isVisible());
  }
  static QWidget* TitleField(TRuleCfg& editor) { return editor.Edit5; }
  static QWidget* PrinterField(TRuleCfg& editor) { return editor.ComboBox2; }
  // The setup dialog's "OK", which writes the rules.
  void Ok() { Dialog().BitBtn1->click(); }
  static std::function<void(TRuleCfg&)> Title(const char* title) {
    return [title](TRuleCfg& editor) { editor.Edit5->setText(title); };
  }
};

TEST_F(TRuleCfgTest, NewRuleWithTheDefaultsAndAnUpperCaseTitle) {
  Open("", "");
  std::string shown;
  Add([&shown](TRuleCfg& editor) {
    shown = editor.Edit5->text().toStdString() + " " +
            editor.ComboBox2->currentText().toStdString() + " " +
            editor.ComboBox1->currentText().toStdString() + " " +
            editor.ComboBox9->currentText().toStdString() + " " +
            editor.ComboBox4->currentText().toStdString();
    editor.Edit5->setText("ct01");
  });
  EXPECT_EQ(shown, "LUMAXO Office_Laser 1.00 0 0");
  EXPECT_EQ(Dialog().StringGrid1->item(0, 0)->text(), "CT01");
  EXPECT_EQ(Items(Dialog().ComboBox5), QStringList({"CT01", "none"}));
  EXPECT_EQ(Dialog().ComboBox5->currentIndex(), 0);  // the only rule is the default
  EXPECT_FALSE(std::filesystem::exists(Path("printers.txt")));
  Ok();
  // A new file gets Linux line ends.
  EXPECT_EQ(File("printers.txt"), "CT01|Office_Laser|0|FALSE|9|10|10|0|0|0|0\n");
  EXPECT_EQ(Items(Editor().ComboBox2),
            QStringList({"Office_Laser", "JPEG", "PDF", "DICOM", "PACS", "DICOMPRINT"}));
  EXPECT_EQ(Editor().windowTitle(), "Rule Configuration");
}

// A duplicate title is said once; the editor stays open with the title marked,
// and the rule is stored once the title is corrected.
TEST_F(TRuleCfgTest, ADuplicateTitleKeepsTheEditorOpenWithTheTitleMarked) {
  const std::string rules =
      "CT01|PDF|0|FALSE|9|10|10|0|0|0|0\r\nCT02|PDF|0|FALSE|9|10|10|0|0|0|0\r\n";
  Open(rules, "");
  MessageRecorder messages;
  AddRefused(
      [](TRuleCfg& editor) {
        editor.Edit5->setText("ct01");
        editor.ComboBox2->setCurrentText("JPEG");
      },
      TitleField,
      [](TRuleCfg& editor) {
        editor.Edit5->setText("CT03");
        editor.BitBtn1->click();
      });
  EXPECT_EQ(messages.Texts(), (std::vector<std::string>{"AET exists already"}));
  ASSERT_EQ(Dialog().Rules().size(), 3u);
  EXPECT_EQ(Dialog().Rules()[2].AETitle, "CT03");
  EXPECT_EQ(Dialog().Rules()[2].Printer, "JPEG");  // what was chosen is not lost

  // The second rule renamed to the first one's title.
  setup_test::OnNextModal("Rule Configuration", [this](QDialog* dialog) {
    Editor().Edit5->setText("CT01");
    Editor().BitBtn1->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(TRuleCfg::IsMarkedRefused(Editor().Edit5));
    Editor().BitBtn2->click();
  });
  Dialog().StringGrid1->selectRow(1);
  Dialog().Button4->click();
  EXPECT_EQ(messages.Texts().size(), 2u);
  EXPECT_EQ(Dialog().Rules()[1].AETitle, "CT02");
  EXPECT_EQ(File("printers.txt"), rules);
}

TEST_F(TRuleCfgTest, EditingARuleKeepsItsOwnTitleAndStoresEveryControl) {
  Open("CT01|PDF|0|FALSE|9|10|10|0|0|0|0\r\nCT02|PDF|0|FALSE|9|10|10|0|0|0|0\r\n", "");
  AddOrEdit(0, [](TRuleCfg& editor) {
    editor.ComboBox2->setCurrentText("JPEG");
    EXPECT_EQ(Items(editor.ComboBox5),
              QStringList({"CLIENT", "A4", "LETTER", "A3", "TABLOID", "LEGAL", "A5", "A6", "A3+"}));
    editor.ComboBox5->setCurrentText("A6");
    editor.CheckBox1->setChecked(true);
    editor.ComboBox1->setCurrentText("2.50");
    editor.ComboBox9->setCurrentText("+3");
    editor.ComboBox4->setCurrentText("-10");
    editor.ComboBox6->setCurrentText("Smooth");
    editor.ComboBox3->setCurrentText("BLACK&WHITE");
    editor.ComboBox7->setCurrentText("WHITE");
    editor.ComboBox8->setCurrentText("BLACK");
  });
  Ok();
  EXPECT_EQ(File("printers.txt"),
            "CT01|JPEG|7|TRUE|24|7|20|2|2|1|2\r\nCT02|PDF|0|FALSE|9|10|10|0|0|0|0\r\n");
  EXPECT_EQ(Editor().EditPosition(), 1);
  // Opened again, the editor shows the stored rule.
  std::string shown;
  AddOrEdit(0, [&shown](TRuleCfg& editor) {
    shown = editor.ComboBox5->currentText().toStdString() + " " +
            std::to_string(editor.ComboBox5->currentIndex()) + " " +
            editor.ComboBox1->currentText().toStdString() + " " +
            editor.ComboBox3->currentText().toStdString();
  });
  EXPECT_EQ(shown, "A6 7 2.50 BLACK&WHITE");
}

TEST_F(TRuleCfgTest, ARuleWhosePrinterIsGoneOpensWithTheFirstPrinter) {
  Open(
      "CT01|Removed_Queue|0|FALSE|9|10|10|0|0|0|0\r\n"
      "CT02|PDF|0|FALSE|9|10|10|0|0|0|0\r\n",
      "");
  std::string shown;
  AddOrEdit(0,
            [&shown](TRuleCfg& editor) { shown = editor.ComboBox2->currentText().toStdString(); });
  EXPECT_EQ(shown, "Office_Laser");
  Ok();
  EXPECT_EQ(File("printers.txt"),
            "CT01|Office_Laser|0|FALSE|9|10|10|0|0|0|0\r\nCT02|PDF|0|FALSE|9|10|10|0|0|0|0\r\n");
  AddOrEdit(1,
            [&shown](TRuleCfg& editor) { shown = editor.ComboBox2->currentText().toStdString(); });
  EXPECT_EQ(shown, "PDF");
}

// Positions a hand-edited file holds beyond the lists stay as they are unless
// the operator picks an item.
TEST_F(TRuleCfgTest, EditingKeepsPositionsTheListsCannotShow) {
  Open("CT01|PDF|12|FALSE|40|25|-3|7|9|9|9\r\n", "");
  AddOrEdit(0, [](TRuleCfg& editor) {
    EXPECT_EQ(editor.ComboBox1->currentIndex(), -1);
    editor.ComboBox9->setCurrentText("0");
  });
  Ok();
  EXPECT_EQ(File("printers.txt"), "CT01|PDF|12|FALSE|40|10|-3|7|9|9|9\r\n");
}

TEST_F(TRuleCfgTest, TitlesThatWouldBreakTheRulesFileAreRefused) {
  const std::string rules = "CT01|PDF|0|FALSE|9|10|10|0|0|0|0\r\n";
  Open(rules, "");
  struct Case {
    const char* title;
    const char* message;
  } cases[] = {
      {"", "AET cannot be empty!"},
      {" \t ", "AET cannot be empty!"},
      {"A|B", "AET cannot contain \"|\" or control characters!"},
      {"A\nB", "AET cannot contain \"|\" or control characters!"},
      {"A\rB", "AET cannot contain \"|\" or control characters!"},
      {"ABCDEFGHIJKLMNOPQ", "AET cannot be longer than 16 characters!"},
      {" ct01 ", "AET exists already"},  // blanks do not make another title
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    MessageRecorder messages;
    AddRefused(Title(c.title), TitleField);
    EXPECT_EQ(messages.Texts(), (std::vector<std::string>{c.message}));
    EXPECT_EQ(Dialog().Rules().size(), 1u);
  }
  // Sixteen characters are a title; blanks around it are not part of it.
  Add(Title(" abcdefghijklmnop "));
  Ok();
  EXPECT_EQ(File("printers.txt"),
            rules + "ABCDEFGHIJKLMNOP|Office_Laser|0|FALSE|9|10|10|0|0|0|0\r\n");
}

TEST_F(TRuleCfgTest, APrinterNameThatWouldBreakTheRulesFileOrNoPrinterIsRefused) {
  Open("", "", {"odd|queue"});
  MessageRecorder messages;
  AddRefused(Title("CT01"), PrinterField);
  AddRefused(
      [](TRuleCfg& editor) {
        editor.Edit5->setText("CT01");
        editor.ComboBox2->setCurrentIndex(-1);
      },
      PrinterField);
  EXPECT_EQ(messages.Texts(),
            (std::vector<std::string>{"Printer name cannot contain \"|\" or control characters!",
                                      "Printer cannot be empty!"}));
  EXPECT_TRUE(Dialog().Rules().empty());
  Ok();
  EXPECT_FALSE(std::filesystem::exists(Path("printers.txt")));
}

TEST_F(TRuleCfgTest, EditPositionBeyondTheListOpensNothing) {
  Open("CT01|PDF|0|FALSE|9|10|10|0|0|0|0\r\n", "");
  MessageRecorder messages;
  EXPECT_EQ(Editor().Execute(2), QDialog::Rejected);
  EXPECT_EQ(messages.Texts(), (std::vector<std::string>{"ERROR, coudn't read Rules"}));
  EXPECT_FALSE(Editor().isVisible());
}

TEST_F(TRuleCfgTest, CancelChangesNothing) {
  Open("CT01|PDF|0|FALSE|9|10|10|0|0|0|0\r\n", "");
  setup_test::OnNextModal("Rule Configuration", [this](QDialog*) {
    Editor().Edit5->setText("OTHER");
    Editor().BitBtn2->click();
  });
  Dialog().Button3->click();
  EXPECT_EQ(File("printers.txt"), "CT01|PDF|0|FALSE|9|10|10|0|0|0|0\r\n");
  EXPECT_EQ(Dialog().Rules().size(), 1u);
}

}  // namespace
}  // namespace lumaxo
