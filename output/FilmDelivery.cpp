/*
 * Carries a film from its document to its destination. DeliverPage is the first try: it makes the
 * document, then calls Deliver with spooling on and the composed film's service folder. Deliver
 * keeps the history's copy first when asked, sends once, puts the film's own file at the front of
 * the outcome, and falls back to the output's spool only when the send failed and both the options
 * and the output's settings allow it.
 */
#include "output/FilmDelivery.h"

#include <new>

#include "output/FilmSpool.h"

namespace lumaxo {

FilmDelivery DeliveringOutput::DeliverPage(const FilmRequest& request,
                                           const ComposedFilm& film) const {
  FilmDocument document;
  FilmDelivery delivery;
  // When MakeDocument fails, only `where` is filled: nothing is sent or spooled, and `taken` keeps
  // its default.
  if (!MakeDocument(request, film, &document, &delivery.where)) return delivery;
  DeliveryOptions options;
  options.service_folder = film.service_folder;
  options.spool = true;
  options.keep_document = film.keep_document;
  return Deliver(*this, request, document, options);
}

std::string DeliveringOutput::KeptForm(const FilmRequest&, const FilmDocument&) const { return ""; }

bool DeliveringOutput::ReadKept(std::string, const std::string&, FilmDocument*,
                                std::string* where) const {
  where->clear();
  return false;
}

void DeliveringOutput::SpoolForm(const FilmDocument&, SpoolHeader*, std::string*) const {}

bool DeliveringOutput::ReadSpooled(const SpoolHeader&, std::string*, const std::string&,
                                   FilmDocument*) const {
  return false;
}

std::string DeliveringOutput::AgainLabel(const std::string&) const { return ""; }

std::string DeliveringOutput::Describe(const std::string&) const { return "file output"; }

bool DeliveringOutput::AskPeerState(uint32_t, std::string*, std::string*) const { return false; }

FilmDelivery Deliver(const DeliveringOutput& output, const FilmRequest& request,
                     FilmDocument& document, const DeliveryOptions& options) {
  FilmDelivery delivery;
  delivery.file = document.file;
  if (options.keep_document) {
    // The history's copy must not cost the film: without memory it is not kept.
    try {
      delivery.document = output.KeptForm(request, document);
    } catch (const std::bad_alloc&) {
      delivery.document.clear();
    }
  }
  delivery.taken = output.Send(request, document, options.keep_document, &delivery);
  // Example: file "a.jpg" with the answer "job 5" gives "file a.jpg, job 5"; an empty answer gives
  // "file a.jpg".
  if (!document.file.empty()) {
    delivery.where =
        "file " + document.file + (delivery.where.empty() ? "" : ", " + delivery.where);
  }
  const SpoolSettings* spool = output.Spool();
  // QueueFilm's result becomes `taken`, and it is given `where` and `spooled` to fill. An output
  // whose Spool is null is never queued.
  if (!delivery.taken && options.spool && spool != nullptr && spool->Spool) {
    SpoolHeader header;
    std::string body;
    output.SpoolForm(document, &header, &body);
    delivery.taken = QueueFilm(options.service_folder, output.Name(), *spool, request,
                               std::move(header), body, &delivery.where, &delivery.spooled);
  }
  return delivery;
}

}  // namespace lumaxo
