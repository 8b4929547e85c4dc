/*
 * Builds the audit events for an application start or stop, a refused peer node and a film export,
 * and hands each to SendAudit. Each function fills one AuditEvent with a coded event ID, an action
 * letter and, where it applies, a type, an outcome and its text. It then appends participants: the
 * remote side first, then the local service, whose network address always comes from
 * AuditHostName. Participant objects are added where known. The functions share no state, so they
 * can be called in any order.
 */
#include "dicom/AuditEvents.h"

#include "dicom/PrintSopClasses.h"
#include "platform/AuditTrail.h"

namespace lumaxo {

void AuditApplicationActivity(bool started) {
  AuditEvent event;
  event.id = {"110100", "Application Activity"};
  // The flag picks the event type alone; the event ID, action and participant stay the same for a
  // start and a stop.
  event.type =
      started ? AuditCode{"110120", "Application Start"} : AuditCode{"110121", "Application Stop"};
  event.action = 'E';
  AuditParticipant application;
  application.user_id = "lumaxod";
  application.network_address = AuditHostName();
  application.role = {"110150", "Application"};
  event.participants.push_back(application);
  SendAudit(event);
}

void AuditNodeRefused(const std::string& peer_address, const std::string& calling_ae,
                      const std::string& called_ae, const std::string& reason) {
  AuditEvent event;
  event.id = {"110113", "Security Alert"};
  event.type = {"110126", "Node Authentication"};
  event.action = 'E';
  event.outcome = 4;
  event.outcome_text = reason;
  AuditParticipant peer;
  // A peer that sent no calling AE title is named by its address instead, so the requestor never
  // has an empty user ID.
  peer.user_id = calling_ae.empty() ? peer_address : calling_ae;
  peer.requestor = true;
  peer.network_address = peer_address;
  event.participants.push_back(peer);
  AuditParticipant service;
  // With no called AE title, the local side falls back to the same fixed user ID that
  // AuditApplicationActivity uses.
  service.user_id = called_ae.empty() ? "lumaxod" : called_ae;
  service.network_address = AuditHostName();
  service.role = {"110150", "Application"};
  event.participants.push_back(service);
  AuditObject node;
  node.id = peer_address;
  node.type_code = 2;
  node.type_role = 13;  // security resource
  node.id_type = {"110182", "Node ID"};
  event.objects.push_back(node);
  SendAudit(event);
}

void AuditFilmExport(const FilmExport& film) {
  AuditEvent event;
  event.id = {"110106", "Export"};
  event.action = 'R';
  // The outcome is 0 when the film succeeded and 8 otherwise; the outcome text carries film.where
  // in both cases.
  event.outcome = film.success ? 0 : 8;
  event.outcome_text = film.where;
  AuditParticipant requestor;
  requestor.user_id = film.calling_ae;
  requestor.requestor = true;
  requestor.network_address = film.peer_address;
  event.participants.push_back(requestor);
  AuditParticipant source;
  source.user_id = film.called_ae.empty() ? "lumaxod" : film.called_ae;
  source.network_address = AuditHostName();
  source.role = {"110153", "Source Role ID"};
  event.participants.push_back(source);
  AuditParticipant destination;
  destination.user_id = film.destination;
  destination.network_address = film.destination_address;
  // Film and file destinations get the media role plus a media code. A network destination gets
  // only the destination role and no media entry.
  switch (film.media) {
    case FilmExport::Media::kFilm:
      destination.role = {"110154", "Destination Media"};
      destination.media = {"110010", "Film"};
      break;
    case FilmExport::Media::kFile:
      destination.role = {"110154", "Destination Media"};
      destination.media = {"110037", "URI"};
      break;
    case FilmExport::Media::kNetwork:
      destination.role = {"110152", "Destination Role ID"};
      break;
  }
  event.participants.push_back(destination);
  // The film box is added as a participant object only when its UID is known; otherwise the event
  // lists participants only.
  if (!film.film_box_uid.empty()) {
    AuditObject film_box;
    film_box.id = film.film_box_uid;
    film_box.type_code = 2;
    film_box.type_role = 3;  // report
    film_box.id_type = {"110181", "SOP Class UID"};
    film_box.sop_class = kBasicFilmBoxSopClass;
    event.objects.push_back(film_box);
  }
  SendAudit(event);
}

}  // namespace lumaxo
