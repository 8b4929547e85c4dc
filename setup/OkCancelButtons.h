// The "OK" and "Cancel" buttons that close the setup program's dialogs.
#ifndef LUMAXO_SETUP_OKCANCELBUTTONS_H_
#define LUMAXO_SETUP_OKCANCELBUTTONS_H_

class QDialog;
class QHBoxLayout;
class QPushButton;

namespace lumaxo {

struct OkCancelButtons {
  QPushButton* Ok = nullptr;
  QPushButton* Cancel = nullptr;
  QHBoxLayout* Row = nullptr;  // both, right-aligned; for the dialog's layout
};

// Makes the buttons in `dialog`: "OK" is the default button and is left for
// the caller to connect; "Cancel" rejects the dialog. GUI thread only.
OkCancelButtons MakeOkCancelButtons(QDialog* dialog);

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_OKCANCELBUTTONS_H_
