// What the printer field of a printing rule names: a CUPS queue, or one of the
// outputs that go to files instead of paper. printers.txt keeps the text; the
// kind is read from it wherever a decision depends on it, so the five names
// are spelt and compared only here. Everything here is thread-safe.
#ifndef LUMAXO_CONFIG_OUTPUTKIND_H_
#define LUMAXO_CONFIG_OUTPUTKIND_H_

#include <string>

namespace lumaxo {

enum class OutputKind {
  kPrinter,     // a CUPS queue (also an empty printer field)
  kJpeg,        // "JPEG": a JPEG file per film
  kPdf,         // "PDF": a PDF file per film
  kDicom,       // "DICOM": Stored Print and Hardcopy Image files
  kPacs,        // "PACS": a JPEG file per film, then sent to the PACS
  kDicomPrint,  // "DICOMPRINT": each film sent on to a DICOM film printer
};

// The outputs that are no CUPS queue, in the order the setup program offers them.
inline constexpr OutputKind kFileOutputs[] = {OutputKind::kJpeg, OutputKind::kPdf,
                                              OutputKind::kDicom, OutputKind::kPacs,
                                              OutputKind::kDicomPrint};

// The kind `printer` names. Only the exact upper-case names count: "pdf" or
// " PDF" is a queue name (kPrinter), as is any other text.
OutputKind OutputOf(const std::string& printer);

// True when films of `printer` are printed on a CUPS queue (an empty printer
// field included) rather than saved or sent on as DICOM.
bool PrintsOnCupsQueue(const std::string& printer);

// The name a rule gives `kind` ("JPEG", "PDF", "DICOM", "PACS", "DICOMPRINT");
// "" for kPrinter.
const char* OutputName(OutputKind kind);

}  // namespace lumaxo

#endif  // LUMAXO_CONFIG_OUTPUTKIND_H_
