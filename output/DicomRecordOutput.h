// "DICOM": the films are recorded as they arrive, as Stored Print and
// Hardcopy Image files (scp/StoredPrintRecorder.h); nothing is composed or
// delivered when the film is printed.
#ifndef LUMAXO_OUTPUT_DICOMRECORDOUTPUT_H_
#define LUMAXO_OUTPUT_DICOMRECORDOUTPUT_H_

#include <string>

#include "output/FilmDelivery.h"

namespace lumaxo {

class DicomRecordOutput : public DeliveringOutput {
 public:
  const std::string& Name() const override;
  bool RecordedOnArrival() const override { return true; }
  bool TakePage(const FilmBox& box, int colour_mode, FilmPage* page,
                std::string* where) const override;
  size_t DeliveryBytes(const PageBytes&) const override { return 0; }
  void DescribeExport(FilmExport* film) const override;

  bool MakeDocument(const FilmRequest& request, const ComposedFilm& film, FilmDocument* document,
                    std::string* where) const override;
  bool Send(const FilmRequest&, FilmDocument&, bool, FilmDelivery*) const override { return false; }
  std::string FilmFilePrefix() const override { return "Stored Print "; }
  std::string FilmFileCompanions() const override {
    return " (with its Hardcopy Images beside it)";
  }
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_DICOMRECORDOUTPUT_H_
