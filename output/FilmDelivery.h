// The one road of a film to its output: the first try (FilmBox::Print through
// the output's DeliverPage), a later try from the spool (FilmSpoolRetrier) and
// a reprint from the web console all end in Deliver with the film's request
// (imaging/FilmRequest.h) and its document. The output says how the document
// is made, sent, kept for the spool and for the history, and read back.
//
// Outputs are immutable and thread-safe; Deliver is thread-safe.
#ifndef LUMAXO_OUTPUT_FILMDELIVERY_H_
#define LUMAXO_OUTPUT_FILMDELIVERY_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/PrintConfiguration.h"
#include "imaging/FilmRequest.h"
#include "imaging/Output.h"
#include "output/SendToFilmPrinter.h"

namespace lumaxo {

// A spool file's header: "key=value" lines (output/FilmSpool.h).
using SpoolHeader = std::map<std::string, std::string>;

// A film as its output sends it: made from the composed page for a first try,
// or read back from its spool file or the history's kept copy.
struct FilmDocument {
  // The film's own file that making the document wrote; the outcome then
  // starts "file <path>". "" when none was written.
  std::string file;
  std::vector<uint8_t> jpeg;  // the PACS's JPEG
  ForwardedFilm film;         // a film printer's page rows with the modality's wishes
  std::string pdf;            // a CUPS queue's PDF read back
  // A CUPS queue's first try: the composed page drawn onto its opened queue.
  const ComposedFilm* composed = nullptr;
  std::string name;   // how lines name a film read back (its spool or kept file)
  std::string title;  // the CUPS job title of a film read back
};

// A peer the service sends films to, which the console checks with a C-ECHO.
struct EchoedPeer {
  std::string role;  // how the console names it: "PACS", "film printer"
  std::string aet;
  std::string host;
  std::string port;
  bool tls = false;  // the association is DICOM TLS
};

// An output that delivers films through Deliver. Every output of the service
// is one (output/Outputs.h); the defaults are those of an output that is
// neither sent again nor spooled.
class DeliveringOutput : public Output {
 public:
  // Makes the document (MakeDocument) and hands it to Deliver, spooling a film
  // not taken when this output's spool is on.
  FilmDelivery DeliverPage(const FilmRequest& request, const ComposedFilm& film) const final;

  // Turns the composed page into the document sent. False when it cannot
  // (logged), with `*where` saying why for the film's outcome line.
  virtual bool MakeDocument(const FilmRequest& request, const ComposedFilm& film,
                            FilmDocument* document, std::string* where) const = 0;

  // One try of sending `document`; true when the destination took it.
  // `delivery->where` gets what the destination answered ("" when there is
  // nothing to add to the film's file); a CUPS queue also sets the job and,
  // with `keep_document`, the document it was given. Failures are logged.
  virtual bool Send(const FilmRequest& request, FilmDocument& document, bool keep_document,
                    FilmDelivery* delivery) const = 0;

  // What the history keeps to print the film again; "" when this output keeps
  // nothing (or keeps it in Send). May throw std::bad_alloc.
  virtual std::string KeptForm(const FilmRequest& request, const FilmDocument& document) const;

  // Reads the history's kept copy `bytes` back into `*document`, named `name`
  // in lines. False when it is no film of this output, with `*where` saying so
  // for the reprint's outcome ("" when there is nothing to say).
  virtual bool ReadKept(std::string bytes, const std::string& name, FilmDocument* document,
                        std::string* where) const;

  // The settings of this output's spool; null when it keeps none.
  virtual const SpoolSettings* Spool() const { return nullptr; }
  // The header keys (beyond the request's) and the film bytes of a spool file.
  virtual void SpoolForm(const FilmDocument& document, SpoolHeader* header,
                         std::string* body) const;
  // The document of a spool file `name`; takes `*body`. False when it is none.
  virtual bool ReadSpooled(const SpoolHeader& header, std::string* body, const std::string& name,
                           FilmDocument* document) const;

  // The job page's button that prints a kept film again ("Send again to the
  // PACS <AET>"); "" when this output does not print a film again. `queue` is
  // the CUPS queue the history row names.
  virtual std::string AgainLabel(const std::string& queue) const;
  // How the outcome of a film kept as a file names it ("file ", "Stored Print
  // "), and what lies beside that file; "" when the film is no file.
  virtual std::string FilmFilePrefix() const { return ""; }
  virtual std::string FilmFileCompanions() const { return ""; }

  // How the history's kept copy's file name ends, so that it opens as what it
  // is: a CUPS queue's PDF, a PACS's JPEG (".jpg"), a film printer's ".film".
  virtual const char* KeptExtension() const { return ".pdf"; }
  // True when films are printed on a CUPS queue (so is a rule without a
  // printer): the queue's state and densities then apply.
  virtual bool PrintsOnQueue() const { return false; }
  // The web console's words for where films go, `queue_state` being the state
  // of the CUPS queue when PrintsOnQueue.
  virtual std::string Describe(const std::string& queue_state) const;
  // The peer films are sent to, for the console's C-ECHO checks; none when
  // films stay on this host.
  virtual std::optional<EchoedPeer> Peer() const { return std::nullopt; }
  // The state of the Peer, for N-GET Printer: its Printer Status and Printer
  // Status Info defined terms, asked within `timeout_seconds`; a peer that
  // does not answer is logged and gives a FAILURE. False when there is no peer
  // to ask. Thread-safe; may wait that long.
  virtual bool AskPeerState(uint32_t timeout_seconds, std::string* status, std::string* info) const;
};

struct DeliveryOptions {
  std::string service_folder;  // the spool is under it
  bool spool = false;          // a film not taken is queued when the output's spool is on
  bool keep_document = false;  // the result carries what printing the film again takes
};

// Sends `document` of `request` to `output`: the film's kept form when asked
// for, one try, and when it was not taken and `options.spool` says so, the
// film queued in the output's spool (then counted as taken). The result says
// where the film went, its own file and its spool file. Never throws
// std::bad_alloc for the history's copy (it is dropped instead).
FilmDelivery Deliver(const DeliveringOutput& output, const FilmRequest& request,
                     FilmDocument& document, const DeliveryOptions& options);

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_FILMDELIVERY_H_
