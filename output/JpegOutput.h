// "JPEG": each film a JPEG file in the film folder, without a header band.
#ifndef LUMAXO_OUTPUT_JPEGOUTPUT_H_
#define LUMAXO_OUTPUT_JPEGOUTPUT_H_

#include <string>

#include "output/FilmDelivery.h"

namespace lumaxo {

class JpegOutput : public DeliveringOutput {
 public:
  const std::string& Name() const override;
  bool TakePage(const FilmBox& box, int colour_mode, FilmPage* page,
                std::string* where) const override;
  bool HeaderBand() const override { return false; }
  size_t DeliveryBytes(const PageBytes& bytes) const override { return bytes.FileBase(); }
  void DescribeExport(FilmExport* film) const override;

  bool MakeDocument(const FilmRequest& request, const ComposedFilm& film, FilmDocument* document,
                    std::string* where) const override;
  // The film is its file: nothing is left to send.
  bool Send(const FilmRequest&, FilmDocument&, bool, FilmDelivery*) const override { return true; }
  std::string FilmFilePrefix() const override { return "file "; }
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_JPEGOUTPUT_H_
