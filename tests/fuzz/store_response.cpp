// Feeds arbitrary bytes, as a storage SCP would send them after accepting an
// association, to the C-STORE response reader of the PACS sender: P-DATA PDUs
// with response command sets, but also releases, aborts and garbage. The
// requestor's accepted context (ID 1, implicit VR little endian) is preset.

#include <cstddef>
#include <cstdint>

#include "dicom/Uid.h"
#include "net/CStore.h"
#include "net/PDU_Service.h"
#include "platform/Log.h"
#include "tests/fuzz/FuzzPeer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool configured = [] {
    lumaxo::CloseLog();
    lumaxo::SetLogLevel(2);
    return true;
  }();
  (void)configured;
  if (size > 128 * 1024) size = 128 * 1024;

  lumaxo::fuzzing::FuzzPeer peer(data, size);
  {
    lumaxo::PDU_Service pdu;
    lumaxo::PresentationContextAccept accepted;
    accepted.SetID(1);
    accepted.SetResult(lumaxo::PresentationContextAccept::kAcceptance);
    accepted.SetAbstractSyntax("1.2.840.10008.5.1.4.1.1.7");
    accepted.SetTransferSyntax(lumaxo::kImplicitVRLittleEndian);
    pdu.AcceptedContexts().push_back(accepted);
    pdu.PData().SetPresentationContextID(1);
    pdu.Link().GetSocket().AdoptDataSocket(peer.TakeOtherEnd());
    pdu.Link().GetSocket().SetTimeOut(1);
    pdu.SetDump(true);
    // As many responses as the bytes hold; the reader must end on each.
    for (int i = 0; i < 16 && lumaxo::CStore::ReadRSP(pdu) != -1; ++i) {
    }
  }
  return 0;
}
