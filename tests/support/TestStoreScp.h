// A small storage SCP on the project's own acceptor, for tests of senders: it
// accepts the proposed contexts in the transfer syntaxes it is told, answers
// every C-STORE with a chosen status or stays silent, and keeps what it got.
//
// Library lumaxo_test_scp (the net layer plus lumaxo_test_support). The SCP
// serves one association at a time on its own thread, on a free port.
// Received() and Count() are thread-safe.
#ifndef LUMAXO_TESTS_SUPPORT_TESTSTORESCP_H_
#define LUMAXO_TESTS_SUPPORT_TESTSTORESCP_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dicom/DcmObj.h"
#include "net/Socket.h"

namespace lumaxo::test_support {

struct TestStoreScpOptions {
  // For each proposed context, the first of these (in this order) that the
  // context proposes is accepted; a context that proposes none is refused.
  std::vector<std::string> accepted_syntaxes = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.1",
                                                "1.2.840.10008.1.2"};
  uint16_t status = 0x0000;  // answered to every C-STORE
  bool silent = false;       // read each C-STORE and never answer
  // Answer each C-STORE a byte at a time, 300 ms apart (each byte within the
  // sender's read time-out), until the sender closes.
  bool trickle = false;
  bool reject = false;  // reject every association
};

// One C-STORE as received: its data set, decoded in the accepted syntax.
struct StoredObject {
  std::string calling_ae;
  std::string transfer_syntax;
  std::shared_ptr<DcmObj> data;
};

class TestStoreScp {
 public:
  // Listens on a free port and starts serving. Port() is 0 when that failed.
  explicit TestStoreScp(TestStoreScpOptions options = {});
  // Stops listening and waits for the association being served to end.
  ~TestStoreScp();
  TestStoreScp(const TestStoreScp&) = delete;
  TestStoreScp& operator=(const TestStoreScp&) = delete;

  int Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }
  std::vector<StoredObject> Received() const;
  // Associations that reached the accept (or reject) so far.
  int Associations() const { return associations_.load(); }

 private:
  void Serve();
  void ServeOne(int fd);

  TestStoreScpOptions options_;
  Socket listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> associations_{0};
  mutable std::mutex mutex_;
  std::vector<StoredObject> received_;
  std::thread thread_;
};

}  // namespace lumaxo::test_support

#endif  // LUMAXO_TESTS_SUPPORT_TESTSTORESCP_H_
