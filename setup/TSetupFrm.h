// The setup dialog, caption "Setup": everything the print service reads.
// Tabs "General", "Printer", "Paper", "Rules", "PACS" and "Access". Nothing is
// written before "OK": it writes "printers.txt" when a rule was added, changed
// or deleted, then "lumaxo.ini" (settings and film-to-paper table, and the
// "ACCESS" section when the Access tab was changed). "Cancel" drops the rule
// and access changes (shown again as the files have them) and keeps the other
// edits for the next opening. Created once and shown modally any number of times.
// GUI thread only.
#ifndef LUMAXO_SETUP_TSETUPFRM_H_
#define LUMAXO_SETUP_TSETUPFRM_H_

#include <QDialog>
#include <string>

#include "config/AccessList.h"
#include "config/FilmPaperTable.h"
#include "config/PrintConfiguration.h"
#include "config/PrintingRule.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace lumaxo {

class TRuleCfg;
class TTestPrint;

class TSetupFrm : public QDialog {
  Q_OBJECT

 public:
  // Reads the film-to-paper table and the settings from `program_folder` +
  // "lumaxo.ini" (defaults when missing) and shows them; sets the program's
  // log level. The rules are loaded later by RefreshRules.
  explicit TSetupFrm(std::string program_folder, QWidget* parent = nullptr);

  // The windows that "Add"/"Edit" and "Print Test Image" open (may stay null).
  void SetRuleEditor(TRuleCfg* rule_editor) { rule_editor_ = rule_editor; }
  void SetTestPrint(TTestPrint* test_print) { test_print_ = test_print; }

  // The setup program's one rule list as edited, shared with the rule editor.
  PrintingRuleList& Rules() { return rules_; }
  const std::string& ProgramFolder() const { return program_folder_; }

  // Reloads the rules and the table from "printers.txt" (dropping rule changes
  // not yet written), refills the Default AET list and selects the configured
  // AETIndex, or "none" when it names no rule.
  void RefreshRules();

  // The rule "Default AET" picks (a position in Rules()), or -1 for "none".
  int DefaultRulePosition() const;

  // Empties `rules`, then fills it and `table` (one row per rule, or one empty
  // row when there is none) from the file at `path`. False when the file cannot
  // be read: the table then keeps what it shows.
  static bool LoadRulesGrid(QTableWidget* table, PrintingRuleList& rules, const std::string& path);
  // Fills `table` with one row per rule of `rules`, or one empty row when there is none.
  static void ShowRules(QTableWidget* table, const PrintingRuleList& rules);

  // Removes the selected row of `table` and the rule it shows from `rules`
  // (the last row only empties). Nothing when no row holding a rule is selected.
  static void DeleteRuleRow(QTableWidget* table, PrintingRuleList& rules);

  QTabWidget* Tabs = nullptr;
  // "General"
  QLineEdit* Edit1 = nullptr;      // "InPort:"
  QComboBox* ComboBox5 = nullptr;  // "Default AET:" one item per rule, then "none"
  QComboBox* ComboBox3 = nullptr;  // "LOG Level:"
  // "Printer"
  QPushButton* Button2 = nullptr;  // "Print Test Image"
  QCheckBox* CheckBox1 = nullptr;  // "Calibration"
  QCheckBox* CheckBox4 = nullptr;  // "Presentation LUT Support" (hidden, disabled)
  QCheckBox* CheckBox5 = nullptr;  // "True Size Scale Bar"
  QCheckBox* CheckBox2 = nullptr;  // "Enable Headers"
  QLabel* HeaderLabel = nullptr;   // "Header:"
  QLineEdit* Edit3 = nullptr;
  QComboBox* ComboBox7 = nullptr;  // header position
  QLabel* FooterLabel = nullptr;   // "Footer:"
  QLineEdit* Edit2 = nullptr;
  QComboBox* ComboBox8 = nullptr;  // footer position
  // "Paper": ComboBox12..ComboBox17 for 14INX17IN, 14INX14IN, 11INX14IN,
  // 10INX12IN, 8INX10IN, DEFAULT
  QComboBox* PaperLists[6] = {};
  QLineEdit* Edit7 = nullptr;  // "Width"
  QLineEdit* Edit5 = nullptr;  // "Height"
  // "Rules"
  QTableWidget* StringGrid1 = nullptr;
  QPushButton* Button3 = nullptr;  // "Add"
  QPushButton* Button4 = nullptr;  // "Edit"
  QPushButton* Button5 = nullptr;  // "Delete"
  // "PACS"
  QLineEdit* Edit6 = nullptr;             // "AET:"
  QLineEdit* Edit8 = nullptr;             // "IP Address:"
  QLineEdit* Edit9 = nullptr;             // "Port Number:"
  QComboBox* ComboBox9 = nullptr;         // "Format"
  QLabel* CallingAetLabel = nullptr;      // the calling AE title the PACS must accept
  QPushButton* PacsTestButton = nullptr;  // "Test": one C-ECHO with the values shown
  // "Access": one row per called AE title (or DEFAULT) with the calling AE
  // titles and the networks allowed to use it, separated by commas.
  QTableWidget* AccessGrid = nullptr;
  QPushButton* AccessAdd = nullptr;     // "Add": an empty row to fill in
  QPushButton* AccessDelete = nullptr;  // "Delete": the selected row
  QPushButton* BitBtn1 = nullptr;       // "OK"
  QPushButton* BitBtn2 = nullptr;       // "Cancel"

 public slots:
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void CheckBox2Click();
  // Runs "lumaxod --echo-pacs" beside this program with the PACS tab's values
  // (saved or not) and shows its answer; at most 20 s.
  void PacsTestClick();
  void AccessAddClick();
  void AccessDeleteClick();
  void BitBtn1Click();
  // "Cancel" (or closing the dialog): the rules as the file has them again.
  void DropRuleChanges();

 private:
  QWidget* MakeGeneralTab();
  QWidget* MakePrinterTab();
  QWidget* MakePaperTab();
  QWidget* MakeRulesTab();
  QWidget* MakePacsTab();
  QWidget* MakeAccessTab();
  // Fills the Access tab from `access`.
  void ShowAccess(const AccessList& access);
  // The Access tab's rows as entries (rows left empty skipped). False with the
  // reason in `*error` for a row without a called AE title, a title that is
  // too long or given twice, or a token that is neither a title nor a network.
  bool AccessFromGrid(std::vector<AccessEntry>* entries, std::string* error) const;
  void FormCreate();
  // Opens the rule editor at `edit_position`, then shows the rules as edited.
  void EditRule(int edit_position);
  // One item per rule and "none"; selects the rule at `position`, else "none".
  void FillDefaultAetList(int position);

  std::string program_folder_;
  PrintConfiguration config_;
  FilmPaperTable paper_table_;
  PrintingRuleList rules_;
  bool rules_changed_ = false;   // since the file was read or written
  bool access_changed_ = false;  // likewise, for the Access tab
  TRuleCfg* rule_editor_ = nullptr;
  TTestPrint* test_print_ = nullptr;
};

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_TSETUPFRM_H_
