// Driving the setup program's windows from GoogleTest: one QApplication on
// Qt's offscreen platform for the whole test program, message boxes answered
// by a recorder instead of blocking, and actions run inside a modal dialog.
#ifndef LUMAXO_TESTS_SETUP_SETUPTESTSUPPORT_H_
#define LUMAXO_TESTS_SETUP_SETUPTESTSUPPORT_H_

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "setup/MessageBox.h"

namespace lumaxo::setup_test {

// Replaces the message box for its lifetime: every message is recorded and
// answered with `answer`. Outside a recorder a message box fails the test.
class MessageRecorder {
 public:
  explicit MessageRecorder(QMessageBox::StandardButton answer = QMessageBox::Ok);
  ~MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  struct Message {
    std::string caption;
    std::string text;
    QMessageBox::StandardButtons buttons;
  };
  const std::vector<Message>& Messages() const { return messages_; }
  // The texts only, in order.
  std::vector<std::string> Texts() const;
  void SetAnswer(QMessageBox::StandardButton answer) { answer_ = answer; }

 private:
  std::vector<Message> messages_;
  QMessageBox::StandardButton answer_;
  MessageBoxFunction previous_;
};

// Runs `action` on the next modal dialog titled `title` as soon as it shows on
// top (the caller then opens it with exec()). The action must close it; a
// dialog still open 20 seconds later is rejected and the test fails.
void OnNextModal(const QString& title, std::function<void(QDialog*)> action);

// Lets queued calls and posted events run.
void ProcessEvents();

}  // namespace lumaxo::setup_test

#endif  // LUMAXO_TESTS_SETUP_SETUPTESTSUPPORT_H_
