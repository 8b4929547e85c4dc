// The rule editor, caption "Rule Configuration": adds one printing rule to the
// setup dialog's rule list or changes one, in memory (the setup dialog's "OK"
// writes "printers.txt"). Created once, opened modally by the setup dialog's
// "Add" (edit position 0) and "Edit" (the table row, rule at row - 1). A rule
// it refuses keeps it open with the field at fault marked. GUI thread only.
#ifndef LUMAXO_SETUP_TRULECFG_H_
#define LUMAXO_SETUP_TRULECFG_H_

#include <QDialog>
#include <string>
#include <vector>

#include "config/PrintingRule.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace lumaxo {

// The longest AE title DICOM allows.
inline constexpr size_t kMaxAETitleLength = 16;

class TRuleCfg : public QDialog {
  Q_OBJECT

 public:
  // `rules` is the setup dialog's rule list (it must outlive the editor). The
  // printer list holds `printers` in the given order, then "JPEG", "PDF",
  // "DICOM", "PACS".
  TRuleCfg(PrintingRuleList& rules, const std::vector<std::string>& printers,
           QWidget* parent = nullptr);

  // Shows the editor modally for `edit_position` (0: a new rule) and returns
  // when it closes: QDialog::Accepted when a rule was stored. An edit position
  // beyond the list shows "ERROR, coudn't read Rules" and opens nothing.
  int Execute(int edit_position);

  int EditPosition() const { return edit_position_; }

  // Shows the rule at the edit position, or the defaults for a new rule. False
  // (after the message) when the edit position is beyond the list.
  bool FormActivate();

  // Whether `field` is marked as the one that made "OK" refuse the rule.
  static bool IsMarkedRefused(const QWidget* field);

  // "Printer Settings"
  QLineEdit* Edit5 = nullptr;      // "AET:"
  QComboBox* ComboBox2 = nullptr;  // "Printer:"
  QComboBox* ComboBox5 = nullptr;  // "Paper Size:"
  QCheckBox* CheckBox1 = nullptr;  // "True Size Print"
  // "Image Processing"
  QComboBox* ComboBox1 = nullptr;  // "Gamma:"
  QComboBox* ComboBox9 = nullptr;  // "Contrast:"
  QComboBox* ComboBox4 = nullptr;  // "Saturation:"
  QComboBox* ComboBox6 = nullptr;  // "Filter:"
  // "Forced Colors"
  QComboBox* ComboBox3 = nullptr;  // "Color Printing:"
  QComboBox* ComboBox7 = nullptr;  // "Border:"
  QComboBox* ComboBox8 = nullptr;  // "Empty Image:"
  QPushButton* BitBtn1 = nullptr;  // "OK"
  QPushButton* BitBtn2 = nullptr;  // "Cancel"

 public slots:
  void BitBtn1Click();

 private:
  // The rule the controls describe, for `title`.
  PrintingRule RuleFromControls(const std::string& title) const;
  // The AE title to store, or empty after telling the operator why there is none.
  std::string CheckedAETitle();
  // Tells the operator `message` and marks `field` for the correction.
  void Refuse(QWidget* field, const char* message);
  void ClearMarks();

  PrintingRuleList& rules_;
  int edit_position_ = 0;
};

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_TRULECFG_H_
