// The audit messages this system sends, in the DICOM audit vocabulary: which
// event ID, type, roles, media and participant object a service start or
// stop, a refused peer and an exported film are. Each is handed to the audit
// transport (platform/AuditTrail.h) and does nothing while no collector is
// set; none blocks or fails its caller. Thread-safe.
#ifndef LUMAXO_DICOM_AUDITEVENTS_H_
#define LUMAXO_DICOM_AUDITEVENTS_H_

#include <string>

namespace lumaxo {

// Application Activity: the service started (`started`) or stops.
void AuditApplicationActivity(bool started);

// Security Alert, Node Authentication failed: a peer refused (by the access
// lists, or a failed TLS handshake), with why.
void AuditNodeRefused(const std::string& peer_address, const std::string& calling_ae,
                      const std::string& called_ae, const std::string& reason);

// Data Export: a film of `calling_ae` at `peer_address` (through the service's
// `called_ae`) went to `destination` (a CUPS queue: `media` film; a file:
// `media` URI; the PACS: its AE title at `destination_address`), with
// `outcome` and `where` (what the film's log line says). `film_box_uid` is the
// film's participant object.
struct FilmExport {
  std::string calling_ae, peer_address, called_ae;
  std::string destination, destination_address;
  enum class Media { kFilm, kFile, kNetwork } media = Media::kFilm;
  std::string film_box_uid;
  bool success = true;
  std::string where;
};
void AuditFilmExport(const FilmExport& film);

}  // namespace lumaxo

#endif  // LUMAXO_DICOM_AUDITEVENTS_H_
