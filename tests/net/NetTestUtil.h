// Helpers for the network tests and the acceptor fuzz target: a log capture,
// raw PDU builders, socket pairs and a tiny acceptor that takes every proposed
// context in implicit VR little endian.
#ifndef LUMAXO_TESTS_NET_NETTESTUTIL_H_
#define LUMAXO_TESTS_NET_NETTESTUTIL_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/BufData.h"
#include "dicom/DcmObj.h"
#include "net/CEcho.h"
#include "net/CStore.h"
#include "net/PDU_Service.h"
#include "platform/Log.h"
#include "tests/support/TestSupport.h"

namespace lumaxo::testing_net {

using Bytes = std::vector<uint8_t>;

inline void Put16BE(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void Put32BE(Bytes& b, uint32_t v) {
  Put16BE(b, static_cast<uint16_t>(v >> 16));
  Put16BE(b, static_cast<uint16_t>(v));
}
inline uint32_t Get32BE(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}
inline uint16_t Get16BE(const Bytes& b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

// One P-DATA-TF PDU with the given PDVs (context ID, header, data).
struct Pdv {
  uint8_t id;
  uint8_t header;
  Bytes data;
};
inline Bytes PDataPdu(const std::vector<Pdv>& pdvs) {
  Bytes body;
  for (const Pdv& pdv : pdvs) {
    Put32BE(body, static_cast<uint32_t>(pdv.data.size() + 2));
    body.push_back(pdv.id);
    body.push_back(pdv.header);
    body.insert(body.end(), pdv.data.begin(), pdv.data.end());
  }
  Bytes pdu = {0x04, 0x00};
  Put32BE(pdu, static_cast<uint32_t>(body.size()));
  pdu.insert(pdu.end(), body.begin(), body.end());
  return pdu;
}

// The encoding of a set in its own transfer syntax.
inline Bytes Encode(const DcmObj& set) {
  BufData buf(set.bigEndian());
  buf.WriteObj(set);
  return buf.Bytes();
}

inline Bytes EchoRQ(uint16_t message_id) {
  DcmObj rq;
  const std::string uid = "1.2.840.10008.1.1";
  rq.AddTag(DcmTag(0x0000, 0x0000, "UL", uint32_t{18 + 8 + 30}));
  rq.AddTag(DcmTag(0x0000, 0x0002, "UI", uid));
  rq.AddTag(DcmTag(0x0000, 0x0100, "US", uint16_t{0x0030}));
  rq.AddTag(DcmTag(0x0000, 0x0110, "US", message_id));
  rq.AddTag(DcmTag(0x0000, 0x0800, "US", uint16_t{0x0101}));
  return Encode(rq);
}

// Two connected stream sockets; the destructor closes what is still owned.
struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
  ~SocketPair() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  // Gives up ownership of one end.
  int Take(int i) {
    const int f = fd[i];
    fd[i] = -1;
    return f;
  }
  bool Send(const Bytes& b) {
    size_t sent = 0;
    while (sent < b.size()) {
      ssize_t n = ::send(fd[0], b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads exactly n bytes from end 0 (empty on failure).
  Bytes Receive(size_t n) {
    Bytes b(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(fd[0], b.data() + got, n - got, 0);
      if (r <= 0) return {};
      got += static_cast<size_t>(r);
    }
    return b;
  }
  // Reads one whole PDU from end 0 (empty on failure).
  Bytes ReceivePdu() {
    Bytes head = Receive(6);
    if (head.empty()) return {};
    Bytes body = Receive(Get32BE(head, 2));
    head.insert(head.end(), body.begin(), body.end());
    return head;
  }
};

// A loopback port that nothing listens on right now.
inline std::string FreePort() { return std::to_string(test_support::FreeLoopbackPort()); }

// Decodes the data of a single-PDV P-DATA-TF PDU as implicit VR little endian.
inline bool DecodePdv(const Bytes& pdu, DcmObj& set) {
  if (pdu.size() < 12) return false;
  BufData buf(Bytes(pdu.begin() + 12, pdu.end()), false);
  return buf.ReadOjb(&set);
}

// A PDU_Service over one end of a socket pair, with context `id` accepted in
// implicit VR little endian and chosen for sending.
struct ServiceOnPair {
  SocketPair pair;
  PDU_Service pdu;
  explicit ServiceOnPair(uint8_t id = 1) {
    pdu.Link().GetSocket().AdoptDataSocket(pair.Take(1));
    pdu.Link().GetSocket().SetTimeOut(5);
    PresentationContextAccept item;
    item.SetID(id);
    item.SetResult(PresentationContextAccept::kAcceptance);
    item.SetTransferSyntax(kImplicitVRLittleEndian);
    pdu.AcceptedContexts().push_back(item);
    pdu.AssocAC().UserInfo().SetMaximumLength(PDU_Service::kMaximumLength);
    pdu.PData().SetPresentationContextID(id);
  }
};

// Captures the process log in a temporary file for one test.
using test_support::LogCapture;

// The smallest acceptance: every proposed context with implicit VR little endian
// among its transfer syntaxes is accepted with it, the rest refused; the accept
// announces 16384. Returns whether anything was accepted.
inline bool AcceptImplicit(PDU_Service& pdu) {
  AAssociateRQ& rq = pdu.AssocRQ();
  AAssociateAC& ac = pdu.AssocAC();
  ac.SetCalledApTitle(rq.CalledApTitle());
  ac.SetCallingApTitle(rq.CallingApTitle());
  ac.SetApplicationContext(rq.ApplicationContext());
  bool any = false;
  for (const PresentationContext& proposed : rq.PresentationContexts()) {
    PresentationContextAccept item;
    item.SetID(proposed.ID());
    item.SetResult(PresentationContextAccept::kTransferSyntaxesNotSupported);
    item.SetAbstractSyntax(proposed.AbstractSyntax());
    for (const UIDitem& ts : proposed.TransferSyntaxes()) {
      if (ts.Uid() == kImplicitVRLittleEndian) {
        item.SetResult(PresentationContextAccept::kAcceptance);
        item.SetTransferSyntax(kImplicitVRLittleEndian);
        pdu.AcceptedContexts().push_back(item);
        any = true;
        break;
      }
    }
    ac.AddPresentationContext(item);
  }
  ac.UserInfo().SetMaximumLength(PDU_Service::kMaximumLength);
  ac.UserInfo().SetImpClass("1.2.826.0.1.3680043.2.4471.999");
  ac.UserInfo().SetImpVersion("VelkoraSoft");
  ac.Write(pdu.Link());
  return any;
}

// Serves one association as a tiny Verification/Storage SCP: answers C-ECHO and
// C-STORE (status 0) until the association ends. Returns the number of
// messages answered.
inline int ServeAssociation(PDU_Service& pdu) {
  if (!pdu.AssocRQ().ReadDynamic(pdu.Link())) return -1;
  if (!AcceptImplicit(pdu)) return -1;
  int answered = 0;
  DcmObj command;
  DcmObj data;
  while (pdu.Read(command)) {
    const uint16_t field = command.GetUS(0x0000, 0x0100);
    bool ok = false;
    if (CEcho::ReadRQ(command)) {
      ok = CEcho::WriteRSP(pdu, command);
    } else if (field == 0x0001) {
      data.Clear();
      if (!CStore::ReadRQ(command, pdu, &data)) break;
      ok = CStore::WriteRSP(pdu, &command, 0);
    }
    if (!ok) break;
    ++answered;
    command.Clear();
  }
  return answered;
}

}  // namespace lumaxo::testing_net

#endif  // LUMAXO_TESTS_NET_NETTESTUTIL_H_
