/*
 * Creates the OK and Cancel buttons as children of the dialog, plus a parentless row layout that
 * right-aligns them for the caller.
 */
#include "setup/OkCancelButtons.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>

namespace lumaxo {

OkCancelButtons MakeOkCancelButtons(QDialog* dialog) {
  OkCancelButtons buttons;
  QStyle* style = dialog->style();
  buttons.Ok = new QPushButton(style->standardIcon(QStyle::SP_DialogOkButton), "OK", dialog);
  buttons.Cancel =
      new QPushButton(style->standardIcon(QStyle::SP_DialogCancelButton), "Cancel", dialog);
  buttons.Ok->setDefault(true);
  // Only Cancel is wired; OK stays unconnected so the caller can check input before accepting.
  QObject::connect(buttons.Cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  // The row has no parent until the caller adds it to the dialog's layout.
  buttons.Row = new QHBoxLayout;
  buttons.Row->addStretch(1);
  buttons.Row->addWidget(buttons.Ok);
  buttons.Row->addWidget(buttons.Cancel);
  return buttons;
}

}  // namespace lumaxo
