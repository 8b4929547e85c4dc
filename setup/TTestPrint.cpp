/*
 * Builds the "Test Print" dialog: a form with three lists and a row with two buttons. The
 * constructor lays these out and wires the buttons, then FormCreate fills the lists and sets the
 * defaults. "Print" turns the chosen items into a printer name, a gamma and a contrast curve, and
 * passes them with the program folder to `printer_`. It closes the dialog only when that call
 * reports success.
 */
#include "setup/TTestPrint.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "imaging/TestPrint.h"
#include "setup/ListPosition.h"
#include "setup/MessageBox.h"

namespace lumaxo {

TTestPrint::TTestPrint(std::string program_folder, const std::vector<std::string>& printers,
                       QWidget* parent)
    : QDialog(parent),
      program_folder_(std::move(program_folder)),
      printer_([](const std::string& printer, double gamma, int curve, const std::string& folder) {
        return PrintTestImage(printer, gamma, curve, folder);
      }) {
  setWindowTitle("Test Print");
  ComboPrinter = new QComboBox(this);
  Gamma = new QComboBox(this);
  Contrast = new QComboBox(this);
  BitBtn1 = new QPushButton(this);
  BitBtn2 = new QPushButton(this);

  auto* form = new QFormLayout;
  form->addRow("Printer", ComboPrinter);
  form->addRow("Gamma", Gamma);
  form->addRow("Contrast", Contrast);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  ComboPrinter->setMinimumWidth(240);

  connect(BitBtn1, &QPushButton::clicked, this, &TTestPrint::BitBtn1Click);
  connect(BitBtn2, &QPushButton::clicked, this, &TTestPrint::BitBtn2Click);
  FormCreate(printers);
}

void TTestPrint::FormCreate(const std::vector<std::string>& printers) {
  ComboPrinter->clear();
  for (const std::string& printer : printers)
    ComboPrinter->addItem(QString::fromStdString(printer));
  // With no printers, index -1 leaves nothing selected, so "Print" would pass an empty printer
  // name.
  ComboPrinter->setCurrentIndex(printers.empty() ? -1 : 0);
  Gamma->clear();
  Gamma->addItems(GammaItems());
  Contrast->clear();
  Contrast->addItems({"+5", "+4", "+3", "+2", "+1", "0", "-1", "-2", "-3", "-4", "-5"});
  BitBtn1->setText("Print");
  BitBtn2->setText("Reset");
  // This must follow the addItems calls: on empty lists, setCurrentIndex(kDefaultGamma) would
  // select nothing.
  BitBtn2Click();
}

void TTestPrint::BitBtn1Click() {
  const std::string printer = ComboPrinter->currentText().toStdString();
  // The gamma is read from the item text, e.g. "1.00" gives 1.0, so the items' wording sets the
  // value.
  const double gamma = Gamma->currentText().toDouble();
  const int curve = ContrastCurveOfItem(Contrast->currentIndex());
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool printed = printer_(printer, gamma, curve, program_folder_);
  // The cursor is restored before any message box, whether or not the print succeeded.
  QApplication::restoreOverrideCursor();
  if (!printed) {
    // The reason is in the setup log; an operator who pressed "Print" is told
    // at least that nothing is coming out of the printer.
    ShowMessage(this, QString::fromStdString("The test image was not printed on \"" + printer +
                                             "\". The setup log in " + program_folder_ +
                                             "setuplogs says why."));
    return;
  }
  // Only a successful print ends the modal run, with the Accepted result.
  accept();
}

void TTestPrint::BitBtn2Click() {
  Gamma->setCurrentIndex(kDefaultGamma);
  Contrast->setCurrentIndex(kDefaultContrast);
}

}  // namespace lumaxo
