// One DICOM association seen from the upper layer, as acceptor or requestor.
//
// Owns the connection (through the link Buffer's Socket), one object of each PDU
// class and the accepted presentation contexts. Read returns the next complete
// command set or data set; Write sends one. Everything here belongs to one
// association thread; only the ID counter and the log are shared.
//
// As acceptor: hand the accepted connection to Link().GetSocket()
// (AdoptDataSocket), read the request with AssocRQ().ReadDynamic(Link()), fill
// AssocAC() and AcceptedContexts(), and AssocAC().Write(Link()).
// As requestor: fill AssocRQ() (see OpenAssociation) and Connect.
#ifndef LUMAXO_NET_PDU_SERVICE_H_
#define LUMAXO_NET_PDU_SERVICE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "dicom/DcmObj.h"
#include "net/AAbortRQ.h"
#include "net/AAssociateAC.h"
#include "net/AAssociateRJ.h"
#include "net/AAssociateRQ.h"
#include "net/AReleaseRP.h"
#include "net/AReleaseRQ.h"
#include "net/Buffer.h"
#include "net/PDataTF.h"
#include "net/PresentationContextAccept.h"

namespace lumaxo {

class PDU_Service {
 public:
  // Largest P-DATA-TF PDU (length field) this service sends or announces.
  static constexpr uint32_t kMaximumLength = 16384;
  // The smallest PDU sent, whatever maximum the peer announced.
  static constexpr uint32_t kMinimumLength = 1024;

  // Link buffer big-endian both ways, dump flag off, P-DATA context ID 0.
  PDU_Service();
  // Closes the connection if open, without a release.
  ~PDU_Service() = default;
  PDU_Service(const PDU_Service&) = delete;
  PDU_Service& operator=(const PDU_Service&) = delete;

  Buffer& Link() { return link_; }
  AAssociateRQ& AssocRQ() { return assoc_rq_; }
  AAssociateAC& AssocAC() { return assoc_ac_; }
  AAssociateRJ& AssocRJ() { return assoc_rj_; }
  PDataTF& PData() { return pdata_; }
  // Accepted presentation contexts (result 0), in the accept's order.
  std::vector<PresentationContextAccept>& AcceptedContexts() { return accepted_; }

  // When set, every command and data set sent or received is dumped to the log.
  void SetDump(bool dump) { dump_ = dump; }
  bool Dump() const { return dump_; }

  bool IsConnected() { return link_.GetSocket().IsConnected(); }

  // Opens an association as requestor with the request as filled by the caller
  // (maximum length, implementation class and version are set here). Returns
  // true once an accept with a usable presentation context was read; false
  // (logged) on a connection failure, reject, or unusable accept, with the
  // connection closed. An empty `host` opens it on the connection that
  // Link().GetSocket() adopted already.
  bool Connect(const std::string& host, const std::string& port);
  // Takes the accepted items of a received accept and chooses the P-DATA
  // presentation context. False ("ERROR, Transfer Syntax is Empty") when none
  // carries a transfer syntax this service can use.
  bool InterogateAAssociateAC();

  // Returns true with the next complete command set or data set decoded into
  // `set`. False when none can be had: connection closed or timed out, release
  // (answered with A-RELEASE-RP, connection left open for the caller), abort,
  // protocol error or undecodable message (both answered with A-ABORT and the
  // connection closed).
  bool Read(DcmObj& set);
  // Why the last Read found no message because the connection ended: kNone
  // when it did not (a message, release, protocol or decoding error);
  // kPeerClosed also for an A-ABORT from the peer (logged here, see PeerAborted).
  // kPeerClosed and kTimedOut while waiting for the next PDU are not logged
  // here; the caller reports them. A failure inside a PDU whose peer closed or
  // reset the connection is not logged either.
  Socket::ReadEnd ConnectionEnd() const { return connection_end_; }
  // The last Read failed because the connection is gone (closed, reset, timed
  // out or failed), not because of what the peer sent.
  bool ConnectionLost() const { return connection_end_ != Socket::ReadEnd::kNone; }
  // Why the last Read dropped the message part it received instead of decoding
  // it (logged): too large an image (SetImageLimit), the memory budget (also
  // a message read whole whose elements the budget could not hold), or a data
  // set of more than kMaxElementsPerDataSet elements (a command set of that
  // many is answered with A-ABORT). The connection stays usable; Read returned
  // false.
  PDataTF::Refusal Refusal() const { return refusal_; }
  // Data sets whose image (Rows x Columns before the Pixel Data) has more than
  // `max_pixels` pixels, or whose Pixel Data is longer than 4 bytes per such
  // pixel, are dropped as they arrive instead of being buffered. 0: no limit.
  void SetImageLimit(uint64_t max_pixels);
  // The connection ended inside a PDU, not while waiting for the next one.
  bool LostInsidePdu() const { return lost_inside_pdu_; }
  // The last Read ended on the peer's A-ABORT (already logged).
  bool PeerAborted() const { return aborted_by_peer_; }
  // Waits up to `milliseconds` for something to read: true at once when bytes
  // or a message part are already buffered, or when the socket is readable or
  // closed by the peer (Read then tells which); false on time-out or when not
  // connected. Reads nothing.
  bool WaitForMessage(int milliseconds);
  // Sends `set` as one message part: mode 1 command set, 0 data set, on the
  // presentation context of the last part received (or the one chosen by
  // InterogateAAssociateAC). Returns 1 on success, 0 on failure (logged).
  int Write(DcmObj& set, int mode);

  // Decodes (and empties) the reassembled bytes of `message` into `set` in the
  // transfer syntax accepted for `presentation_context_id`. A command set is
  // always little-endian; `command` says which one it is. The elements are
  // counted against the memory budget in set.Share(). False (logged) when the
  // context is unknown, the bytes do not decode, or the budget cannot hold the
  // elements (`set` then emptied).
  bool ParseRawVRIntoDCM(Buffer& message, DcmObj& set, uint8_t presentation_context_id,
                         bool command = false);
  // Encodes `set` in its own transfer syntax into the P-DATA message buffer.
  void ParseDCMIntoRawVR(DcmObj& set);
  // The transfer syntax of the first accepted context with `id`; false when none.
  bool GetTransferSyntaxUID(uint8_t id, std::string& uid) const;

  // Sends an A-RELEASE-RQ, waits (at most the read time-out) for the reply and
  // closes the connection. Always true.
  bool CloseAssociation();
  // Sends an A-ABORT and closes the connection.
  void Abort();

 private:
  void DumpSet(const DcmObj& set, const char* arrow);

  Buffer link_;
  AAssociateRQ assoc_rq_;
  AAssociateAC assoc_ac_;
  AAssociateRJ assoc_rj_;
  AReleaseRQ release_rq_;
  AReleaseRP release_rp_;
  AAbortRQ abort_rq_;
  PDataTF pdata_;
  std::vector<PresentationContextAccept> accepted_;
  bool dump_ = false;
  bool requestor_ = false;
  bool decoded_over_budget_ = false;  // the last ParseRawVRIntoDCM stopped at the budget
  Socket::ReadEnd connection_end_ = Socket::ReadEnd::kNone;
  bool lost_inside_pdu_ = false;
  bool aborted_by_peer_ = false;
  PDataTF::Refusal refusal_ = PDataTF::Refusal::kNone;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_PDU_SERVICE_H_
