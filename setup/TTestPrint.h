// The test print dialog, caption "Test Print", opened by the setup dialog's
// "Print Test Image" button. This is the place-holder window: the dialog's
// controls and printing are still to come. GUI thread only.
#ifndef LUMAXO_SETUP_TTESTPRINT_H_
#define LUMAXO_SETUP_TTESTPRINT_H_

#include <QDialog>
#include <string>

namespace lumaxo {

class TTestPrint : public QDialog {
  Q_OBJECT

 public:
  // Bitmaps for the test image ("smpte.bmp", "footer.bmp") are found in
  // `program_folder` (ending with "/").
  explicit TTestPrint(std::string program_folder, QWidget* parent = nullptr);

 private:
  std::string program_folder_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_TTESTPRINT_H_
