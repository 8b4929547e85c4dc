// "PACS": each film a JPEG file in the film folder, then sent to the PACS
// (output/SendToPACS.h); a film the PACS did not take is kept in the spool
// when the PACS spool is on, and the history keeps the JPEG to send again.
#ifndef LUMAXO_OUTPUT_PACSOUTPUT_H_
#define LUMAXO_OUTPUT_PACSOUTPUT_H_

#include <string>

#include "output/FilmDelivery.h"
#include "output/SendToPACS.h"

namespace lumaxo {

class PacsOutput : public DeliveringOutput {
 public:
  PacsOutput(PacsDestination pacs, SpoolSettings spool) : pacs_(std::move(pacs)), spool_(spool) {}

  // The PACS of `config`'s [PACS] section (its TLS files read here), without
  // a spool: for the checks that ask whether it answers.
  static PacsOutput From(const PrintConfiguration& config);

  const std::string& Name() const override;
  bool TakePage(const FilmBox& box, int colour_mode, FilmPage* page,
                std::string* where) const override;
  size_t DeliveryBytes(const PageBytes& bytes) const override;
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
  const char* KeptExtension() const override { return ".jpg"; }
  std::string Describe(const std::string& queue_state) const override;
  std::optional<EchoedPeer> Peer() const override;
  bool AskPeerState(uint32_t timeout_seconds, std::string* status,
                    std::string* info) const override;

  // Where films go, for the lines and findings that name it.
  const PacsDestination& Destination() const { return pacs_; }
  // A C-ECHO of the PACS from the calling AE title its films are sent with,
  // over DICOM TLS when its settings say so: true when it answered with
  // status 0, `*answer` (when not null) in words (net/EchoSCU.h). False at
  // once when its TLS context could not be made. Thread-safe.
  bool Echo(uint32_t timeout_seconds, std::string* answer) const;

 private:
  PacsDestination pacs_;
  SpoolSettings spool_;
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_PACSOUTPUT_H_
