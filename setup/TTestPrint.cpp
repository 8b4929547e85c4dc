#include "setup/TTestPrint.h"

#include <utility>

namespace lumaxo {

TTestPrint::TTestPrint(std::string program_folder, QWidget* parent)
    : QDialog(parent), program_folder_(std::move(program_folder)) {
  setWindowTitle("Test Print");
}

}  // namespace lumaxo
