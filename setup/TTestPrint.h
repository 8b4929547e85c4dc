// The test print dialog, caption "Test Print", opened modally by the setup
// dialog's "Print Test Image" button: prints the test image (smpte.bmp or the
// built-in pattern) on a chosen CUPS queue with a chosen gamma and contrast,
// before any printing rule exists. GUI thread only.
#ifndef LUMAXO_SETUP_TTESTPRINT_H_
#define LUMAXO_SETUP_TTESTPRINT_H_

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;

namespace lumaxo {

class TTestPrint : public QDialog {
  Q_OBJECT

 public:
  // Gamma position 9 ("1.00") and contrast position 5 ("0").
  static constexpr int kDefaultGamma = 9;
  static constexpr int kDefaultContrast = 5;

  // The bitmaps for the test image ("smpte.bmp", "footer.bmp") are found in
  // `program_folder` (ending with "/"); `printers` fill the printer list in
  // the order given.
  TTestPrint(std::string program_folder, const std::vector<std::string>& printers,
             QWidget* parent = nullptr);

  // What "Print" calls: printer, gamma, contrast curve, program folder; true
  // when printed. PrintTestImage (imaging/TestPrint.h) unless a test replaces it.
  using Printer = std::function<bool(const std::string&, double, int, const std::string&)>;
  void SetPrinter(Printer printer) { printer_ = std::move(printer); }

  // Fills the printer list (first printer selected) and selects the defaults.
  void FormCreate(const std::vector<std::string>& printers);
  // "Print": prints with the chosen settings and closes the dialog; when
  // nothing was printed the dialog stays open and says so (the setup log has
  // the reason).
  void BitBtn1Click();
  // "Reset": gamma and contrast back to their defaults; the printer stays.
  void BitBtn2Click();

  QComboBox* ComboPrinter = nullptr;  // "Printer"
  QComboBox* Gamma = nullptr;         // "Gamma": "0.10" .. "2.90"
  QComboBox* Contrast = nullptr;      // "Contrast": "+5" .. "-5"
  QPushButton* BitBtn1 = nullptr;     // "Print"
  QPushButton* BitBtn2 = nullptr;     // "Reset"

 private:
  std::string program_folder_;
  Printer printer_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_TTESTPRINT_H_
