#include "imaging/FilmBox.h"
#include "platform/Log.h"

namespace lumaxo {

uint16_t FilmBox::Print(const std::string& printer) {
  (void)printer;
  WriteLog("ERROR, FilmBox::Print, film output is not available yet");
  return 0x0213;
}

}  // namespace lumaxo
