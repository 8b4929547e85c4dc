// The one table from a printer field to its output: every output kind of the
// service is made here, with the destinations and spool settings of one
// configuration. An association's films, the spool's retrier and the web
// console's reprints all take their outputs from a ServiceOutputs.
//
// Immutable once made; thread-safe.
#ifndef LUMAXO_OUTPUT_OUTPUTS_H_
#define LUMAXO_OUTPUT_OUTPUTS_H_

#include <memory>
#include <string>
#include <vector>

#include "config/PrintConfiguration.h"
#include "imaging/Output.h"
#include "output/FilmDelivery.h"
#include "output/FilmPrinterOutput.h"
#include "output/PacsOutput.h"
#include "output/SendToFilmPrinter.h"
#include "output/SendToPACS.h"

namespace lumaxo {

// Where films go beyond their film folder, as one configuration says.
struct OutputRoutes {
  PacsDestination pacs;
  FilmPrinterDestination film_printer;
  // A film the output did not take is queued for later tries when on.
  SpoolSettings pacs_spool;
  SpoolSettings film_printer_spool;
  // A film printer gets the film box as the modality laid it out.
  bool film_printer_original_layout = false;

  // The [PACS] and [DICOMPRINT] settings; with TLS=1 the PACS's certificate
  // files are read here.
  static OutputRoutes From(const PrintConfiguration& config);
};

class ServiceOutputs : public OutputResolver {
 public:
  // The outputs of `routes`, keeping their spools under `service_folder`.
  ServiceOutputs(const OutputRoutes& routes, std::string service_folder);

  // ServiceOutputs of OutputRoutes::From(config).
  static std::shared_ptr<const ServiceOutputs> From(const PrintConfiguration& config,
                                                    std::string service_folder);

  std::shared_ptr<const Output> For(const std::string& printer) const override;
  // The same output, with what the spool and the console ask of it; never null.
  std::shared_ptr<const DeliveringOutput> Delivering(const std::string& printer) const;
  // The outputs that keep a spool, in a fixed order.
  std::vector<std::shared_ptr<const DeliveringOutput>> Spooling() const;
  // Every output but the CUPS queues, in the order the setup program offers
  // them.
  const std::vector<std::shared_ptr<const DeliveringOutput>>& Named() const { return named_; }
  // The folder their spools are under (ending with "/" when not empty).
  const std::string& ServiceFolder() const { return service_folder_; }

 private:
  std::string service_folder_;
  std::vector<std::shared_ptr<const DeliveringOutput>> named_;  // by OutputKind, but kPrinter
};

// The outputs made without destinations: for the questions whose answer
// depends on nothing configured (KeptExtension, PrintsOnQueue). Made once;
// thread-safe.
const ServiceOutputs& UnroutedOutputs();

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_OUTPUTS_H_
