// Real DICOM peers started for a test and stopped by their process id: any
// peer program (DCMTK's storescp), and Orthanc as the PACS, with a private
// JSON configuration on loopback ports and its REST API to read back what it
// stored.
//
// Part of lumaxo_test_support. Not thread-safe; one object per peer.
#ifndef LUMAXO_TESTS_SUPPORT_PEERSERVERS_H_
#define LUMAXO_TESTS_SUPPORT_PEERSERVERS_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace lumaxo::test_support {

// A peer program (found on PATH) with TCP_NODELAY=1 in its environment and its
// output to `log_file` (or /dev/null when empty).
class PeerProcess {
 public:
  PeerProcess() = default;
  // Stops the process if it still runs.
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // False when it could not be started.
  bool Start(const std::vector<std::string>& args, const std::filesystem::path& log_file = {});
  // SIGTERM, then SIGKILL after `grace`; reaps it. Nothing when not running.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
  pid_t Pid() const { return pid_; }
  // False once the process has ended (it is reaped then), or when none was started.
  bool Running();

  // Starts a peer that listens on a loopback port: `args` is its command line
  // for a port from FreeLoopbackPort() (it may write the peer's configuration
  // too). Returns that port once it accepts a connection while the process
  // runs, within `limit`. A peer that ends before (its port taken by a program
  // outside the tests) is started again on another port, up to 5 times. -1 when
  // it never came up; the process is stopped then.
  int StartServer(const std::function<std::vector<std::string>(int port)>& args,
                  const std::filesystem::path& log_file = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
};

// Orthanc in a temporary folder of its own: DICOM AE "ORTHANC" and HTTP on free
// loopback ports, storage in the folder, no authentication, every store and
// echo allowed. Connect through 127.0.0.1 only.
class OrthancServer {
 public:
  // `accepted_syntaxes` (empty: Orthanc's defaults) restricts the transfer
  // syntaxes it accepts, so that it can play a PACS that takes no JPEG.
  // Without `any_caller` it knows no modality, so it refuses every calling AE
  // title, as a PACS not told about this service does.
  explicit OrthancServer(const std::vector<std::string>& accepted_syntaxes = {},
                         bool any_caller = true);
  ~OrthancServer();
  OrthancServer(const OrthancServer&) = delete;
  OrthancServer& operator=(const OrthancServer&) = delete;

  // True once both ports answered (waits up to 60 s; another pair of ports when
  // Orthanc ends before, as for PeerProcess::StartServer).
  bool Running() const { return running_; }
  int DicomPort() const { return dicom_port_; }
  const std::string& AeTitle() const { return ae_title_; }
  const std::filesystem::path& Folder() const { return folder_; }

  // GET of a REST path (for example "/instances"): the body, empty on failure.
  std::string Get(const std::string& path) const;
  // GET into a file; false on failure.
  bool Download(const std::string& path, const std::filesystem::path& file) const;
  // The IDs of the stored instances (the "/instances" list).
  std::vector<std::string> Instances() const;

 private:
  TempFolder temp_{"lumaxo_orthanc_"};  // removed after the process has stopped
  std::filesystem::path folder_;
  std::string ae_title_ = "ORTHANC";
  int dicom_port_ = -1;
  int http_port_ = -1;
  bool running_ = false;
  PeerProcess process_;
};

}  // namespace lumaxo::test_support

#endif  // LUMAXO_TESTS_SUPPORT_PEERSERVERS_H_
