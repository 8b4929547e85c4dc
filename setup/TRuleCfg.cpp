/*
 * The dialog that edits one printing rule of a list it shares by reference with its caller.
 * Execute stores the edit position, FormActivate fills the controls from a copy of that rule or
 * from the editor defaults, and exec runs the dialog modally. "OK" checks the AE title and
 * printer, then writes the rule back in place or appends it. A refused field carries the "refused"
 * property and a red border until the operator edits it or the next check clears every mark. Only
 * the "OK" handler changes the list.
 */
#include "setup/TRuleCfg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "config/OutputKind.h"
#include "platform/Log.h"
#include "platform/PaperSizes.h"
#include "platform/Text.h"
#include "setup/ListPosition.h"
#include "setup/MessageBox.h"
#include "setup/OkCancelButtons.h"

namespace lumaxo {
namespace {

// The outputs that are no CUPS queue, offered after the queues.
QStringList OutputNames() {
  QStringList names;
  // Built once, when the program starts, and appended after the installed printers in every
  // editor.
  for (OutputKind kind : kFileOutputs) names << OutputName(kind);
  return names;
}
const QStringList kOutputNames = OutputNames();
// CLIENT, then the papers A4 ... A3+ (positions 1 to 8).
QStringList RulePaperItems() {
  QStringList items{"CLIENT"};
  // The last paper index is left out, so paper index i sits at list position i + 1, after CLIENT
  // at position 0.
  for (int i = 0; i + 1 < kPaperIndexCount; ++i) items << PaperOfIndex(i)->log_name;
  return items;
}
// The dynamic property that Refuse sets and that ClearMarks, the Edit5 edit handler and
// IsMarkedRefused reset or read.
constexpr char kRefusedProperty[] = "refused";
const QStringList kPaperItems = RulePaperItems();
const QStringList kColorItems = {"CLIENT", "COLOR", "BLACK&WHITE", "DRIVER"};
const QStringList kShadeItems = {"CLIENT", "WHITE", "BLACK"};

// "|" separates the fields of a rule line and a control character ends or
// garbles it: a text holding either would corrupt this rule and the ones after it.
bool BreaksRuleLine(const std::string& text) {
  // The cast to unsigned char lets UTF-8 bytes (128 and above) pass; tab, newline and DEL are
  // caught. For example, "CT|01" breaks a line and "CT01" does not.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '|' || byte < 32 || byte == 127;
  });
}

// Only a to z change, so bytes of other characters stay as they are: "ct01" becomes "CT01".
std::string AsciiUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

TRuleCfg::TRuleCfg(PrintingRuleList& rules, const std::vector<std::string>& printers,
                   QWidget* parent)
    : QDialog(parent), rules_(rules) {
  setWindowTitle("Rule Configuration");

  auto* printer_group = new QGroupBox("Printer Settings", this);
  Edit5 = new QLineEdit(printer_group);
  ComboBox2 = new QComboBox(printer_group);
  // Installed printers keep the order given; FormActivate finds a rule's printer among them by its
  // text.
  for (const std::string& printer : printers) ComboBox2->addItem(QString::fromStdString(printer));
  ComboBox2->addItems(kOutputNames);
  ComboBox5 = MakeList(kPaperItems, printer_group);
  CheckBox1 = new QCheckBox("True Size Print", printer_group);
  auto* printer_form = new QFormLayout(printer_group);
  printer_form->addRow("AET:", Edit5);
  printer_form->addRow("Printer:", ComboBox2);
  printer_form->addRow("Paper Size:", ComboBox5);
  printer_form->addRow(CheckBox1);

  auto* image_group = new QGroupBox("Image Processing", this);
  ComboBox1 = MakeList(GammaItems(), image_group);
  ComboBox9 = MakeList(ContrastItems(), image_group);
  ComboBox4 = MakeList(ContrastItems(), image_group);
  ComboBox6 = MakeList({"None", "Sharpen", "Smooth"}, image_group);
  auto* image_form = new QFormLayout(image_group);
  image_form->addRow("Gamma:", ComboBox1);
  image_form->addRow("Contrast:", ComboBox9);
  image_form->addRow("Saturation:", ComboBox4);
  image_form->addRow("Filter:", ComboBox6);

  auto* color_group = new QGroupBox("Forced Colors", this);
  ComboBox3 = MakeList(kColorItems, color_group);
  ComboBox7 = MakeList(kShadeItems, color_group);
  ComboBox8 = MakeList(kShadeItems, color_group);
  auto* color_form = new QFormLayout(color_group);
  color_form->addRow("Color Printing:", ComboBox3);
  color_form->addRow("Border:", ComboBox7);
  color_form->addRow("Empty Image:", ComboBox8);

  const OkCancelButtons ok_cancel = MakeOkCancelButtons(this);
  BitBtn1 = ok_cancel.Ok;
  BitBtn2 = ok_cancel.Cancel;
  connect(BitBtn1, &QPushButton::clicked, this, &TRuleCfg::BitBtn1Click);
  // The mark goes once the operator corrects the field.
  connect(Edit5, &QLineEdit::textEdited, this, [this] {
    Edit5->setProperty(kRefusedProperty, false);
    Edit5->setStyleSheet(QString());
  });

  auto* groups = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(printer_group);
  left->addWidget(color_group);
  left->addStretch(1);
  groups->addLayout(left);
  auto* right = new QVBoxLayout;
  right->addWidget(image_group);
  right->addStretch(1);
  groups->addLayout(right);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(groups);
  layout->addLayout(ok_cancel.Row);
}

int TRuleCfg::Execute(int edit_position) {
  // Stored first because FormActivate reads it; when FormActivate fails, exec never runs and
  // Rejected is returned.
  edit_position_ = edit_position;
  if (!FormActivate()) return QDialog::Rejected;
  return exec();
}

bool TRuleCfg::FormActivate() {
  // The editor is reused between openings, so marks from the last refused "OK" must go.
  ClearMarks();
  // With 3 rules, position 3 shows rules[2] and position 4 is refused; a position of 0 or below
  // opens the defaults.
  if (edit_position_ > 0 && rules_.size() < static_cast<size_t>(edit_position_)) {
    ShowMessage(this, "ERROR, coudn't read Rules");
    return false;
  }
  const PrintingRule rule =
      edit_position_ > 0 ? rules_[edit_position_ - 1] : MakeEditorDefaultRule("LUMAXO", "");
  Edit5->setText(QString::fromStdString(rule.AETitle));
  // A new rule, or one whose printer is no longer installed, opens with the
  // first item selected.
  ComboBox2->setCurrentIndex(0);
  if (edit_position_ > 0)
    for (int i = 0; i < ComboBox2->count(); ++i)
      if (ComboBox2->itemText(i).toStdString() == rule.Printer) ComboBox2->setCurrentIndex(i);
  SelectPosition(ComboBox5, rule.PaperSize);
  CheckBox1->setChecked(rule.TrueSize);
  SelectPosition(ComboBox1, rule.Gamma);
  SelectPosition(ComboBox9, rule.Contrast);
  SelectPosition(ComboBox4, rule.Saturation);
  SelectPosition(ComboBox6, rule.Filter);
  SelectPosition(ComboBox3, rule.ColorPrinting);
  SelectPosition(ComboBox7, rule.BorderColor);
  SelectPosition(ComboBox8, rule.EmptyImageColor);
  return true;
}

PrintingRule TRuleCfg::RuleFromControls(const std::string& title) const {
  PrintingRule rule;
  rule.AETitle = title;
  rule.Printer = ComboBox2->currentText().toStdString();
  rule.PaperSize = SelectedPosition(ComboBox5);
  rule.TrueSize = CheckBox1->isChecked();
  rule.Gamma = SelectedPosition(ComboBox1);
  rule.Contrast = SelectedPosition(ComboBox9);
  rule.Saturation = SelectedPosition(ComboBox4);
  rule.Filter = SelectedPosition(ComboBox6);
  rule.ColorPrinting = SelectedPosition(ComboBox3);
  rule.BorderColor = SelectedPosition(ComboBox7);
  rule.EmptyImageColor = SelectedPosition(ComboBox8);
  return rule;
}

bool TRuleCfg::IsMarkedRefused(const QWidget* field) {
  return field->property(kRefusedProperty).toBool();
}

void TRuleCfg::Refuse(QWidget* field, const char* message) {
  ShowMessage(this, message);
  field->setProperty(kRefusedProperty, true);
  field->setStyleSheet(
      QString("%1 { border: 2px solid #c00000; }").arg(field->metaObject()->className()));
  field->setFocus();
  if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
}

void TRuleCfg::ClearMarks() {
  for (QWidget* field : {static_cast<QWidget*>(Edit5), static_cast<QWidget*>(ComboBox2)}) {
    field->setProperty(kRefusedProperty, false);
    field->setStyleSheet(QString());
  }
}

std::string TRuleCfg::CheckedAETitle() {
  // Trimmed with TrimControl, then made upper case: " ct01 " becomes "CT01". The length is counted
  // in UTF-8 bytes, so letters outside ASCII reach 16 sooner.
  const std::string typed = Edit5->text().toStdString();
  // Blanks around the title are dropped when the file is read again, so they
  // neither make a title nor tell two titles apart.
  const std::string title = AsciiUpper(TrimControl(typed));
  const char* refusal = nullptr;
  if (title.empty())
    refusal = "AET cannot be empty!";
  else if (BreaksRuleLine(title))
    refusal = "AET cannot contain \"|\" or control characters!";
  else if (title.size() > kMaxAETitleLength)
    refusal = "AET cannot be longer than 16 characters!";
  if (refusal == nullptr) return title;
  Refuse(Edit5, refusal);
  // An empty result can only mean a refusal, since an empty title is itself refused.
  return {};
}

void TRuleCfg::BitBtn1Click() {
  // A refused rule keeps the editor open: what the operator typed stays there
  // to be corrected.
  ClearMarks();
  // Checks run in this order, and the first failure stops the rest: title, printer selection,
  // printer characters, duplicate title.
  const std::string title = CheckedAETitle();
  if (title.empty()) return;
  if (ComboBox2->currentIndex() < 0) {
    Refuse(ComboBox2, "Printer cannot be empty!");
    return;
  }
  if (BreaksRuleLine(ComboBox2->currentText().toStdString())) {
    Refuse(ComboBox2, "Printer name cannot contain \"|\" or control characters!");
    return;
  }
  // Edit position 2 gives own 1, so a rule is never compared with itself; a new rule gives the
  // list size, which no index equals.
  const size_t own = edit_position_ > 0 ? static_cast<size_t>(edit_position_ - 1) : rules_.size();
  for (size_t i = 0; i < rules_.size(); ++i) {
    if (i != own && rules_[i].AETitle == title) {
      Refuse(Edit5, "AET exists already");
      return;
    }
  }
  // The field shows the title as it is stored, upper case and trimmed.
  Edit5->setText(QString::fromStdString(title));
  if (own < rules_.size())
    rules_[own] = RuleFromControls(title);
  else
    rules_.push_back(RuleFromControls(title));
  // Execute then returns Accepted, which tells the setup dialog to redraw its table.
  accept();
}

}  // namespace lumaxo
