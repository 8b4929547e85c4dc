/*
 * The setup dialog: six tabs whose controls FormCreate fills from lumaxo.ini when the dialog is
 * built, while RefreshRules loads printers.txt into the rule list shared with the rule editor.
 * Rule and access edits stay in memory and set rules_changed_ or access_changed_. "OK" checks the
 * access grid, then writes printers.txt (when rules changed) before lumaxo.ini, since the default
 * rule is stored as a position in that list. Any rejection runs DropRuleChanges, which reloads the
 * rules and access rows from what was last read or written.
 */
#include "setup/TSetupFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/IniFile.h"
#include "platform/Log.h"
#include "platform/PaperSizes.h"
#include "platform/Text.h"
#include "setup/ListPosition.h"
#include "setup/MessageBox.h"
#include "setup/OkCancelButtons.h"
#include "setup/TRuleCfg.h"
#include "setup/TTestPrint.h"

namespace lumaxo {
namespace {

// Header and footer positions 0 to 2; FormCreate starts both lists on CENTER.
const QStringList kPositionItems = {"LEFT", "CENTER", "RIGHT"};
// The film-to-paper table's papers, "A4" ... "DEFINED", by paper index.
QStringList PaperIndexItems() {
  QStringList items;
  // Unlike the rule editor, every paper index is listed, so a list position equals the paper
  // index.
  for (int i = 0; i < kPaperIndexCount; ++i) items << PaperOfIndex(i)->log_name;
  return items;
}
const QStringList kPaperItems = PaperIndexItems();
// Matched by index to PaperLists and to the six fields that FormCreate and BitBtn1Click list; all
// three orders must stay the same.
const char* const kPaperLabels[6] = {"14INX17IN", "14INX14IN", "11INX14IN",
                                     "10INX12IN", "8INX10IN",  "DEFAULT"};

QString Text(const std::string& text) { return QString::fromStdString(text); }
std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

// A decimal number in an edit field; 0 when it is none.
int32_t DecimalOrZero(const QLineEdit* edit) {
  bool ok = false;
  // "210" gives 210; "21.5", an empty field or a number beyond int range gives 0.
  const int value = edit->text().trimmed().toInt(&ok, 10);
  return ok ? value : 0;
}

QTableWidgetItem* ReadOnlyItem(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  // ItemIsEditable is left out, so a cell cannot be edited whatever the table's edit triggers.
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return item;
}

// A null rule writes four empty cells: the one placeholder row an empty list shows.
void SetRow(QTableWidget* table, int row, const PrintingRule* rule) {
  table->setItem(row, 0, ReadOnlyItem(rule ? Text(rule->AETitle) : QString()));
  table->setItem(row, 1, ReadOnlyItem(rule ? Text(rule->Printer) : QString()));
  table->setItem(row, 2, ReadOnlyItem(rule ? GammaText(rule->Gamma) : QString()));
  table->setItem(row, 3, ReadOnlyItem(rule ? ContrastText(rule->Contrast) : QString()));
}

}  // namespace

TSetupFrm::TSetupFrm(std::string program_folder, QWidget* parent)
    : QDialog(parent), program_folder_(std::move(program_folder)) {
  setWindowTitle("Setup");
  Tabs = new QTabWidget(this);
  Tabs->addTab(MakeGeneralTab(), "General");
  Tabs->addTab(MakePrinterTab(), "Printer");
  Tabs->addTab(MakePaperTab(), "Paper");
  Tabs->addTab(MakeRulesTab(), "Rules");
  Tabs->addTab(MakePacsTab(), "PACS");
  Tabs->addTab(MakeAccessTab(), "Access");

  const OkCancelButtons ok_cancel = MakeOkCancelButtons(this);
  BitBtn1 = ok_cancel.Ok;
  BitBtn2 = ok_cancel.Cancel;
  connect(BitBtn1, &QPushButton::clicked, this, &TSetupFrm::BitBtn1Click);
  // Cancel and every other rejection drop unsaved rule and access edits.
  connect(this, &QDialog::rejected, this, &TSetupFrm::DropRuleChanges);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Tabs);
  layout->addLayout(ok_cancel.Row);

  // Runs last: it fills controls that all the tab builders must have created.
  FormCreate();
}

QWidget* TSetupFrm::MakeGeneralTab() {
  auto* tab = new QWidget;
  auto* network = new QGroupBox("Network", tab);
  Edit1 = new QLineEdit(network);
  auto* network_form = new QFormLayout(network);
  network_form->addRow("InPort:", Edit1);
  // Empty until FillDefaultAetList adds one item per rule and "none"; 16 characters fit the
  // longest AE title.
  ComboBox5 = MakeList({}, tab);
  ComboBox5->setMinimumContentsLength(16);
  ComboBox3 = MakeList({"Only Error LOG", "High Level Msg", "Tag Level Msg"}, tab);
  auto* form = new QFormLayout;
  form->addRow("Default AET:", ComboBox5);
  form->addRow("LOG Level:", ComboBox3);
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(network);
  layout->addLayout(form);
  layout->addStretch(1);
  return tab;
}

QWidget* TSetupFrm::MakePrinterTab() {
  auto* tab = new QWidget;
  Button2 = new QPushButton("Print Test Image", tab);
  CheckBox1 = new QCheckBox("Calibration", tab);
  CheckBox4 = new QCheckBox("Presentation LUT Support", tab);
  // Hidden and disabled, but still filled from and written to the configuration, so its stored
  // value passes through unchanged.
  CheckBox4->setVisible(false);
  CheckBox4->setEnabled(false);
  CheckBox5 = new QCheckBox("True Size Scale Bar", tab);
  CheckBox2 = new QCheckBox("Enable Headers", tab);
  HeaderLabel = new QLabel("Header:", tab);
  Edit3 = new QLineEdit(tab);
  ComboBox7 = MakeList(kPositionItems, tab);
  FooterLabel = new QLabel("Footer:", tab);
  Edit2 = new QLineEdit(tab);
  ComboBox8 = MakeList(kPositionItems, tab);
  for (QWidget* control : {static_cast<QWidget*>(HeaderLabel), static_cast<QWidget*>(Edit3),
                           static_cast<QWidget*>(ComboBox7), static_cast<QWidget*>(FooterLabel),
                           static_cast<QWidget*>(Edit2), static_cast<QWidget*>(ComboBox8)})
    control->setEnabled(false);
  connect(Button2, &QPushButton::clicked, this, &TSetupFrm::Button2Click);
  connect(CheckBox2, &QCheckBox::toggled, this, &TSetupFrm::CheckBox2Click);

  auto* headers = new QGridLayout;
  headers->addWidget(HeaderLabel, 0, 0);
  headers->addWidget(Edit3, 0, 1);
  headers->addWidget(ComboBox7, 0, 2);
  headers->addWidget(FooterLabel, 1, 0);
  headers->addWidget(Edit2, 1, 1);
  headers->addWidget(ComboBox8, 1, 2);
  headers->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(Button2, 0, Qt::AlignLeft);
  layout->addWidget(CheckBox1);
  layout->addWidget(CheckBox4);
  layout->addWidget(CheckBox5);
  layout->addWidget(CheckBox2);
  layout->addLayout(headers);
  layout->addStretch(1);
  return tab;
}

QWidget* TSetupFrm::MakePaperTab() {
  auto* tab = new QWidget;
  auto* papers = new QFormLayout;
  for (int i = 0; i < 6; ++i) {
    PaperLists[i] = MakeList(kPaperItems, tab);
    papers->addRow(kPaperLabels[i], PaperLists[i]);
  }
  auto* defined = new QGroupBox("DEFINED Size (mm)", tab);
  Edit7 = new QLineEdit(defined);
  Edit5 = new QLineEdit(defined);
  auto* size_form = new QFormLayout(defined);
  size_form->addRow("Width", Edit7);
  size_form->addRow("Height", Edit5);
  auto* layout = new QHBoxLayout(tab);
  layout->addLayout(papers);
  layout->addWidget(defined, 0, Qt::AlignTop);
  return tab;
}

QWidget* TSetupFrm::MakeRulesTab() {
  auto* tab = new QWidget;
  StringGrid1 = new QTableWidget(1, 4, tab);
  StringGrid1->setHorizontalHeaderLabels({"Printer AET", "Printer Name", "Gamma", "Contrast"});
  StringGrid1->verticalHeader()->setVisible(false);
  StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // 120 + 175 + 80 + 80 = 455 pixels, plus both frames and a vertical scroll bar, so all four
  // columns show without horizontal scrolling.
  const int widths[4] = {120, 175, 80, 80};
  int table_width =
      2 * StringGrid1->frameWidth() + StringGrid1->verticalScrollBar()->sizeHint().width();
  for (int column = 0; column < 4; ++column) {
    StringGrid1->setColumnWidth(column, widths[column]);
    table_width += widths[column];
  }
  StringGrid1->setMinimumWidth(table_width);
  // The placeholder row stays until rules are loaded.
  SetRow(StringGrid1, 0, nullptr);
  Button3 = new QPushButton("Add", tab);
  Button4 = new QPushButton("Edit", tab);
  Button5 = new QPushButton("Delete", tab);
  connect(Button3, &QPushButton::clicked, this, &TSetupFrm::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TSetupFrm::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &TSetupFrm::Button5Click);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button3);
  buttons->addWidget(Button4);
  buttons->addWidget(Button5);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(StringGrid1);
  layout->addLayout(buttons);
  return tab;
}

QWidget* TSetupFrm::MakePacsTab() {
  auto* tab = new QWidget;
  Edit6 = new QLineEdit(tab);
  Edit8 = new QLineEdit(tab);
  Edit9 = new QLineEdit(tab);
  // PacsFormat position 0 is PDF and 1 is JPEG.
  ComboBox9 = MakeList({"PDF", "JPEG"}, tab);
  // The PACS refuses films from a calling AE title it does not know: the
  // operator must see which one to enter there.
  CallingAetLabel =
      new QLabel(QString(kPacsCallingAE) + "  (the PACS must accept this AE title)", tab);
  // Selectable so the title can be copied into the PACS's configuration.
  CallingAetLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  PacsTestButton = new QPushButton("Test", tab);
  connect(PacsTestButton, &QPushButton::clicked, this, &TSetupFrm::PacsTestClick);
  auto* form = new QFormLayout;
  form->addRow("AET:", Edit6);
  form->addRow("IP Address:", Edit8);
  form->addRow("Port Number:", Edit9);
  form->addRow("Format", ComboBox9);
  form->addRow("Calling AET:", CallingAetLabel);
  auto* test_row = new QHBoxLayout;
  test_row->addWidget(PacsTestButton);
  test_row->addStretch(1);
  auto* layout = new QVBoxLayout(tab);
  layout->addLayout(form);
  layout->addLayout(test_row);
  layout->addStretch(1);
  return tab;
}

QWidget* TSetupFrm::MakeAccessTab() {
  auto* tab = new QWidget;
  AccessGrid = new QTableWidget(0, 3, tab);
  AccessGrid->setHorizontalHeaderLabels({"Called AE title", "Calling AE titles", "Networks"});
  AccessGrid->horizontalHeader()->setStretchLastSection(true);
  AccessGrid->setColumnWidth(0, 120);
  AccessGrid->setColumnWidth(1, 160);
  // The other tabs set the dialog's size; this one fits in it.
  AccessGrid->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  AccessGrid->setMinimumHeight(90);
  AccessGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  AccessGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  // Only edits count: ShowAccess blocks this signal while it fills the grid.
  connect(AccessGrid, &QTableWidget::itemChanged, this, [this] { access_changed_ = true; });
  auto* help = new QLabel(
      "With no rows, everyone may print. A row allows the calling AE titles and the networks "
      "it lists (for example CT01, MR02 and 10.1.0.0/16) to print through its called AE title; "
      "DEFAULT stands for every called AE title without a row of its own. An empty list allows "
      "anyone; a row with both lists empty allows nobody.",
      tab);
  help->setWordWrap(true);
  AccessAdd = new QPushButton("Add", tab);
  AccessDelete = new QPushButton("Delete", tab);
  connect(AccessAdd, &QPushButton::clicked, this, &TSetupFrm::AccessAddClick);
  connect(AccessDelete, &QPushButton::clicked, this, &TSetupFrm::AccessDeleteClick);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(AccessAdd);
  buttons->addWidget(AccessDelete);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(AccessGrid, 1);
  layout->addWidget(help);
  layout->addLayout(buttons);
  return tab;
}

void TSetupFrm::ShowAccess(const AccessList& access) {
  // Blocked for this whole scope, so refilling does not set access_changed_.
  const QSignalBlocker quiet(AccessGrid);
  AccessGrid->setRowCount(0);
  for (const AccessEntry& entry : access.Entries()) {
    // Each entry is split over two columns: the callers column gets the entry without its
    // networks, the networks column only its networks.
    AccessEntry callers = entry, networks;
    callers.networks.clear();
    networks.networks = entry.networks;
    // A token that reads as neither is shown where its slash puts it.
    callers.unreadable.clear();
    for (const std::string& token : entry.unreadable) {
      (token.find('/') == std::string::npos ? callers : networks).unreadable.push_back(token);
    }
    const int row = AccessGrid->rowCount();
    AccessGrid->insertRow(row);
    AccessGrid->setItem(row, 0, new QTableWidgetItem(Text(entry.called_ae)));
    AccessGrid->setItem(row, 1, new QTableWidgetItem(Text(AccessList::EntryText(callers))));
    AccessGrid->setItem(row, 2, new QTableWidgetItem(Text(AccessList::EntryText(networks))));
  }
  // The grid now matches the list, whatever was edited before.
  access_changed_ = false;
}

bool TSetupFrm::AccessFromGrid(std::vector<AccessEntry>* entries, std::string* error) const {
  auto cell = [this](int row, int column) {
    const QTableWidgetItem* item = AccessGrid->item(row, column);
    // A cell never created, as in a row just added by "Add", reads as empty.
    return item ? item->text().trimmed().toStdString() : std::string();
  };
  auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  entries->clear();
  for (int row = 0; row < AccessGrid->rowCount(); ++row) {
    const std::string called = cell(row, 0), callers = cell(row, 1), networks = cell(row, 2);
    const std::string where = "Access, row " + std::to_string(row + 1) + ": ";
    // A blank row, such as one added and never filled, is skipped rather than refused.
    if (called.empty() && callers.empty() && networks.empty()) continue;
    if (called.empty()) {
      *error = where + "the called AE title is empty";
      return false;
    }
    // The title must fit 16 bytes, be unchanged by TrimControl and hold none of "=[];#"; rows are
    // reported counting from 1.
    if (called.size() > 16 || TrimControl(called) != called ||
        called.find_first_of("=[];#") != std::string::npos) {
      *error = where + "\"" + called + "\" is not an AE title of at most 16 characters";
      return false;
    }
    // Keys of lumaxo.ini match without regard to case: a second row would be lost.
    const bool twice = std::any_of(entries->begin(), entries->end(), [&](const AccessEntry& e) {
      // "ct01" and "CT01" clash.
      return upper(e.called_ae) == upper(called);
    });
    if (twice) {
      *error = where + "the called AE title " + called + " has a row already";
      return false;
    }
    AccessEntry entry = AccessList::ParseEntry(called, callers + "," + networks);
    if (!entry.unreadable.empty()) {
      *error = where + "neither an AE title nor a network (a.b.c.d/n): " + entry.unreadable[0];
      return false;
    }
    entries->push_back(std::move(entry));
  }
  return true;
}

void TSetupFrm::AccessAddClick() {
  const int row = AccessGrid->rowCount();
  AccessGrid->insertRow(row);
  AccessGrid->setCurrentCell(row, 0);
  // Marked at once, so "OK" checks and writes the grid even before a cell is typed in.
  access_changed_ = true;
}

void TSetupFrm::AccessDeleteClick() {
  const int row = AccessGrid->currentRow();
  // Nothing happens when no row is current.
  if (row < 0) return;
  AccessGrid->removeRow(row);
  access_changed_ = true;
}

void TSetupFrm::FormCreate() {
  // Set before the configuration is read and SelectPosition picks the stored positions.
  ComboBox7->setCurrentIndex(1);
  ComboBox8->setCurrentIndex(1);

  const std::string ini = program_folder_ + "lumaxo.ini";
  ReadFilmPaperTable(paper_table_, ini);
  const int32_t papers[6] = {paper_table_.Paper14x17, paper_table_.Paper14x14,
                             paper_table_.Paper11x14, paper_table_.Paper10x12,
                             paper_table_.Paper8x10,  paper_table_.DefaultPaper};
  for (int i = 0; i < 6; ++i) SelectPosition(PaperLists[i], papers[i]);
  Edit7->setText(QString::number(paper_table_.DefWidth));
  Edit5->setText(QString::number(paper_table_.DefHeight));

  // The same file holds the paper table, the configuration and the access section.
  ReadConfiguration(config_, ini);
  Edit1->setText(Text(config_.Port));
  SelectPosition(ComboBox3, config_.LogLevel);
  CheckBox1->setChecked(config_.Calibration);
  CheckBox4->setChecked(config_.PresentationLUT);
  CheckBox5->setChecked(config_.ScaleBar);
  CheckBox2->setChecked(config_.EnableHeaders);
  Edit3->setText(Text(config_.Header));
  SelectPosition(ComboBox7, config_.HeaderPos);
  Edit2->setText(Text(config_.Footer));
  SelectPosition(ComboBox8, config_.FooterPos);
  Edit6->setText(Text(config_.PacsAET));
  Edit8->setText(Text(config_.PacsIP));
  Edit9->setText(Text(config_.PacsPort));
  SelectPosition(ComboBox9, config_.PacsFormat);
  ShowAccess(config_.Access);

  // Applies the level the list now shows.
  SetLogLevel(SelectedPosition(ComboBox3));
}

bool TSetupFrm::LoadRulesGrid(QTableWidget* table, PrintingRuleList& rules,
                              const std::string& path) {
  // Cleared first: when loading fails, the list is empty while the table keeps its old rows,
  // because ShowRules is not called.
  rules.clear();
  if (!LoadPrintingRules(rules, path)) return false;
  ShowRules(table, rules);
  return true;
}

void TSetupFrm::ShowRules(QTableWidget* table, const PrintingRuleList& rules) {
  // An empty list still shows one row, the placeholder.
  table->setRowCount(rules.empty() ? 1 : static_cast<int>(rules.size()));
  if (rules.empty()) SetRow(table, 0, nullptr);
  for (size_t i = 0; i < rules.size(); ++i) SetRow(table, static_cast<int>(i), &rules[i]);
  // As in a grid, some row is always the current one.
  if (table->currentRow() < 0 || table->currentRow() >= table->rowCount()) table->selectRow(0);
}

void TSetupFrm::DeleteRuleRow(QTableWidget* table, PrintingRuleList& rules) {
  const int row = table->currentRow();
  // The placeholder row of an empty list has no rule behind it, so nothing is erased.
  if (row < 0 || static_cast<size_t>(row) >= rules.size()) return;
  rules.erase(rules.begin() + row);
  // Removing the last row would leave no row at all, so it is blanked instead.
  if (table->rowCount() > 1)
    table->removeRow(row);
  else
    SetRow(table, 0, nullptr);
}

int TSetupFrm::DefaultRulePosition() const {
  const int index = ComboBox5->currentIndex();
  // Valid because FillDefaultAetList adds items in rule order; with 3 rules, "none" sits at index
  // 3 and gives -1.
  return index >= 0 && static_cast<size_t>(index) < rules_.size() ? index : -1;
}

void TSetupFrm::FillDefaultAetList(int position) {
  // One item per rule, so that a selected position is the rule's position even
  // when two rules share an AE title; "none" last.
  ComboBox5->clear();
  for (const PrintingRule& rule : rules_) ComboBox5->addItem(Text(TrimControl(rule.AETitle)));
  ComboBox5->addItem("none");
  const bool names_rule = position >= 0 && static_cast<size_t>(position) < rules_.size();
  // Position -1 or one beyond the list selects "none".
  ComboBox5->setCurrentIndex(names_rule ? position : ComboBox5->count() - 1);
}

void TSetupFrm::RefreshRules() {
  // The result is ignored: a list that cannot be read leaves rules_ empty.
  LoadRulesGrid(StringGrid1, rules_, program_folder_ + "printers.txt");
  rules_changed_ = false;
  // config_.AETIndex holds the value last read or written, so the default matches the rules just
  // loaded.
  FillDefaultAetList(config_.AETIndex);
}

void TSetupFrm::DropRuleChanges() {
  if (rules_changed_) RefreshRules();
  if (access_changed_) ShowAccess(config_.Access);
}

void TSetupFrm::EditRule(int edit_position) {
  if (rule_editor_ == nullptr) return;
  // Read before the editor opens; a new rule is appended and an edited one replaced, so existing
  // positions keep their meaning.
  const int position = DefaultRulePosition();
  const bool had_rules = !rules_.empty();
  // A cancelled or refused editing changes nothing here.
  if (rule_editor_->Execute(edit_position) != QDialog::Accepted) return;
  rules_changed_ = true;
  ShowRules(StringGrid1, rules_);
  // The first rule of an empty list becomes the default: there was no choice before.
  FillDefaultAetList(had_rules ? position : 0);
}

void TSetupFrm::Button2Click() {
  // Nothing happens while no test print dialog is set.
  if (test_print_ != nullptr) test_print_->exec();
}

void TSetupFrm::Button3Click() { EditRule(0); }

void TSetupFrm::Button4Click() {
  const int row = StringGrid1->currentRow();
  if (row < 0) return;
  // Plus one because the editor's position 0 means a new rule. The placeholder row of an empty
  // list gives position 1, which the editor refuses with its error message.
  EditRule(row + 1);
}

void TSetupFrm::Button5Click() {
  // A table without rules shows one empty row: there is nothing to delete.
  const int row = StringGrid1->currentRow();
  if (row < 0 || static_cast<size_t>(row) >= rules_.size()) return;
  if (ShowMessage(this, "Are you sure you want to delete this rule?", "DELETE",
                  QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
    return;
  // "Default AET" stays on the rule it picked, which moves up when a rule
  // before it goes; when the rule itself goes, there is no default rule.
  int position = DefaultRulePosition();
  // Default 3 with row 1 deleted becomes 2; default 1 with row 1 deleted becomes "none".
  if (position == row)
    position = -1;
  else if (position > row)
    --position;
  DeleteRuleRow(StringGrid1, rules_);
  rules_changed_ = true;
  FillDefaultAetList(position);
}

void TSetupFrm::CheckBox2Click() {
  const bool enabled = CheckBox2->isChecked();
  for (QWidget* control : {static_cast<QWidget*>(HeaderLabel), static_cast<QWidget*>(Edit3),
                           static_cast<QWidget*>(ComboBox7), static_cast<QWidget*>(FooterLabel),
                           static_cast<QWidget*>(Edit2), static_cast<QWidget*>(ComboBox8)})
    control->setEnabled(enabled);
}

void TSetupFrm::BitBtn1Click() {
  // A list that cannot be read stops everything before anything is written.
  std::vector<AccessEntry> access;
  std::string access_error;
  // Checked only when the grid changed; otherwise the access section in the file is left alone.
  if (access_changed_ && !AccessFromGrid(&access, &access_error)) {
    ShowMessage(this, Text(access_error));
    // The grid's parent is the Access tab page.
    Tabs->setCurrentWidget(AccessGrid->parentWidget());
    return;
  }
  // The rules first: AETIndex counts positions in the list written.
  if (rules_changed_) {
    const std::string path = program_folder_ + "printers.txt";
    if (!SavePrintingRules(rules_, path)) {
      WriteLog("ERROR, TSetupFrm::BitBtn1Click, cannot write " + path);
      ShowMessage(this, Text("ERROR, cannot write " + path));
      return;
    }
    // Reset now: if the ini write fails below, rejecting the dialog reloads the rules just written
    // instead of discarding them.
    rules_changed_ = false;
  }
  config_.Port = Text(Edit1);
  // -1 when "none" is selected.
  config_.AETIndex = DefaultRulePosition();
  config_.LogLevel = SelectedPosition(ComboBox3);
  config_.Calibration = CheckBox1->isChecked();
  config_.PresentationLUT = CheckBox4->isChecked();
  config_.ScaleBar = CheckBox5->isChecked();
  config_.EnableHeaders = CheckBox2->isChecked();
  config_.Header = Text(Edit3);
  config_.HeaderPos = SelectedPosition(ComboBox7);
  config_.Footer = Text(Edit2);
  config_.FooterPos = SelectedPosition(ComboBox8);
  config_.PacsAET = Text(Edit6);
  config_.PacsIP = Text(Edit8);
  config_.PacsPort = Text(Edit9);
  config_.PacsFormat = SelectedPosition(ComboBox9);
  const std::string ini = program_folder_ + "lumaxo.ini";
  // A failed write does not stop the paper table and log level, but it does stop the access
  // section.
  bool written = WriteConfiguration(config_, ini);

  int32_t* papers[6] = {&paper_table_.Paper14x17, &paper_table_.Paper14x14,
                        &paper_table_.Paper11x14, &paper_table_.Paper10x12,
                        &paper_table_.Paper8x10,  &paper_table_.DefaultPaper};
  for (int i = 0; i < 6; ++i) *papers[i] = SelectedPosition(PaperLists[i]);
  paper_table_.DefWidth = DecimalOrZero(Edit7);
  paper_table_.DefHeight = DecimalOrZero(Edit5);
  // The paper table is written even when the configuration failed, because the write is called
  // before && evaluates written.
  written = WriteFilmPaperTable(paper_table_, ini) && written;
  if (written && access_changed_) {
    written = AccessList::WriteSection(access, ini);
    if (written) {
      // Read back from the file so the grid shows the rows in the form they were stored.
      config_.Access = AccessList::Read(IniFile(ini));
      ShowAccess(config_.Access);
    }
  }

  // The chosen level applies even when writing failed.
  SetLogLevel(config_.LogLevel);
  if (!written) {
    // The dialog stays open so that nothing is lost without the operator knowing.
    WriteLog("ERROR, TSetupFrm::BitBtn1Click, cannot write " + ini);
    ShowMessage(this, Text("ERROR, cannot write " + ini));
    return;
  }
  accept();
}

void TSetupFrm::PacsTestClick() {
  // The setup program speaks no DICOM itself: the service program, which
  // sends the films, asks the PACS the same way.
  QProcess echo;
  // Standard error is merged into the output, so an error from lumaxod reaches the operator.
  echo.setProcessChannelMode(QProcess::MergedChannels);
  echo.start(
      QString::fromStdString(program_folder_ + "lumaxod"),
      {"--echo-pacs", Edit6->text().trimmed(), Edit8->text().trimmed(), Edit9->text().trimmed()});
  QString answer;
  // These waits block the GUI thread: up to 5 s to start and 20 s to finish.
  if (!echo.waitForStarted(5000)) {
    answer = QString::fromStdString("lumaxod was not found beside this program in " +
                                    program_folder_ + ": install the package lumaxo");
  } else if (!echo.waitForFinished(20000)) {
    // Killed and waited on for 1 s so no running lumaxod is left behind.
    echo.kill();
    echo.waitForFinished(1000);
    answer = "The PACS did not answer within 20 s.";
  } else {
    answer = QString::fromLocal8Bit(echo.readAll()).trimmed();
  }
  WriteLog("INFO, PACS test: " + answer.toStdString());
  ShowMessage(this, answer, "PACS test");
}

}  // namespace lumaxo
