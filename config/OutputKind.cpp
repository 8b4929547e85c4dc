/*
 * Translates between OutputKind values and printer-field names by exact, case-sensitive comparison
 * with OutputName for each file output. Any other text, an empty field included, is a CUPS queue.
 */
#include "config/OutputKind.h"

namespace lumaxo {

OutputKind OutputOf(const std::string& printer) {
  for (OutputKind kind : kFileOutputs) {
    if (printer == OutputName(kind)) return kind;
  }
  return OutputKind::kPrinter;
}

bool PrintsOnCupsQueue(const std::string& printer) {
  return OutputOf(printer) == OutputKind::kPrinter;
}

const char* OutputName(OutputKind kind) {
  switch (kind) {
    case OutputKind::kJpeg:
      return "JPEG";
    case OutputKind::kPdf:
      return "PDF";
    case OutputKind::kDicom:
      return "DICOM";
    case OutputKind::kPacs:
      return "PACS";
    case OutputKind::kDicomPrint:
      return "DICOMPRINT";
    case OutputKind::kPrinter:
      break;
  }
  return "";
}

}  // namespace lumaxo
