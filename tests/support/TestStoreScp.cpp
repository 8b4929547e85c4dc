/*
 * Runs a storage SCP on a background thread. The constructor binds a free port and starts Serve,
 * which accepts one connection at a time and hands it to ServeOne. ServeOne reads the association
 * request, rejects it or answers through Answer, then reads C-STORE requests and records each
 * under mutex_. It then replies, stays silent or trickles bytes. The destructor sets stop_ and
 * connects to its own port, so the blocked accept returns and the thread can be joined.
 */
#include "tests/support/TestStoreScp.h"

#include <chrono>
#include <thread>

#include "net/CStore.h"
#include "net/PDU_Service.h"
#include "platform/Text.h"
#include "tests/support/TestSupport.h"

namespace lumaxo::test_support {
namespace {

// Echoes the titles and application context of the request; for each proposed context the options'
// syntaxes are tried in the options' order, so the first one offered wins even when the sender
// listed another first.
bool Answer(PDU_Service& pdu, const TestStoreScpOptions& options) {
  AAssociateRQ& rq = pdu.AssocRQ();
  AAssociateAC& ac = pdu.AssocAC();
  ac.SetCalledApTitle(rq.CalledApTitle());
  ac.SetCallingApTitle(rq.CallingApTitle());
  ac.SetApplicationContext(rq.ApplicationContext());
  for (const PresentationContext& proposed : rq.PresentationContexts()) {
    PresentationContextAccept item;
    item.SetID(proposed.ID());
    item.SetResult(PresentationContextAccept::kTransferSyntaxesNotSupported);
    item.SetAbstractSyntax(proposed.AbstractSyntax());
    for (const std::string& wanted : options.accepted_syntaxes) {
      bool offered = false;
      for (const UIDitem& ts : proposed.TransferSyntaxes()) offered = offered || ts.Uid() == wanted;
      if (offered) {
        item.SetResult(PresentationContextAccept::kAcceptance);
        item.SetTransferSyntax(wanted);
        // An accepted context goes into the service's AcceptedContexts as well as into the answer.
        pdu.AcceptedContexts().push_back(item);
        break;
      }
    }
    if (item.Result() != PresentationContextAccept::kAcceptance) {
      // A refused context still names a transfer syntax on the wire.
      item.SetTransferSyntax(kImplicitVRLittleEndian);
    }
    ac.AddPresentationContext(item);
  }
  ac.UserInfo().SetMaximumLength(PDU_Service::kMaximumLength);
  ac.UserInfo().SetImpClass("1.2.826.0.1.3680043.2.4471.998");
  ac.UserInfo().SetImpVersion("TESTSCP");
  // False when the answer could not be written; ServeOne then drops the connection.
  return ac.Write(pdu.Link());
}

}  // namespace

TestStoreScp::TestStoreScp(TestStoreScpOptions options) : options_(std::move(options)) {
  // Up to five ports are tried; when all fail port_ stays 0 and no thread starts.
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    const int port = FreeLoopbackPort();
    if (port > 0 && listener_.Listen(std::to_string(port))) port_ = port;
  }
  if (port_ != 0) thread_ = std::thread([this] { Serve(); });
}

TestStoreScp::~TestStoreScp() {
  // Set before the wake-up connection, so Serve sees it and ends instead of serving that
  // connection.
  stop_ = true;
  if (thread_.joinable()) {
    // Wakes the blocking accept.
    Socket waker;
    waker.Connect("127.0.0.1", PortText());
    thread_.join();
  }
}

std::vector<StoredObject> TestStoreScp::Received() const {
  // Returns a copy taken under the lock, so the caller can read it while the server thread
  // appends.
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void TestStoreScp::Serve() {
  while (!stop_) {
    if (!listener_.Accept()) {
      // A failed accept is retried after listening again on the same port; a stop or a failed
      // listen ends the thread.
      if (stop_ || !listener_.Listen(PortText())) return;
      continue;
    }
    const int fd = listener_.TakeDataSocket();
    // This connection may be the destructor's wake-up; it is handed to a local Socket and dropped,
    // and the thread ends.
    if (stop_) {
      Socket orphan;
      orphan.AdoptDataSocket(fd);
      return;
    }
    ServeOne(fd);
  }
}

void TestStoreScp::ServeOne(int fd) {
  PDU_Service pdu;
  pdu.Link().GetSocket().AdoptDataSocket(fd);
  pdu.Link().GetSocket().SetTimeOut(60);
  if (!pdu.AssocRQ().ReadDynamic(pdu.Link())) return;
  // Counted as soon as the request was read, before the reject or the answer, so Associations()
  // includes rejected ones.
  ++associations_;
  if (options_.reject) {
    const uint8_t reject[10] = {0x03, 0, 0, 0, 0, 4, 0, 1, 1, 7};
    // The fixed reject PDU is written and flushed, and the connection ends without reading
    // anything more.
    pdu.Link().Write(reject, sizeof reject);
    pdu.Link().Flush();
    return;
  }
  if (!Answer(pdu, options_)) return;
  // Trimmed once per association and stored with every object that association sends.
  const std::string calling = TrimControl(pdu.AssocRQ().CallingApTitle());
  DcmObj command;
  while (pdu.Read(command)) {
    // Each object gets its own DcmObj, shared with its StoredObject so it outlives the connection.
    auto data = std::make_shared<DcmObj>();
    if (!CStore::ReadRQ(command, pdu, data.get())) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before any response, so a sender that never got an answer, in silent or trickle
      // mode, still shows up in Received().
      received_.push_back({calling, data->transferSyntax(), data});
    }
    if (options_.trickle) {
      const uint8_t header[] = {0x04, 0, 0, 0, 0x00, 0x60, 0, 0, 0, 0x5C, 1, 0x03};
      Socket& socket = pdu.Link().GetSocket();
      // Sends the header one byte at a time, wrapping to its start, until stop_, a closed socket
      // or a failed send; the association then ends without a real response.
      for (int i = 0; !stop_ && socket.IsConnected(); i = (i + 1) % sizeof header) {
        if (!socket.SendBinary(&header[i], 1)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      break;
    }
    // Silent mode skips the response but keeps reading further requests on the same association.
    if (!options_.silent && !CStore::WriteRSP(pdu, &command, options_.status)) break;
    // Cleared before the next read reuses the same object.
    command.Clear();
  }
}

}  // namespace lumaxo::test_support
