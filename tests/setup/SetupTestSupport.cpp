/*
 * Lets the setup window tests run under GoogleTest. A global test environment builds one offscreen
 * QApplication before any test runs and installs a message box function that fails the test. A
 * MessageRecorder swaps in its own answering function for as long as it lives, then puts back the
 * function it replaced. OnNextModal polls with a timer for a named modal dialog, so a test can act
 * inside a dialog whose exec() blocks the caller. ProcessEvents drains queued work so code
 * deferred to the event loop has run before a test checks its results.
 */
#include "tests/setup/SetupTestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "tests/support/TestSupport.h"

namespace lumaxo::setup_test {
namespace {

// Installed while no recorder is active: it reports a non-fatal failure naming the caption and
// text, then answers Ok so the code under test goes on instead of waiting for a click.
QMessageBox::StandardButton UnexpectedMessage(QWidget*, const QString& caption, const QString& text,
                                              QMessageBox::StandardButtons) {
  ADD_FAILURE() << "unexpected message box \"" << caption.toStdString()
                << "\": " << text.toStdString();
  return QMessageBox::Ok;
}

// Whether `path` is a folder of ours that only we may enter, as Qt wants the
// runtime folder.
bool PrivateFolder(const char* path) {
  // Each check runs only if the one before passed, so a null or empty path never reaches stat.
  // Only the permission bits are compared, so a folder with mode 0750 or 0701 is refused.
  struct stat info {};
  return path != nullptr && *path != '\0' && stat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == geteuid() && (info.st_mode & 0777) == 0700;
}

// One application for every test of the program, headless.
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Set before the QApplication is built, because Qt picks its platform plugin at construction;
    // offscreen needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!PrivateFolder(getenv("XDG_RUNTIME_DIR"))) {
      // Held in a member so the folder lives until TearDown; if it could not be made (empty path),
      // XDG_RUNTIME_DIR is left as it was.
      runtime_folder_ = std::make_unique<test_support::TempFolder>("lumaxo-setup-xdg.");  // 0700
      if (!runtime_folder_->Path().empty()) {
        setenv("XDG_RUNTIME_DIR", runtime_folder_->Path().c_str(), 1);
      }
    }
    // argc_ and argv_ are members because QApplication keeps references to them for its whole
    // life.
    application_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setApplicationName("Print Server");
    SetMessageBoxFunction(UnexpectedMessage);
  }
  void TearDown() override {
    // The application goes before the runtime folder it may still use, the reverse of SetUp's
    // order.
    application_.reset();
    runtime_folder_.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "setup_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<test_support::TempFolder> runtime_folder_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace

MessageRecorder::MessageRecorder(QMessageBox::StandardButton answer) : answer_(answer) {
  // The replaced function is kept so the destructor can restore it; nested recorders then unwind
  // in reverse order, and the last one restores UnexpectedMessage. answer_ is read on each call,
  // so SetAnswer changes later answers.
  previous_ = SetMessageBoxFunction([this](QWidget*, const QString& caption, const QString& text,
                                           QMessageBox::StandardButtons buttons) {
    messages_.push_back({caption.toStdString(), text.toStdString(), buttons});
    return answer_;
  });
}

MessageRecorder::~MessageRecorder() { SetMessageBoxFunction(previous_); }

std::vector<std::string> MessageRecorder::Texts() const {
  std::vector<std::string> texts;
  for (const Message& message : messages_) texts.push_back(message.text);
  return texts;
}

void OnNextModal(const QString& title, std::function<void(QDialog*)> action) {
  // The timer has no parent and deletes itself with deleteLater once stopped. It starts before the
  // caller's exec(), and its ticks run inside that dialog's event loop.
  auto* poll = new QTimer;
  poll->setInterval(10);
  // Shared so every copy of the lambda counts the same ticks: 2000 ticks of 10 ms make the 20 s
  // limit.
  auto started = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, started, title, action] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // A message box or another dialog on top, or a hidden dialog, counts as not yet shown.
    if (dialog == nullptr || !dialog->isVisible() || dialog->windowTitle() != title) {
      if (++*started > 2000) {  // 20 s without a dialog
        ADD_FAILURE() << "no modal dialog \"" << title.toStdString() << "\" showed";
        poll->deleteLater();
        poll->stop();
      }
      return;
    }
    // Stopped before the action runs, because the action may open nested modal loops that would
    // otherwise fire this timer and run the action twice.
    poll->stop();
    poll->deleteLater();
    // QPointer becomes null if the dialog is destroyed, so the late check never touches a deleted
    // dialog.
    QPointer<QDialog> guarded(dialog);
    action(dialog);
    // If the action did not close the dialog, rejecting it ends exec() so the test fails instead
    // of hanging.
    QTimer::singleShot(20000, [guarded] {
      if (guarded && guarded->isVisible()) {
        ADD_FAILURE() << "the dialog \"" << guarded->windowTitle().toStdString()
                      << "\" was left open";
        guarded->reject();
      }
    });
  });
  poll->start();
}

void ProcessEvents() {
  // Events already posted are delivered first; one event loop pass then runs whatever became
  // pending, as the first pass of a real loop would.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace lumaxo::setup_test
