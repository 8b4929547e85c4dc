// Feeds arbitrary bytes, as a peer would send them, to the acceptor side of an
// association: the A-ASSOCIATE-RQ reader, then PDU_Service::Read and the DIMSE
// readers and writers for whatever follows. The bytes arrive through a socket
// pair whose sending end is closed after them, so every input ends like a peer
// that hangs up.

#include <cstddef>
#include <cstdint>

#include "net/PDU_Service.h"
#include "platform/Log.h"
#include "tests/fuzz/FuzzPeer.h"
#include "tests/net/NetTestUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Level 2 runs the field and data set dumps as well; with no log file the
  // lines are formatted and dropped.
  static const bool configured = [] {
    lumaxo::CloseLog();
    lumaxo::SetLogLevel(2);
    return true;
  }();
  (void)configured;
  // The socket pair buffers this much without a reader.
  if (size > 128 * 1024) size = 128 * 1024;

  lumaxo::fuzzing::FuzzPeer peer(data, size);
  {
    lumaxo::PDU_Service pdu;
    pdu.Link().GetSocket().AdoptDataSocket(peer.TakeOtherEnd());
    pdu.Link().GetSocket().SetTimeOut(1);
    pdu.SetDump(true);
    lumaxo::testing_net::ServeAssociation(pdu);
  }  // closes the acceptor's end, which ends the drain
  return 0;
}
