/*
 * Defines the association's constructor and its small queries. The four settings tests read the
 * configuration the association was handed and answer false when it has none. EndNow closes
 * through the PDU service and marks the end as the handler's, while TooManyElements and
 * RecordsFilms read the PDU's last refusal and the film session's output kind.
 */
#include "scp/Association.h"

#include "config/OutputKind.h"
#include "platform/PrintJobWatcher.h"
#include "scp/PrinterStatus.h"

namespace lumaxo {

Association::Association(int socket_number, std::string peer_address, AssociationSettings settings)
    : socket_number(socket_number),
      peer_address(std::move(peer_address)),
      settings(std::move(settings)),
      // Events are followed only with the configuration that asks for them.
      events(&PrintJobWatcher::ProgressOf,
             [config = this->settings.state.Configuration](const std::string& printer) {
               // Reads the member `settings`, not the moved-from parameter; the member is set
               // before `events` because it is declared first, so the captured configuration is
               // already in place here.
               return CurrentPrinterStatus(printer, *config);
             }) {}

void Association::EndNow() {
  pdu.CloseAssociation();
  closed_by_handler = true;
}

bool Association::TooManyElements() const {
  return pdu.Refusal() == PDataTF::Refusal::kTooManyElements;
}

bool Association::StandardResponses() const {
  return settings.state.Configuration && settings.state.Configuration->StandardPrintResponses;
}

bool Association::PresentationLutsOn() const {
  return settings.state.Configuration && settings.state.Configuration->PresentationLUT;
}

bool Association::AnnotationsOn() const {
  return settings.state.Configuration && settings.state.Configuration->AnnotationBoxes;
}

bool Association::PrinterStatusFromQueue() const {
  return settings.state.Configuration && settings.state.Configuration->PrinterStatusFromQueue;
}

bool Association::RecordsFilms() const { return film_session.Output() == OutputKind::kDicom; }

}  // namespace lumaxo
