// The general settings of "lumaxo.ini": sections "LUMAXO", "PACS" and
// "DICOMPRINT".
//
// Field names are the names of the keys they are read from (upper camel case,
// public, no trailing underscore); the PACS section's fields carry a "Pacs"
// prefix, the DICOMPRINT section's a "DicomPrint" prefix. The record is filled once
// (ReadConfiguration) and then only read, so a const instance may be shared by any number of
// threads.
#ifndef LUMAXO_CONFIG_PRINTCONFIGURATION_H_
#define LUMAXO_CONFIG_PRINTCONFIGURATION_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/AccessList.h"
#include "config/MeasuredCurves.h"

namespace lumaxo {

// The durable queue of an output that can be down (keys of its own section,
// set by hand): off by default.
struct SpoolSettings {
  bool Spool = false;       // key Spool: a film whose send fails is kept and sent again
  int32_t RetryHours = 24;  // key RetryHours: how long a kept film is tried; below 1: 24
  // key RetrySeconds: the first wait before a new try, doubled after each
  // failed try up to 60 times it (30 s to 30 min); below 1: 30.
  int32_t RetrySeconds = 30;
  int32_t SpoolMaxMB = 1024;  // key SpoolMaxMB: what the kept films may take; below 1: 1024
};

struct PrintConfiguration {
  // Section "LUMAXO".
  std::string Port = "104";  // decimal port or TCP service name
  // The addresses listened on (IPv4 and IPv6, separated by commas or spaces;
  // see ParseBindAddresses); empty: every IPv4 address.
  std::string BindAddress;
  std::string Header = "DICOM Print Server";
  std::string Footer = "Not for Diagnostic Use";
  int32_t AETIndex = 0;   // default rule position; negative: no default rule
  int32_t LogLevel = 0;   // 0 errors, 1 progress, 2 PDU fields, 3+ byte dumps
  int32_t HeaderPos = 1;  // 0 left, 1 centre, 2 right
  int32_t FooterPos = 1;  // as HeaderPos
  bool Calibration = false;
  bool PresentationLUT = false;
  bool ScaleBar = false;
  bool EnableHeaders = false;
  std::string ImageDir;  // ends with "/"; ReadConfiguration fills the default
  // N-GET Printer answers the state of the rule's CUPS queue (or PACS, or film
  // printer: scp/PrinterStatus.h) instead of a fixed NORMAL, and Printer
  // N-EVENT-REPORTs follow its changes.
  bool PrinterStatusFromQueue = false;
  // The Print Job SOP class is accepted when proposed: each printed film gets a
  // Print Job instance, N-GET and N-EVENT-REPORTs follow its CUPS job.
  bool PrintJobReports = false;
  // Print requests are answered as modalities expect: the film session's
  // attributes in its N-CREATE response, the print management warning and
  // failure statuses (0xB600, 0xB603, 0xB605, 0xC600, 0x0105, 0x0107), and
  // generated film session, film box and image box UIDs under the UID root.
  bool StandardPrintResponses = false;
  // The Basic Annotation Box SOP class is accepted: film boxes with a served
  // Annotation Display Format ID get annotation boxes whose text is printed
  // in bands at the top and bottom of the film.
  bool AnnotationBoxes = false;
  // Associations served at once; 0 or less derives it from the descriptor
  // limit. A request beyond it is rejected (transient) so that the SCU retries
  // later; connections beyond it plus a few spare threads are closed unread.
  int32_t MaxAssociations = 0;
  // Megabytes that received messages and image pixels of all associations may
  // hold together; 0 or less is a quarter of the physical memory.
  int32_t MemoryBudgetMB = 0;
  // Associations from one peer address served at once (0 or less: the default,
  // 16); a request beyond it is rejected (transient), and connections from an
  // address with twice as many open are closed unread, so that one host cannot
  // take every association.
  int32_t MaxAssociationsPerAddress = 0;
  // Film boxes one film session may hold, and film boxes one association may
  // create in all; an N-CREATE beyond either is refused (0x0213). 0 or less:
  // the default.
  int32_t MaxFilmBoxes = 64;
  int32_t MaxFilmBoxesPerAssociation = 1024;
  // The most copies of a film: a film session asking for more gets this many
  // and its N-CREATE the warning 0x0116 (attribute value out of range). 0 or
  // less: no cap.
  int32_t MaxCopies = 0;
  // Films one calling AE title may print in any hour, over all its
  // associations; a print beyond it is refused (0x0213). 0 or less: no cap.
  int32_t MaxFilmsPerHour = 0;
  // Megabytes the log of one day may grow to, and megabytes that must stay free
  // on the log's file system; beyond either, lines are dropped and counted
  // until a new day or free space. 0: no bound; negative: the default.
  int32_t MaxLogMBPerDay = 256;
  int32_t LogMinFreeMB = 100;
  // Seconds after which a CUPS job not finished yet (a device that does not
  // answer, a queue stopped) is logged as an ERROR with the queue's reasons;
  // below 1 gives the default.
  int32_t PrintJobTimeout = kDefaultPrintJobTimeout;
  static constexpr int32_t kDefaultPrintJobTimeout = 120;
  // Days the job history (logs/history.db) keeps its rows and thumbnails; 0
  // keeps no history at all. Below 0 gives the default.
  int32_t HistoryDays = 90;
  // Days the PDF a CUPS queue was given is kept for a reprint (0: not kept).
  int32_t KeepPrintedFilmsDays = 7;
  // The web console (read at the start): its TCP port (0, the default: no
  // console), the address it binds (loopback by default) and the file that
  // holds the token a non-loopback console requires.
  int32_t WebPort = 0;
  std::string WebBind = "127.0.0.1";
  std::string WebToken;
  // Host names (comma-separated, "name" or "name:port") browsers may reach
  // the console by besides loopback and WebBind: a proxy's name, the
  // machine's. Any other Host is refused, so a rebound DNS name gets nothing.
  std::string WebHostNames;
  // False makes the console read-only: no "Print again" button, its POST refused.
  bool WebReprint = true;
  // DICOM TLS on a port of its own, beside the plain Port: off when TlsPort is
  // empty or "0" (decimal port or TCP service name otherwise, 2762 being the
  // registered one). PEM files; a relative path is taken from the folder of
  // the settings file. TlsPeerAuthentication: REQUIRE (default), VERIFY or
  // IGNORE, as net/TlsContext.h describes.
  std::string TlsPort;
  std::string TlsCertificate;
  std::string TlsPrivateKey;
  std::string TlsCACertificates;
  std::string TlsPeerAuthentication = "REQUIRE";
  bool TlsEnabled() const { return !TlsPort.empty() && TlsPort != "0"; }
  // Section "ACCESS": who may print through which called AE title
  // (config/AccessList.h). While it has a key, an association to a called AE
  // title that no rule serves is refused as well. WriteConfiguration leaves the
  // section as it is; the setup program writes it with AccessList::WriteSection.
  AccessList Access;
  // Section "CURVES": the densities printers were measured to give, per rule
  // (read only; the setup program keeps the section as it is).
  MeasuredCurves Curves;
  // Section "AUDIT": the syslog collector (UDP) of the audit messages; an
  // empty AuditHost (key Host) sends none.
  std::string AuditHost;          // key Host
  std::string AuditPort = "514";  // key Port
  // Section "PACS".
  std::string PacsAET = "VELKORAPACS";  // key AET
  std::string PacsIP = "localhost";     // key IP
  std::string PacsPort = "11112";       // key PORT
  int32_t PacsFormat = 0;               // key Format: 0 PDF, 1 JPEG
  SpoolSettings PacsSpool;              // keys Spool, RetryHours, RetrySeconds, SpoolMaxMB
  // Section "DICOMPRINT": the DICOM film printer that "DICOMPRINT" rules send
  // their films on to (set by hand).
  std::string DicomPrintAET = "FILMPRINTER";  // key AET
  std::string DicomPrintIP = "localhost";     // key IP
  std::string DicomPrintPort = "104";         // key PORT
  SpoolSettings DicomPrintSpool;              // keys Spool, RetryHours, RetrySeconds, SpoolMaxMB
  // key OriginalLayout: the film printer gets the modality's film box layout
  // and image boxes as sent instead of the composed page.
  bool DicomPrintOriginalLayout = false;
  // Section "OUTPUTS" (set by hand): for a rule's AE title (the key, upper
  // case), the outputs each of its films goes to besides the rule's own
  // printer, in the order listed (printer field values: a CUPS queue, "PDF",
  // "JPEG", "PACS", "DICOMPRINT"), comma-separated, blanks around them dropped.
  std::map<std::string, std::vector<std::string>> Outputs;
  // Keys TLS, TlsCertificate, TlsPrivateKey, TlsCACertificates,
  // TlsPeerAuthentication: associations to the PACS (films and C-ECHOs) use
  // TLS. The PACS's certificate is checked against PacsTlsCACertificates
  // unless PacsTlsPeerAuthentication is IGNORE; the certificate and key are
  // shown to a PACS that asks for one. An empty file key takes the section
  // LUMAXO's.
  bool PacsTLS = false;
  std::string PacsTlsCertificate;
  std::string PacsTlsPrivateKey;
  std::string PacsTlsCACertificates;
  std::string PacsTlsPeerAuthentication = "REQUIRE";
};

// The outputs a film of the rule with `rule_ae_title` and printer field
// `printer` goes to: `printer` first, then the further ones `config` lists
// for it, each once ("DICOM" is never a further output). Thread-safe.
std::vector<std::string> OutputsOfRule(const PrintConfiguration& config,
                                       const std::string& rule_ae_title,
                                       const std::string& printer);

// The calling AE title of every association to the PACS: films sent, the
// C-ECHO of the printer status and of --check. Fixed, not a setting.
inline constexpr char kPacsCallingAE[] = "TARNWICK";

// Fills every field of `config` from the file at `path`. A missing or unreadable
// file, a missing key or a malformed number gives the field's default. An empty
// ImageDir becomes the running executable's folder + "imagebox/"; a "/" is
// appended to an ImageDir without one. Never fails.
void ReadConfiguration(PrintConfiguration& config, const std::string& path);

// Writes the settings the setup program edits into the file at `path`
// (created when missing), in the order Port, AETIndex, LogLevel, Calibration,
// PresentationLUT, ScaleBar, EnableHeaders, Header, Footer, HeaderPos,
// FooterPos, ImageDir ("LUMAXO"), AET, IP, PORT, Format ("PACS"), keeping every
// other line of the file. So what is set by hand stays as it is: BindAddress,
// the TLS ones, AuditHost, AuditPort, PrinterStatusFromQueue, PrintJobReports,
// MaxAssociations, MaxAssociationsPerAddress, MemoryBudgetMB,
// StandardPrintResponses, AnnotationBoxes, the film box, copy, film rate and
// log bounds, PrintJobTimeout, the spool keys, section DICOMPRINT, HistoryDays,
// KeepPrintedFilmsDays and the web console's keys; so do sections CURVES and
// ACCESS (which the setup program writes with AccessList::WriteSection).
// Returns false when the file cannot be written.
bool WriteConfiguration(const PrintConfiguration& config, const std::string& path);

}  // namespace lumaxo

#endif  // LUMAXO_CONFIG_PRINTCONFIGURATION_H_
