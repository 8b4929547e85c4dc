#include "scp/ChildThread.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "dicom/AuditEvents.h"
#include "imaging/FilmComposition.h"
#include "net/AAssociateRJ.h"
#include "net/CommandSet.h"
#include "net/Socket.h"
#include "output/FilmFile.h"
#include "output/JobHistory.h"
#include "output/SendToPACS.h"
#include "output/ServiceMetrics.h"
#include "output/StoredSession.h"
#include "platform/BlockCache.h"
#include "platform/ExecutablePath.h"
#include "platform/Log.h"
#include "platform/PrintJobWatcher.h"
#include "platform/Text.h"
#include "scp/AcceptancePolicy.h"
#include "scp/ServerThread.h"

namespace lumaxo {
namespace {

std::atomic<int64_t> g_end_wait_ms{5000};
std::atomic<long> g_live_threads{0};
std::atomic<uint32_t> g_read_timeout_s{120};

// A-ASSOCIATE-RJ fields for "no more associations now, try later".
constexpr uint8_t kRejectedTransient = 2;
constexpr uint8_t kServiceProviderPresentation = 3;
constexpr uint8_t kLocalLimitExceeded = 2;
// A-ASSOCIATE-RJ fields for a request that will not be served as it is.
constexpr uint8_t kRejectedPermanent = 1;
constexpr uint8_t kServiceUser = 1;
constexpr uint8_t kNoReasonGiven = 1;
constexpr uint8_t kCallingAeNotRecognized = 3;
constexpr uint8_t kCalledAeNotRecognized = 7;

// How long the service must have had no association before it hands its
// cached blocks and the allocator's free memory back to the system. Doing it
// the moment the last association ends made every job of a modality printing
// one film after another start from fresh memory (a page fault per 4 KiB of
// message, cell and page: a fifth of a film's time).
constexpr auto kIdleReleaseDelay = std::chrono::seconds(1);
// Blocks kept warm across an idle gap: what the service held at the most at
// once since the last release (one film, for a modality printing one job at a
// time), at most kMaxWarmBytes. Starting a lone job from fresh memory cost a
// fifth more CPU than a job right after another; this stays within the cache's
// share of the memory beyond the budget (kMemoryOverheadBytes).
void ReleaseIdleMemory() {
  ReleaseCachedBlocks(std::min(PeakBlockBytes(), kMaxWarmBytes));
  ::malloc_trim(0);
}

// One thread that releases the memory kIdleReleaseDelay after the last
// association ended, unless another is running by then. Never destroyed, so
// that no thread waits on a destroyed mutex at exit.
class IdleMemoryRelease {
 public:
  static void Schedule() {
    static IdleMemoryRelease* const instance = Make();
    if (instance == nullptr) {
      ReleaseIdleMemory();
      return;
    }
    std::lock_guard<std::mutex> lock(instance->mutex_);
    instance->due_ = std::chrono::steady_clock::now() + kIdleReleaseDelay;
    instance->pending_ = true;
    instance->wake_.notify_one();
  }

 private:
  static IdleMemoryRelease* Make() {
    // Called from an association's thread, where nothing may escape.
    auto* release = new (std::nothrow) IdleMemoryRelease;
    if (release == nullptr) return nullptr;
    try {
      std::thread([release] { release->Run(); }).detach();
    } catch (const std::exception&) {
      delete release;
      return nullptr;  // no thread to spare: release at once, as before
    }
    return release;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_; });
      // A later end of an association moves the deadline on.
      while (std::chrono::steady_clock::now() < due_) wake_.wait_until(lock, due_);
      pending_ = false;
      lock.unlock();
      if (g_live_threads.load() == 0) ReleaseIdleMemory();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::chrono::steady_clock::time_point due_{};
  bool pending_ = false;
};

std::string EndText(Socket::ReadEnd end, uint32_t timeout_seconds) {
  switch (end) {
    case Socket::ReadEnd::kPeerClosed:
      return "closed by the peer";
    case Socket::ReadEnd::kTimedOut:
      return "nothing received for " + std::to_string(timeout_seconds) + " s";
    default:
      return "a socket error";
  }
}

// Where this association's films go: the one place that ties the film boxes to
// the output layer. Without a started service the executable's folder holds
// the service files.
FilmOutput FilmOutputOf(const ServiceState& state, std::shared_ptr<JobHistory> history,
                        const std::string& peer_address,
                        std::shared_ptr<std::atomic<int>> films_recorded) {
  FilmOutput output;
  output.record_film = [history, peer_address, films_recorded](const FilmRecord& record) {
    CountFilm(record.settings->rule.AETitle, record.status, record.seconds);
    if (history != nullptr && history->RecordFilm(record, peer_address) != 0) {
      films_recorded->fetch_add(1);
    }
  };
  output.record_pictures = history != nullptr && history->Recording();
  output.service_folder = state.ServiceFolder.empty() ? ExecutableFolder() : state.ServiceFolder;
  const OutputRoutes routes = OutputRoutes::From(ConfigurationOf(state));
  output.save_page = FilmOutputSaver(routes);
  output.send_layout = FilmLayoutForwarder(routes.film_printer);
  output.stored_session = std::make_shared<StoredSession>(
      state.Configuration ? state.Configuration->ImageDir : ExecutableFolder() + "imagebox/");
  return output;
}

}  // namespace

long ChildThread::LiveCount() { return g_live_threads.load(); }

namespace {

// Live association threads per peer address. Never destroyed: threads may end
// during exit.
std::mutex& PeerCountLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::unordered_map<std::string, long>& PeerCounts() {
  static auto* counts = new std::unordered_map<std::string, long>;
  return *counts;
}

// Adds `delta` to the count of `address`; returns the new count.
long ChangePeerCount(const std::string& address, long delta) {
  std::lock_guard<std::mutex> lock(PeerCountLock());
  auto& counts = PeerCounts();
  const long count = (counts[address] += delta);
  if (count <= 0) counts.erase(address);
  return count;
}

// Associations admitted per peer address: counted from the per-address check
// until the association ends, not from the accept, so that a burst of
// connections still being read does not crowd out its own first members, and
// not through the wait for the peer's close after a release.
std::unordered_map<std::string, long>& AdmittedCounts() {
  static auto* counts = new std::unordered_map<std::string, long>;
  return *counts;
}

}  // namespace

bool ChildThread::AdmitFromPeer() {
  std::lock_guard<std::mutex> lock(PeerCountLock());
  long& count = AdmittedCounts()[peer_address_];
  if (count >= ServerThread::MaxPerAddress()) {
    if (count == 0) AdmittedCounts().erase(peer_address_);
    return false;
  }
  ++count;
  admitted_ = true;
  return true;
}

void ChildThread::EndAdmission() {
  if (!admitted_) return;
  admitted_ = false;
  std::lock_guard<std::mutex> lock(PeerCountLock());
  auto& counts = AdmittedCounts();
  if (--counts[peer_address_] <= 0) counts.erase(peer_address_);
}

long ChildThread::LiveCountFrom(const std::string& peer_address) {
  std::lock_guard<std::mutex> lock(PeerCountLock());
  const auto& counts = PeerCounts();
  const auto found = counts.find(peer_address);
  return found == counts.end() ? 0 : found->second;
}

void ChildThread::SetReadTimeOutForTesting(uint32_t seconds) { g_read_timeout_s = seconds; }

void ChildThread::SetEndWaitForTesting(std::chrono::milliseconds wait) {
  g_end_wait_ms = wait.count();
}

void ChildThread::Start(int fd, const std::string& peer_address, ServiceState state,
                        std::shared_ptr<const TlsContext> tls) {
  ChildThread* child = nullptr;
  g_live_threads.fetch_add(1);
  ChangePeerCount(peer_address, 1);
  try {
    child = new ChildThread(fd, peer_address, std::move(state), std::move(tls));
    std::thread([child] {
      // The message loop catches what a request raises; this catches the rest
      // (negotiation, the end of the association), which must not end the service.
      try {
        child->Execute();
      } catch (const std::exception& e) {
        WriteLog(std::string("ERROR, ChildThread::Execute, ") + e.what() +
                 ", Socket: " + std::to_string(child->socket_number_));
      }
      const std::string address = child->peer_address_;
      delete child;
      ChangePeerCount(address, -1);
      // Freed pixel, page and message memory may stay with the allocator's
      // arenas and the block cache after a burst; once the service is idle it
      // is handed back, so the resident size returns near idle and a busy
      // service does not pay it each time.
      if (g_live_threads.fetch_sub(1) == 1) IdleMemoryRelease::Schedule();
    }).detach();
  } catch (const std::exception& e) {
    // Out of threads or memory: this connection is closed unserved, the
    // listener and the other associations go on.
    g_live_threads.fetch_sub(1);
    ChangePeerCount(peer_address, -1);
    WriteLog(std::string("ERROR, ChildThread::Start, cannot serve the connection, ") + e.what());
    if (child != nullptr) {
      delete child;  // its PDU service closes the connection
    } else {
      Socket orphan;
      orphan.AdoptDataSocket(fd);
    }
  }
}

ChildThread::ChildThread(int fd, std::string peer_address, ServiceState state,
                         std::shared_ptr<const TlsContext> tls)
    : socket_number_(fd),
      peer_address_(std::move(peer_address)),
      state_(std::move(state)),
      tls_(std::move(tls)),
      // Events are followed only with the configuration that asks for them.
      events_(&PrintJobWatcher::ProgressOf,
              [config = state_.Configuration](const std::string& printer) {
                return CurrentPrinterStatus(printer, *config);
              }) {
  // A response is a command set and a data set sent one after the other: with
  // Nagle's algorithm the second waits for the peer's delayed acknowledgement
  // of the first (about 40 ms per response).
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  pdu_.Link().GetSocket().AdoptDataSocket(fd);
  pdu_.Link().GetSocket().SetTimeOut(g_read_timeout_s.load());
  // An image no film can hold is refused from its header, before its pixels.
  pdu_.SetImageLimit(static_cast<uint64_t>(kMaxFilmPixels));
  history_ = ServiceJobHistory();
  film_session_.output_ = FilmOutputOf(state_, history_, peer_address_, films_recorded_);
}

ChildThread::~ChildThread() { EndAdmission(); }

void ChildThread::Execute() {
  pdu_.SetDump(LogAt(2));
  const std::string number = std::to_string(socket_number_);
  WriteLog("INFO, ChildThread::Execute, Start " + number);

  if (!Negotiate(number)) {
    // A connection that sent no association request (a port probe) is not
    // a modality's attempt: only a refused request counts.
    if (!refused_why_.empty()) {
      CountAssociation(false);
      RecordAssociationEnd();
    }
    return;
  }
  CountAssociation(true);

  bool go_on = true;
  while (go_on) {
    try {
      if (!WaitForRequest() || !pdu_.Read(command_)) break;
      go_on = Dispatch(command_.GetUS(0x0000, 0x0100));
    } catch (const std::exception& e) {
      // Nothing a peer sends may end the service: the association ends instead.
      WriteLog(std::string("ERROR, ChildThread::Execute, ") + e.what() + ", Socket: " + number);
      EndAssociationNow();
      go_on = false;
    }
    command_.Clear();
  }
  LogConnectionEnd(number);
  RecordAssociationEnd();

  command_.Clear();
  dataset_.Clear();
  film_session_.ClearFilmBoxes();
  ServerThread::ChangeAssociationCount(-1);
  EndAdmission();
  // However the association ended (release, abort, lost connection, a handler
  // that ended it), its study folders are complete now.
  if (recorder_) recorder_->EndAssociation();
  if (closed_by_handler_) return;
  // The peer may still be reading the last response: the connection is kept
  // for it, but no longer than it keeps its own side open.
  pdu_.Link().GetSocket().AwaitPeerClose(std::chrono::milliseconds(g_end_wait_ms.load()));
  if (LogAt(1)) {
    WriteLog("INFO, Close Connection: " + number +
             ", ccount=" + std::to_string(ServerThread::AssociationCount()));
    WriteLog("INFO, Used Memory: " + std::to_string(UsedMemoryMB()) + " MBytes");
  }
}

bool ChildThread::Negotiate(const std::string& number) {
  Socket& socket = pdu_.Link().GetSocket();
  // Every byte restarts the read time-out; the whole request must still come
  // within this, so a peer trickling its request cannot hold a slot for long.
  const uint32_t negotiation_seconds =
      socket.TimeOut() == 0 ? kNegotiationSeconds : std::min(kNegotiationSeconds, socket.TimeOut());
  socket.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(negotiation_seconds));
  if (tls_) {
    std::string reason;
    if (!socket.StartTls(tls_, &reason)) {
      if (reason == "timed out") reason += " after " + std::to_string(negotiation_seconds) + " s";
      WriteLog("WARNING, ChildThread::Execute, TLS handshake with " + peer_address_ +
               " failed: " + reason + ", Socket: " + number);
      AuditNodeRefused(peer_address_, "", "", "TLS handshake failed: " + reason);
      return false;
    }
    if (LogAt(1)) {
      WriteLog("INFO, ChildThread::Execute, TLS with " + peer_address_ + ": " +
               socket.TlsDescription() + ", Socket: " + number);
    }
  }
  switch (pdu_.Link().AwaitIncoming()) {
    case Socket::ReadEnd::kNone:
      break;
    case Socket::ReadEnd::kPeerClosed:
      // A port probe or a health check: nothing went wrong.
      if (LogAt(1)) {
        WriteLog("INFO, ChildThread::Execute, " + peer_address_ +
                 " closed the connection before an association request, Socket: " + number);
      }
      return false;
    case Socket::ReadEnd::kTimedOut:
      WriteLog("WARNING, ChildThread::Execute, no association request from " + peer_address_ +
               " within " + std::to_string(negotiation_seconds) + " s, Socket: " + number);
      return false;
    default:
      WriteLog("ERROR, ChildThread::Execute, assocRQ.Read");
      return false;
  }
  AAssociateRQ& request = pdu_.AssocRQ();
  const bool read = request.ReadDynamic(pdu_.Link());
  if (request.Oversized() || request.OverBudget() || request.ContextsBeyondLimit() > 0) {
    // What was read is logged already; the peer is told not to try again the
    // same way (too long, too many contexts) or to try later (the budget).
    if (request.OverBudget()) {
      AAssociateRJ::Write(pdu_.Link(), kRejectedTransient, kServiceProviderPresentation,
                          kLocalLimitExceeded);
    } else {
      AAssociateRJ::Write(pdu_.Link(), kRejectedPermanent, kServiceUser, kNoReasonGiven);
    }
    std::string why = request.Oversized() ? "its request is too long"
                      : request.OverBudget()
                          ? "the memory budget is used up"
                          : std::to_string(AAssociateRQ::kMaxPresentationContexts +
                                           request.ContextsBeyondLimit()) +
                                " presentation contexts proposed, at most " +
                                std::to_string(AAssociateRQ::kMaxPresentationContexts) +
                                " are read";
    WriteLog("WARNING, ChildThread::Execute, association from " + peer_address_ +
             " refused: " + why + ", Socket: " + number);
    refused_why_ = "refused: " + why;
    socket.AwaitPeerClose(std::chrono::seconds(2));
    return false;
  }
  if (!read) {
    WriteLog("ERROR, ChildThread::Execute, assocRQ.Read");
    return false;
  }
  if (!AccessAllowed(request, number)) return false;
  if (!AdmitFromPeer()) {
    AAssociateRJ::Write(pdu_.Link(), kRejectedTransient, kServiceProviderPresentation,
                        kLocalLimitExceeded);
    WriteLog("WARNING, ChildThread::Execute, association from " +
             TrimControl(request.CallingApTitle()) + " at " + peer_address_ +
             " rejected: " + std::to_string(ServerThread::MaxPerAddress()) +
             " connections from one address are served at once, Socket: " + number);
    refused_why_ = "refused: " + std::to_string(ServerThread::MaxPerAddress()) +
                   " connections from one address are served at once";
    socket.AwaitPeerClose(std::chrono::seconds(2));
    return false;
  }
  int count = 0;
  if (!ServerThread::TryAddAssociation(&count)) {
    EndAdmission();
    AAssociateRJ::Write(pdu_.Link(), kRejectedTransient, kServiceProviderPresentation,
                        kLocalLimitExceeded);
    WriteLog("WARNING, ChildThread::Execute, association from " +
             TrimControl(pdu_.AssocRQ().CallingApTitle()) + " at " + peer_address_ +
             " rejected: " + std::to_string(ServerThread::MaxAssociations()) +
             " associations are served at once, Socket: " + number);
    refused_why_ = "refused: " + std::to_string(ServerThread::MaxAssociations()) +
                   " associations are served at once";
    // The reject must reach the peer before the connection is reset.
    socket.AwaitPeerClose(std::chrono::seconds(2));
    return false;
  }
  const bool presentation_lut = state_.Configuration && state_.Configuration->PresentationLUT;
  const bool print_job = state_.Configuration && state_.Configuration->PrintJobReports;
  if (!Accept(pdu_, presentation_lut, print_job,
              state_.Configuration && state_.Configuration->AnnotationBoxes)) {
    ServerThread::ChangeAssociationCount(-1);
    EndAdmission();
    socket.Close();
    WriteLog("ERROR: ChildThread::Execute, Association Failed! " + number);
    refused_why_ = "refused: no presentation context could be accepted";
    return false;
  }
  socket.ClearDeadline();
  NoteEventContexts();
  calling_ae_title_ = TrimControl(pdu_.AssocRQ().CallingApTitle());
  called_ae_title_ = TrimControl(pdu_.AssocRQ().CalledApTitle());
  if (pdu_.AssocRQ().UserInfo().ImpClass() == "1.3.6.1.4.1.25403.1.1.1") {
    WriteLog("INFO,  ChildThread::Execute, Print SCU is ClearCanvas");
  }
  if (LogAt(1)) {
    WriteLog("INFO, Associated with " + calling_ae_title_ + ", Socket: " + number +
             ", ccount=" + std::to_string(count));
  }
  return true;
}

bool ChildThread::AccessAllowed(const AAssociateRQ& request, const std::string& number) {
  const PrintConfiguration* config = state_.Configuration.get();
  if (config == nullptr || !config->Access.Configured()) return true;
  const std::string calling = TrimControl(request.CallingApTitle());
  const std::string called = TrimControl(request.CalledApTitle());
  uint8_t reason = 0;
  std::string why;
  // With who may print listed, a called AE title that no rule serves (no rule
  // of its own and no default rule) is refused here rather than at the film
  // session.
  const std::optional<PrintingRule> rule =
      state_.Rules ? FindRule(called, *state_.Rules, config->AETIndex) : std::nullopt;
  if (!rule) {
    reason = kCalledAeNotRecognized;
    why = "no printing rule serves the called AE title";
  } else {
    switch (config->Access.Check(called, calling, peer_address_, rule->AETitle)) {
      case AccessList::Verdict::kAllowed:
        return true;
      case AccessList::Verdict::kCallingRefused:
        reason = kCallingAeNotRecognized;
        why = "the calling AE title is not listed for it";
        break;
      case AccessList::Verdict::kAddressRefused:
        reason = kCallingAeNotRecognized;
        why = "the address is in no network listed for it";
        break;
    }
  }
  AAssociateRJ::Write(pdu_.Link(), kRejectedPermanent, kServiceUser, reason);
  AuditNodeRefused(peer_address_, calling, called, "association refused: " + why);
  WriteLog("WARNING, ChildThread::Execute, association from " + calling + " at " + peer_address_ +
           " to " + called + " refused: " + why + ", Socket: " + number);
  refused_why_ = "refused: " + why;
  pdu_.Link().GetSocket().AwaitPeerClose(std::chrono::seconds(2));
  return false;
}

void ChildThread::LogConnectionEnd(const std::string& number) {
  if (closed_by_handler_ || !pdu_.ConnectionLost() || pdu_.PeerAborted()) return;
  const Socket::ReadEnd end = pdu_.ConnectionEnd();
  const std::string why = EndText(end, pdu_.Link().GetSocket().TimeOut());
  const std::string who = calling_ae_title_ + " at " + peer_address_;
  if (pdu_.LostInsidePdu() || end == Socket::ReadEnd::kError) {
    WriteLog("ERROR, ChildThread::Execute, the connection with " + who +
             " ended inside a message (" + why + "), Socket: " + number);
  } else {
    WriteLog("WARNING, ChildThread::Execute, association with " + who +
             " ended without a release (" + why + "), Socket: " + number);
  }
}

void ChildThread::RecordAssociationEnd() {
  if (history_ == nullptr || films_recorded_->load() > 0) return;
  std::string why = refused_why_;
  if (why.empty()) {
    if (pdu_.PeerAborted()) {
      why = "aborted by the peer";
    } else if (closed_by_handler_) {
      why = "ended by the service";
    } else if (pdu_.ConnectionLost()) {
      why = "ended without a release: " +
            EndText(pdu_.ConnectionEnd(), pdu_.Link().GetSocket().TimeOut());
    } else {
      return;  // released: an echo, a status query, a session without a print
    }
  }
  // The titles as sent: a refused request may not have been accepted far
  // enough to have them trimmed into the association's own.
  const std::string calling =
      calling_ae_title_.empty() ? TrimControl(pdu_.AssocRQ().CallingApTitle()) : calling_ae_title_;
  const std::string called =
      called_ae_title_.empty() ? TrimControl(pdu_.AssocRQ().CalledApTitle()) : called_ae_title_;
  history_->RecordAssociation(socket_number_, peer_address_, calling, called, why);
}

void ChildThread::EndAssociationNow() {
  pdu_.CloseAssociation();
  closed_by_handler_ = true;
}

bool ChildThread::Dispatch(uint16_t command_field) {
  switch (command_field) {
    case command::kCStoreRQ:
      return HandleCStore();
    case command::kCEchoRQ:
      return HandleCEcho();
    case command::kNGetRQ:
      return HandleNGet();
    case command::kNSetRQ:
      return HandleNSet();
    case command::kNActionRQ:
      return HandleNAction();
    case command::kNCreateRQ:
      return HandleNCreate();
    case command::kNDeleteRQ:
      return HandleNDelete();
    case command::kNEventReportRSP:
      // Only an association that can have been sent events expects answers.
      if (print_job_context_ != 0 || printer_event_context_ != 0) return HandleNEventReportRSP();
      WriteLog("WARNING, Service Not Implemented");
      return false;
    default:
      WriteLog("WARNING, Service Not Implemented");
      return false;
  }
}

}  // namespace lumaxo
