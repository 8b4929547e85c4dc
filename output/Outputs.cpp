/*
 * Builds the service's outputs from one configuration. OutputRoutes::From gathers the destinations
 * and spool settings, and the ServiceOutputs constructor makes one output per kind in kFileOutputs
 * through Make. Delivering then looks a printer field up among those outputs by Name. A field that
 * matches none of them gets a new CUPS queue output on each call, so only the named outputs are
 * shared. UnroutedOutputs holds one instance built from default routes and an empty folder.
 */
#include "output/Outputs.h"

#include "config/OutputKind.h"
#include "output/CupsQueueOutput.h"
#include "output/DicomRecordOutput.h"
#include "output/FilmPrinterOutput.h"
#include "output/JpegOutput.h"
#include "output/PacsOutput.h"
#include "output/PdfOutput.h"

namespace lumaxo {
namespace {

// The registration of the output kinds: the compiler names a kind left out.
std::shared_ptr<const DeliveringOutput> Make(OutputKind kind, const std::string& printer,
                                             const OutputRoutes& routes) {
  switch (kind) {
    case OutputKind::kPrinter:
      // Only kPrinter uses `printer`; only kPacs and kDicomPrint read `routes`.
      return std::make_shared<CupsQueueOutput>(printer);
    case OutputKind::kJpeg:
      return std::make_shared<JpegOutput>();
    case OutputKind::kPdf:
      return std::make_shared<PdfOutput>();
    case OutputKind::kDicom:
      return std::make_shared<DicomRecordOutput>();
    case OutputKind::kPacs:
      return std::make_shared<PacsOutput>(routes.pacs, routes.pacs_spool);
    case OutputKind::kDicomPrint:
      return std::make_shared<FilmPrinterOutput>(routes.film_printer, routes.film_printer_spool,
                                                 routes.film_printer_original_layout);
  }
  // Reached only for a value outside the listed enumerators, which gets a CUPS queue output as
  // kPrinter would.
  return std::make_shared<CupsQueueOutput>(printer);
}

}  // namespace

OutputRoutes OutputRoutes::From(const PrintConfiguration& config) {
  OutputRoutes routes;
  routes.pacs = PacsDestination::From(config);
  routes.film_printer = FilmPrinterDestination::From(config);
  routes.pacs_spool = config.PacsSpool;
  routes.film_printer_spool = config.DicomPrintSpool;
  routes.film_printer_original_layout = config.DicomPrintOriginalLayout;
  return routes;
}

ServiceOutputs::ServiceOutputs(const OutputRoutes& routes, std::string service_folder)
    : service_folder_(std::move(service_folder)) {
  // Each kind is made with an empty printer name, and named_ keeps the order of kFileOutputs.
  // Spooling and Named both report that order.
  for (const OutputKind kind : kFileOutputs) named_.push_back(Make(kind, "", routes));
}

std::shared_ptr<const ServiceOutputs> ServiceOutputs::From(const PrintConfiguration& config,
                                                           std::string service_folder) {
  return std::make_shared<const ServiceOutputs>(OutputRoutes::From(config),
                                                std::move(service_folder));
}

std::shared_ptr<const Output> ServiceOutputs::For(const std::string& printer) const {
  return Delivering(printer);
}

std::shared_ptr<const DeliveringOutput> ServiceOutputs::Delivering(
    const std::string& printer) const {
  for (const auto& output : named_) {
    // Linear search: the first output whose Name equals the field is returned.
    if (output->Name() == printer) return output;
  }
  // Default routes suffice here because a CUPS queue reads none. The output is made anew on every
  // miss and never stored.
  return Make(OutputKind::kPrinter, printer, OutputRoutes());
}

std::vector<std::shared_ptr<const DeliveringOutput>> ServiceOutputs::Spooling() const {
  std::vector<std::shared_ptr<const DeliveringOutput>> spooling;
  for (const auto& output : named_) {
    if (output->Spool() != nullptr) spooling.push_back(output);
  }
  return spooling;
}

const ServiceOutputs& UnroutedOutputs() {
  // A function-local static, so it is built once on first call even with concurrent callers, as
  // the language guarantees.
  static const ServiceOutputs unrouted(OutputRoutes(), "");
  return unrouted;
}

}  // namespace lumaxo
