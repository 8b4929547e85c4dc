/*
 * Turns the TLS keys of the configuration into options and contexts for the listener and the PACS
 * sender, and inspects their files. Options checks the peer authentication word, and both context
 * functions build on it. The PACS one caches its client context under a key made of every setting
 * plus each file's identity and timestamps. CheckTlsFiles gathers permission and validity findings
 * without failing, and leaves a missing file to be reported when it is loaded.
 */
#include "output/TlsSettings.h"

#include <sys/stat.h>

#include <mutex>

namespace lumaxo {
namespace {

// Paths are copied unchecked; only the peer authentication word can fail here, and key_name lets
// the error name the ini key it came from.
bool Options(const std::string& certificate, const std::string& key, const std::string& ca,
             const std::string& peer, const std::string& key_name, TlsOptions* options,
             std::string* error) {
  options->certificate_file = certificate;
  options->private_key_file = key;
  options->trusted_ca_file = ca;
  if (!ParseTlsPeerAuthentication(peer, &options->peer_authentication)) {
    *error = key_name + "=" + peer + " is none of REQUIRE, VERIFY, IGNORE";
    return false;
  }
  return true;
}

// Formats a time point as year-month-day hour:minute in UTC whatever the host's zone, using the
// thread-safe gmtime_r.
std::string DayText(std::chrono::system_clock::time_point time) {
  const time_t seconds = std::chrono::system_clock::to_time_t(time);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

// Adds at most one finding: an unreadable file, then expired, not yet valid and near expiry are
// tested in that order, and the first match wins.
void CheckValidity(const std::string& file, const std::string& name,
                   std::chrono::system_clock::time_point now, std::chrono::hours warn_within,
                   std::vector<TlsFileFinding>* findings) {
  CertificateValidity validity;
  std::string error;
  if (!ReadCertificateValidity(file, &validity, &error)) {
    findings->push_back({true, name + " " + file + " " + error});
    return;
  }
  const std::string who = name + " " + file + " (" + validity.subject + ")";
  // A not_after equal to now already counts as expired.
  if (validity.not_after <= now) {
    findings->push_back({true, who + " expired on " + DayText(validity.not_after)});
  } else if (validity.not_before > now) {
    findings->push_back({true, who + " is not valid before " + DayText(validity.not_before)});
  } else if (validity.not_after - now <= warn_within) {
    // Days begun: a certificate ending in 9 days and 23 hours has 10 left.
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(validity.not_after - now);
    // E.g. a certificate 200 hours from its end gives (200 + 23) / 24 = 9 days; with
    // kCertificateWarning, the window is 720 hours.
    findings->push_back({false, who + " expires on " + DayText(validity.not_after) + ", in " +
                                    std::to_string((hours.count() + 23) / 24) + " days"});
  }
}

void CheckPermissions(const std::string& file, const std::string& name, bool secret,
                      std::vector<TlsFileFinding>* findings) {
  struct stat status {};
  // An empty path means the key is not set, so there is nothing to report.
  if (file.empty() || ::stat(file.c_str(), &status) != 0) return;  // reported when loaded
  // Read bits for group or others are checked only for the secret file; e.g. mode 0640 draws this
  // warning and 0600 does not.
  if (secret && (status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    findings->push_back({false, name + " " + file +
                                    " can be read by others than its owner: make it readable "
                                    "by the service account only (chmod 600)"});
  }
  // Write bits for group or others are checked for either file; e.g. mode 0664 draws this warning.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    findings->push_back(
        {false, name + " " + file + " can be changed by others than its owner (chmod go-w)"});
  }
}

}  // namespace

bool ListenerTlsOptions(const PrintConfiguration& config, TlsOptions* options, std::string* error) {
  return Options(config.TlsCertificate, config.TlsPrivateKey, config.TlsCACertificates,
                 config.TlsPeerAuthentication, "TlsPeerAuthentication", options, error);
}

bool PacsTlsOptions(const PrintConfiguration& config, TlsOptions* options, std::string* error) {
  return Options(config.PacsTlsCertificate, config.PacsTlsPrivateKey, config.PacsTlsCACertificates,
                 config.PacsTlsPeerAuthentication, "[PACS] TlsPeerAuthentication", options, error);
}

std::shared_ptr<const TlsContext> ListenerTlsContext(const PrintConfiguration& config,
                                                     std::string* error) {
  TlsOptions options;
  // On failure, *error holds the text from the options or from TlsContext::Create.
  if (!ListenerTlsOptions(config, &options, error)) return nullptr;
  return TlsContext::Create(TlsContext::Role::kServer, options, error);
}

namespace {

// What tells one version of a file from another: a renewed certificate is a
// new file (renamed into place) or the same one written again.
std::string FileVersion(const std::string& path) {
  struct stat info {};
  // "-" and "?" keep an unset path apart from an unreadable one in the cache key; device and inode
  // catch a rename into place, while size and the nanosecond mtime and ctime catch a rewrite in
  // place.
  if (path.empty()) return "-";
  if (::stat(path.c_str(), &info) != 0) return "?";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
         std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ctim.tv_sec) + "." +
         std::to_string(info.st_ctim.tv_nsec);
}

}  // namespace

std::shared_ptr<const TlsContext> PacsTlsContext(const PrintConfiguration& config,
                                                 std::string* error) {
  if (!config.PacsTLS) return nullptr;
  TlsOptions options;
  if (!PacsTlsOptions(config, &options, error)) return nullptr;
  // Loading the files and making the context costs about a millisecond: it is
  // done again only when a setting or a file changed.
  const std::string key =
      options.certificate_file + "\n" + options.private_key_file + "\n" + options.trusted_ca_file +
      "\n" + std::to_string(static_cast<int>(options.peer_authentication)) + "\n" +
      FileVersion(options.certificate_file) + "\n" + FileVersion(options.private_key_file) + "\n" +
      FileVersion(options.trusted_ca_file);
  // The function-local statics hold one cached context for all threads; the mutex guards the key
  // and the pointer, not the build.
  static std::mutex mutex;
  static std::string cached_key;
  static std::shared_ptr<const TlsContext> cached;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The lock is released before building, so a build never blocks lookups; two threads that miss
    // together may both build, and the later one's context is stored.
    if (cached && cached_key == key) return cached;
  }
  std::shared_ptr<const TlsContext> context =
      TlsContext::Create(TlsContext::Role::kClient, options, error);
  if (context) {
    // Only a context that was made is kept: files put right are tried again.
    std::lock_guard<std::mutex> lock(mutex);
    cached_key = key;
    cached = context;
  }
  return context;
}

std::vector<TlsFileFinding> CheckTlsFiles(const TlsOptions& options, const std::string& what,
                                          std::chrono::system_clock::time_point now,
                                          std::chrono::hours warn_within) {
  // E.g. what "[PACS]" makes the texts start with "[PACS] TlsPrivateKey".
  const std::string prefix = what.empty() ? "" : what + " ";
  std::vector<TlsFileFinding> findings;
  CheckPermissions(options.private_key_file, prefix + "TlsPrivateKey", true, &findings);
  CheckPermissions(options.certificate_file, prefix + "TlsCertificate", false, &findings);
  // An unset certificate has no validity to read, just as its permissions were skipped above.
  if (!options.certificate_file.empty()) {
    CheckValidity(options.certificate_file, prefix + "TlsCertificate", now, warn_within, &findings);
  }
  // The CA file is used only to check peers, so with IGNORE its validity is not looked at.
  if (!options.trusted_ca_file.empty() &&
      options.peer_authentication != TlsPeerAuthentication::kIgnore) {
    CheckValidity(options.trusted_ca_file, prefix + "TlsCACertificates", now, warn_within,
                  &findings);
  }
  return findings;
}

}  // namespace lumaxo
