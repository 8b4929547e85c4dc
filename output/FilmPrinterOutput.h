// "DICOMPRINT": each film sent on to a DICOM film printer as a print SCU
// (output/SendToFilmPrinter.h), composed onto one image box, or with
// OriginalLayout=1 as the modality laid it out; a film the printer did not
// take is kept in the spool when the film printer's spool is on, and the
// history keeps the film to print again.
#ifndef LUMAXO_OUTPUT_FILMPRINTEROUTPUT_H_
#define LUMAXO_OUTPUT_FILMPRINTEROUTPUT_H_

#include <string>

#include "output/FilmDelivery.h"
#include "output/SendToFilmPrinter.h"

namespace lumaxo {

// The film and its modality's wishes as a film printer takes them. May throw
// std::bad_alloc.
ForwardedFilm ForwardedFilmOf(const FilmRequest& request, const Bitmap& page);

class FilmPrinterOutput : public DeliveringOutput {
 public:
  FilmPrinterOutput(FilmPrinterDestination printer, SpoolSettings spool, bool original_layout)
      : printer_(std::move(printer)), spool_(spool), original_layout_(original_layout) {}

  // The film printer of `config`'s [DICOMPRINT] section: for the checks that
  // ask whether it answers.
  static FilmPrinterOutput From(const PrintConfiguration& config);

  const std::string& Name() const override;
  bool TakesLayout() const override { return original_layout_; }
  bool TakePage(const FilmBox& box, int colour_mode, FilmPage* page,
                std::string* where) const override;
  size_t DeliveryBytes(const PageBytes& bytes) const override;
  FilmDelivery DeliverLayout(const FilmLayout& layout) const override;
  void DescribeExport(FilmExport* film) const override;

  bool MakeDocument(const FilmRequest& request, const ComposedFilm& film, FilmDocument* document,
                    std::string* where) const override;
  bool Send(const FilmRequest& request, FilmDocument& document, bool keep_document,
            FilmDelivery* delivery) const override;
  std::string KeptForm(const FilmRequest& request, const FilmDocument& document) const override;
  bool ReadKept(std::string bytes, const std::string& name, FilmDocument* document,
                std::string* where) const override;
  const SpoolSettings* Spool() const override { return &spool_; }
  void SpoolForm(const FilmDocument& document, SpoolHeader* header,
                 std::string* body) const override;
  bool ReadSpooled(const SpoolHeader& header, std::string* body, const std::string& name,
                   FilmDocument* document) const override;
  std::string AgainLabel(const std::string& queue) const override;
  const char* KeptExtension() const override { return ".film"; }
  std::string Describe(const std::string& queue_state) const override;
  std::optional<EchoedPeer> Peer() const override;
  bool AskPeerState(uint32_t timeout_seconds, std::string* status,
                    std::string* info) const override;

  // Where films go, for the lines and findings that name it.
  const FilmPrinterDestination& Destination() const { return printer_; }
  // The printer's own Printer Status and Printer Status Info, asked as each
  // film asks them, each response within `timeout_seconds`; false (with
  // "FAILURE" and "PRINTER DOWN") when it does not answer. Thread-safe.
  bool QueryStatus(uint32_t timeout_seconds, std::string* status, std::string* info) const;

 private:
  // The outcome of a film that never reached the printer.
  std::string NotPrinted(const std::string& why) const;

  FilmPrinterDestination printer_;
  SpoolSettings spool_;
  bool original_layout_ = false;
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_FILMPRINTEROUTPUT_H_
