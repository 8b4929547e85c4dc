// The Basic Film Box SOP Class of one association, and the Basic Annotation
// Boxes its film boxes hold: N-CREATE (bounded by MaxFilmBoxes and
// MaxFilmBoxesPerAssociation), N-SET, N-ACTION and N-DELETE. Each operation logs
// its outcome and returns the DICOM status of the answer
// (dicom/DicomStatus.h). Used by the association's thread only.
#ifndef LUMAXO_SCP_FILMBOXHANDLER_H_
#define LUMAXO_SCP_FILMBOXHANDLER_H_

#include <cstdint>
#include <string>

#include "scp/Association.h"
#include "scp/PresentationLutHandler.h"

namespace lumaxo {

class FilmBoxHandler {
 public:
  // `luts` resolves the film boxes' Referenced Presentation LUT Sequence.
  FilmBoxHandler(Association& association, PresentationLutHandler& luts)
      : association_(association), luts_(luts) {}

  // N-CREATE from the association's data set into its film session. Sets an
  // empty `instance_uid` to the UID it made. With StandardPrintResponses, an
  // Annotation Display Format ID that is not served makes a film box without
  // annotation boxes, answered 0x0116 (0x0106 when the value is not valid).
  uint16_t Create(std::string& instance_uid);
  // N-SET: a film box is not changed after its creation: 0x0107 for one that
  // exists, 0x0112 for none.
  uint16_t Set(const std::string& instance_uid);
  // N-ACTION: prints (or records) the film box.
  uint16_t Print(const std::string& instance_uid);
  uint16_t Delete(const std::string& instance_uid);
  // With the AnnotationBoxes setting: Basic Annotation Box N-SET (Annotation
  // Position, Text String) of one of the film boxes' annotation boxes: 0, or
  // 0x0112 (logged) when there is none with that UID.
  uint16_t SetAnnotationBox(const std::string& instance_uid);

 private:
  Association& association_;
  PresentationLutHandler& luts_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_FILMBOXHANDLER_H_
