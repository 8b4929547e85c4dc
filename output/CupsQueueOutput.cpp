/*
 * Sends films to one CUPS queue. A first try composes onto the queue's own page (TakePage), and
 * MakeDocument only points the document at that composed film, so Send has the queue's device
 * print it. A film read back from the history carries its PDF instead (ReadKept), and Send submits
 * that PDF as a new job with the request's copies. Either way the outcome line names the queue and
 * gives either the job number or why the queue refused it.
 */
#include "output/CupsQueueOutput.h"

#include "platform/PrinterDevice.h"

namespace lumaxo {

bool CupsQueueOutput::TakePage(const FilmBox& box, int colour_mode, FilmPage* page,
                               std::string* where) const {
  if (OpenQueuePage(box, queue_, colour_mode, page)) return true;
  *where = "CUPS queue \"" + queue_ + "\" could not be opened";
  return false;
}

// The PDF document made of the raster, and its copy.
size_t CupsQueueOutput::DeliveryBytes(const PageBytes& bytes) const { return 2 * bytes.raster; }

void CupsQueueOutput::DescribeExport(FilmExport* film) const {
  film->media = FilmExport::Media::kFilm;
}

bool CupsQueueOutput::MakeDocument(const FilmRequest&, const ComposedFilm& film,
                                   FilmDocument* document, std::string*) const {
  // The queue's device draws the page itself, with its header and footer.
  document->composed = &film;
  return true;
}

bool CupsQueueOutput::Send(const FilmRequest& request, FilmDocument& document, bool keep_document,
                           FilmDelivery* delivery) const {
  int job = 0;
  std::string refused = "refused the job";
  // A composed film goes straight to its device, where 0 means printed. The job number then comes
  // from LastJobId, and with `keep_document` the device's last document moves into the delivery
  // for the history.
  if (const ComposedFilm* film = document.composed) {
    if (film->device->PrintPage(*film->page, film->title, *film->configuration,
                                film->service_folder) == 0) {
      job = film->device->LastJobId();
      if (keep_document) delivery->document = film->device->Device().TakeLastDocument();
    }
  } else {
    std::string error;
    if (!document.pdf.empty()) {
      // Only a non-empty PDF is submitted. An empty one leaves job 0 and an empty error, so the
      // outcome reads `refused the job ()`.
      job = SubmitPdfJob(queue_, document.title, document.pdf, request.copies, &error);
    }
    refused += " (" + error + ")";
  }
  // Any job number of 0 or below counts as refused and is stored as 0, e.g. job 0 on queue q gives
  // `CUPS queue "q" refused the job` and returns false.
  delivery->cups_job_id = job > 0 ? job : 0;
  delivery->where =
      "CUPS queue \"" + queue_ + "\" " + (job > 0 ? "job " + std::to_string(job) : refused);
  return job > 0;
}

bool CupsQueueOutput::ReadKept(std::string bytes, const std::string&, FilmDocument* document,
                               std::string*) const {
  document->pdf = std::move(bytes);
  return true;
}

std::string CupsQueueOutput::AgainLabel(const std::string& queue) const {
  // A history row without a queue name gets no button.
  return queue.empty() ? "" : "Print again on " + queue;
}

std::string CupsQueueOutput::Describe(const std::string& queue_state) const {
  return "CUPS queue: " + queue_state;
}

}  // namespace lumaxo
