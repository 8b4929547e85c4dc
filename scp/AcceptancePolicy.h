// Which presentation contexts the print SCP accepts, and the A-ASSOCIATE-AC that
// says so. Fixed policy: the print management, printer, verification, two SR
// and the image storage abstract syntaxes (and Presentation LUT, Print Job and
// Basic Annotation Box when enabled),
// implicit VR little endian only, maximum PDU 16384. AE titles are not looked
// at here: who may print (the ACCESS section) is decided before, by the
// association thread with config/AccessList.h.
// Pure functions of their arguments apart from the log and the connection.
#ifndef LUMAXO_SCP_ACCEPTANCEPOLICY_H_
#define LUMAXO_SCP_ACCEPTANCEPOLICY_H_

#include <string>
#include <vector>

namespace lumaxo {

class AAssociateAC;
class AAssociateRQ;
class PDU_Service;
class PresentationContextAccept;

// True when `abstract_syntax` (compared exactly) is one the print SCP accepts;
// Presentation LUT only when `presentation_lut` is set, Print Job only when
// `print_job` is, Basic Annotation Box only when `annotation` is.
bool IsAcceptedAbstractSyntax(const std::string& abstract_syntax, bool presentation_lut,
                              bool print_job = false, bool annotation = false);

// Builds the answer to `rq` into `ac` (titles and application context copied,
// one item per proposed context in order: result 0 with implicit VR little
// endian, or result 4 with no transfer syntax) and appends the accepted items to
// `accepted`. User information: maximum length 16384 and this implementation's
// class UID and version name when a context was accepted, the request's own
// otherwise. Logs the lines of the policy. Returns whether any was accepted.
bool BuildAssociateAC(const AAssociateRQ& rq, bool presentation_lut, AAssociateAC& ac,
                      std::vector<PresentationContextAccept>& accepted, bool print_job = false,
                      bool annotation = false);

// Decides on the request held by `pdu`, fills its accept and accepted list and
// writes the A-ASSOCIATE-AC (also when nothing was accepted). Returns true when
// at least one context was accepted and the AC was sent.
bool Accept(PDU_Service& pdu, bool presentation_lut, bool print_job = false,
            bool annotation = false);

}  // namespace lumaxo

#endif  // LUMAXO_SCP_ACCEPTANCEPOLICY_H_
