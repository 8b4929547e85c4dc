// The Encapsulated PDF object of a film, and the service-wide count that
// numbers its instances.
#ifndef LUMAXO_OUTPUT_PDF2DICOM_H_
#define LUMAXO_OUTPUT_PDF2DICOM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "dicom/DcmObj.h"
#include "output/DCMStudy.h"

namespace lumaxo {

// PdfInstanceCounter: 0 at start. Returns its value and advances it to
// (value + 1) mod 99 in one atomic step. Thread-safe.
int TakePdfInstanceCounter();

// Fills `target` (cleared first) with the Encapsulated PDF data set of `pdf`
// for `study`, Document Title `film_size_id`, in explicit VR little endian.
// Takes one PdfInstanceCounter step. False ("ERROR, PDF2DICOM, Stream size is
// zero") when `pdf` is empty. Thread-safe.
bool PDF2DICOM(const std::vector<uint8_t>& pdf, const DCMStudy& study, DcmObj* target,
               const std::string& film_size_id);

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_PDF2DICOM_H_
