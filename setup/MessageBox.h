// The setup program's message boxes. Every message the windows show goes
// through ShowMessage, so tests replace the one function and never block on a
// modal box.
#ifndef LUMAXO_SETUP_MESSAGEBOX_H_
#define LUMAXO_SETUP_MESSAGEBOX_H_

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace lumaxo {

// Shows `text` in a modal box with `caption` and `buttons` over `parent` and
// returns the button pressed (QMessageBox::Ok, Cancel, ...).
using MessageBoxFunction = std::function<QMessageBox::StandardButton(
    QWidget* parent, const QString& caption, const QString& text,
    QMessageBox::StandardButtons buttons)>;

// Shows a message through the current function. An empty caption becomes the
// application's name, as a plain message box shows it. GUI thread only.
QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& text,
                                        const QString& caption = QString(),
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// Replaces the function (an empty one restores the real message box) and
// returns the one it replaces. GUI thread only.
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function);

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_MESSAGEBOX_H_
