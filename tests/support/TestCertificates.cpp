/*
 * Builds a set of test certificates by running openssl in a temporary folder. The local run helper
 * executes each command there, records the first failure in error_ and skips every later command.
 * A CA is made, then keys and requests for four names and a separate self-signed certificate. Sign
 * turns keys into CA-signed certificates, and a small ca configuration handles the certificate
 * whose validity has ended. Last, the CA is linked under its hash name and the keys are made
 * owner-only.
 */
#include "tests/support/TestCertificates.h"

#include <filesystem>
#include <fstream>

namespace lumaxo::test_support {
namespace {

// One EC P-256 key option string, unencrypted through -nodes, shared by every req command.
constexpr char kNewKey[] = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";

}  // namespace

TestCertificates::TestCertificates() {
  const std::string dir = folder_.Path().string();
  auto run = [&](const std::string& command) {
    // Once a command has failed nothing else runs, so error_ names that command with its output.
    if (!error_.empty()) return;
    const CommandResult result = RunCommand("cd '" + dir + "' && " + command + " 2>&1");
    if (result.exit_code != 0) error_ = command + ": " + result.output;
  };
  run(std::string("openssl req -x509 ") + kNewKey +
      " -keyout ca.key -out ca.pem -days 365 -subj /CN=LumaxoTestCA");
  for (const char* name : {"server", "client", "expired", "soon"}) {
    run(std::string("openssl req ") + kNewKey + " -keyout " + name + ".key -out " + name +
        ".csr -subj /CN=" + name);
  }
  run(std::string("openssl req -x509 ") + kNewKey +
      " -keyout stranger.key -out stranger.pem -days 365 -subj /CN=stranger");
  // A failed Sign has set error_ already; returning here keeps the remaining steps from running.
  if (!Sign("server", "server", "server.pem") || !Sign("client", "client", "client.pem") ||
      !Sign("soon", "soon", "soon.pem", 10)) {
    return;
  }
  // An end of validity in the past needs the ca command and its small database.
  std::ofstream(folder_.Path() / "ca.cnf")
      << "[ca]\ndefault_ca = test\n[test]\ndatabase = " << dir
      << "/index.txt\nnew_certs_dir = " << dir << "\nserial = " << dir
      << "/serial\ndefault_md = sha256\npolicy = any\n"
      << "[any]\ncommonName = supplied\n";
  // index.txt and serial must exist before openssl ca runs; -startdate and -enddate give a
  // validity window that has already closed.
  run("touch index.txt && echo 01 > serial && openssl ca -batch -config ca.cnf -cert ca.pem "
      "-keyfile ca.key -in expired.csr -out expired.pem -notext "
      "-startdate 20200101000000Z -enddate 20200102000000Z");
  // openssl rehash adds the hash-named link that a CA directory lookup needs.
  run("mkdir -p cacerts && cp ca.pem cacerts/ && openssl rehash cacerts");
  run("chmod 600 *.key");
}

// Pipes a fresh request made from the existing key straight into x509 -req, so no request file is
// written; -CAcreateserial creates the serial file on first use.
bool TestCertificates::Sign(const std::string& key_name, const std::string& common_name,
                            const std::string& pem_name, int days) {
  const std::string dir = folder_.Path().string();
  const CommandResult result = RunCommand(
      "cd '" + dir + "' && openssl req -new -key " + key_name + ".key -subj /CN=" + common_name +
      " | openssl x509 -req -CA ca.pem -CAkey ca.key -CAcreateserial -days " +
      std::to_string(days) + " -out " + pem_name + " 2>&1");
  if (result.exit_code != 0) error_ = "signing " + pem_name + ": " + result.output;
  return result.exit_code == 0;
}

}  // namespace lumaxo::test_support
