// A CUPS queue: the film is composed for the queue's own page and printed as
// one job (imaging/FilmPrinter.h); a reprint submits the PDF the queue was
// given again.
#ifndef LUMAXO_OUTPUT_CUPSQUEUEOUTPUT_H_
#define LUMAXO_OUTPUT_CUPSQUEUEOUTPUT_H_

#include <string>

#include "output/FilmDelivery.h"

namespace lumaxo {

class CupsQueueOutput : public DeliveringOutput {
 public:
  explicit CupsQueueOutput(std::string queue) : queue_(std::move(queue)) {}

  const std::string& Name() const override { return queue_; }
  bool TakePage(const FilmBox& box, int colour_mode, FilmPage* page,
                std::string* where) const override;
  bool FilePage() const override { return false; }
  size_t DeliveryBytes(const PageBytes& bytes) const override;
  std::string Queue() const override { return queue_; }
  void DescribeExport(FilmExport* film) const override;

  bool MakeDocument(const FilmRequest& request, const ComposedFilm& film, FilmDocument* document,
                    std::string* where) const override;
  bool Send(const FilmRequest& request, FilmDocument& document, bool keep_document,
            FilmDelivery* delivery) const override;
  bool ReadKept(std::string bytes, const std::string& name, FilmDocument* document,
                std::string* where) const override;
  std::string AgainLabel(const std::string& queue) const override;
  bool PrintsOnQueue() const override { return true; }
  std::string Describe(const std::string& queue_state) const override;

 private:
  std::string queue_;
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_CUPSQUEUEOUTPUT_H_
