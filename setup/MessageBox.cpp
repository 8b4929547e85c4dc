/*
 * Sends every message box through one replaceable function held in a function-local static, which
 * starts as a real modal QMessageBox. ShowMessage fills in the caption and calls the current
 * function. SetMessageBoxFunction swaps in another function and hands back the old one.
 */
#include "setup/MessageBox.h"

#include <QApplication>
#include <utility>

namespace lumaxo {
namespace {

QMessageBox::StandardButton RealMessageBox(QWidget* parent, const QString& caption,
                                           const QString& text,
                                           QMessageBox::StandardButtons buttons) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, buttons, parent);
  // exec() returns the pressed standard button as an int, cast back to the enum.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

MessageBoxFunction& CurrentFunction() {
  // Initialised on first use, so ShowMessage works before any function has been set.
  static MessageBoxFunction function = RealMessageBox;
  return function;
}

}  // namespace

QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& text,
                                        const QString& caption,
                                        QMessageBox::StandardButtons buttons) {
  const QString shown_caption = caption.isEmpty() ? QApplication::applicationName() : caption;
  return CurrentFunction()(parent, shown_caption, text, buttons);
}

MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function) {
  MessageBoxFunction previous = std::move(CurrentFunction());
  // An empty function falls back to RealMessageBox, so ShowMessage never calls an empty
  // std::function.
  CurrentFunction() = function ? std::move(function) : MessageBoxFunction(RealMessageBox);
  return previous;
}

}  // namespace lumaxo
