/*
 * Start raises the descriptor limit, builds the object and runs Execute on a detached thread that
 * holds its own shared pointer, so the object outlives every outside holder until the run ends.
 * Execute opens one listening socket per address and publishes the bound port, or the failure,
 * under mutex_ for WaitListening, ListenError and WaitEnded. It then polls every listener plus the
 * eventfd in one wait. Each accepted descriptor is judged by the shared Admission and is either
 * closed at once or handed to a ChildThread. TerminateAndWake sets terminated_ and writes the
 * eventfd so that the poll returns; settings and TLS are swapped under mutex_ and read once per
 * connection.
 */
#include "scp/ServerThread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "net/Socket.h"
#include "platform/Log.h"
#include "scp/ChildThread.h"

namespace lumaxo {
namespace {

// Only these errors take the reserve-descriptor and back-off path; any other accept error is
// counted and retried on the next poll without a pause.
bool ResourceShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Raises the soft descriptor limit to the hard one: the limits derived from it
// (Admission) then count what the process may really open.
void RaiseDescriptorLimit() {
  rlimit limit{};
  // Nothing changes when getrlimit fails or the soft limit already equals the hard one. The
  // setrlimit result is not checked, so a refusal leaves the soft limit as it was.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Returns -1 on failure; callers test reserve >= 0 before closing it.
int OpenReserveDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

// A null `admission` gets a fresh Admission of this listener's own. wake_fd_ is -1 if eventfd
// fails, and both TerminateAndWake and the destructor check for that.
ServerThread::ServerThread(ListenerEndpoints endpoints, const ListenerLimits& limits,
                           AssociationSettings settings, std::shared_ptr<Admission> admission,
                           std::function<void()> listener_lost,
                           std::shared_ptr<const TlsContext> tls)
    : endpoints_(std::move(endpoints)),
      port_(endpoints_.port),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      limits_(limits),
      admission_(admission ? std::move(admission) : std::make_shared<Admission>()),
      listener_lost_(std::move(listener_lost)),
      tls_(std::move(tls)),
      settings_(std::move(settings)) {}

void ServerThread::SetTls(std::shared_ptr<const TlsContext> tls) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaced only when both the old and the new context are non-null, so a plain listener stays
  // plain and a null cannot turn a TLS listener into a plain one.
  if (tls_ && tls) tls_ = std::move(tls);
}

std::shared_ptr<const TlsContext> ServerThread::CurrentTls() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Hands out a copy of the pointer, so a connection keeps its context alive after SetTls replaces
  // tls_.
  return tls_;
}

void ServerThread::SetAssociationSettings(AssociationSettings settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = std::move(settings);
}

AssociationSettings ServerThread::CurrentSettings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

// Runs when the last shared pointer goes, which may be the server thread's own copy once Execute
// returns.
ServerThread::~ServerThread() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void ServerThread::ApplyLimits(const ListenerLimits& limits) { admission_->Apply(limits); }

std::shared_ptr<ServerThread> ServerThread::Start(const ListenerEndpoints& endpoints,
                                                  const ListenerLimits& limits,
                                                  AssociationSettings settings,
                                                  std::shared_ptr<Admission> admission,
                                                  std::function<void()> listener_lost,
                                                  std::shared_ptr<const TlsContext> tls) {
  // Raised before any socket opens and before Admission::Apply in Execute, so limits derived from
  // the descriptor limit see the raised value.
  RaiseDescriptorLimit();
  std::shared_ptr<ServerThread> thread(new ServerThread(endpoints, limits, std::move(settings),
                                                        std::move(admission),
                                                        std::move(listener_lost), std::move(tls)));
  // The thread keeps itself alive until its run ends (it frees itself).
  std::thread([thread] { thread->Execute(thread); }).detach();
  return thread;
}

// Up to five tries one second apart; terminated_ is checked around each sleep, so a terminate
// during a wait ends it within about a second.
bool ServerThread::Relisten(Socket& listener, const std::string& address) {
  // The port may be held a moment longer by what closed it; a few tries.
  for (int attempt = 0; attempt < 5 && !terminated_; ++attempt) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (terminated_) return false;
    if (listener.Listen(port_, address)) return true;
  }
  return false;
}

void ServerThread::Execute(std::shared_ptr<ServerThread> self) {
  (void)self;
  // Setting listening_known_ releases WaitListening. ended == true makes WaitListening return 0
  // and WaitEnded return true, and notify_all wakes both kinds of waiter.
  auto publish = [this](uint16_t port, bool ended) {
    std::lock_guard<std::mutex> lock(mutex_);
    listening_known_ = true;
    listening_port_ = port;
    ended_ = ended;
    changed_.notify_all();
  };
  // One listening socket per address; no address: one on every IPv4 address.
  std::vector<std::string> addresses = endpoints_.addresses;
  // A single empty address gives one listener, and the log line then omits " on ".
  if (addresses.empty()) addresses.emplace_back();
  std::vector<std::unique_ptr<Socket>> listeners;
  for (const std::string& address : addresses) {
    auto listener = std::make_unique<Socket>();
    if (!listener->Listen(port_, address)) {
      WriteLog("ERROR, Couldn't initialize port: " + port_ +
               (address.empty() ? "" : " on " + address));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before publish, so a caller woken by WaitListening returning 0 already reads the
        // bind error.
        listen_error_ = listener->LastError();
      }
      listeners.clear();  // the ones opened already close
      publish(0, true);
      return;
    }
    listeners.push_back(std::move(listener));
  }
  WriteLifecycleLog("INFO, Initialize port: " + port_ +
                    (endpoints_.addresses.empty() ? "" : " on " + endpoints_.AddressText()) +
                    (CurrentTls() ? " (DICOM TLS)" : ""));
  // Put in force only after every address listens; the early return above leaves the limits as
  // they were.
  admission_->Apply(limits_);
  // The bound port of the first socket is what WaitListening returns.
  publish(listeners.front()->ListeningPort(), false);

  // Kept open so that, with every descriptor in use, one can be freed to take a
  // waiting connection off the queue and close it instead of leaving it hanging.
  int reserve = OpenReserveDescriptor();
  long failed_accepts = 0;  // in the current episode
  long closed_at_once = 0;  // connections beyond the thread margin, this episode
  auto pause = std::chrono::milliseconds(10);
  // The extra last slot is the eventfd.
  std::vector<pollfd> waits(listeners.size() + 1);
  bool lost = false;

  while (!terminated_ && !lost) {
    for (size_t i = 0; i < listeners.size(); ++i) {
      // Rebuilt on each pass because Relisten may have given a listener a new descriptor.
      waits[i] = pollfd{listeners[i]->ListeningDescriptor(), POLLIN, 0};
    }
    waits.back() = pollfd{wake_fd_, POLLIN, 0};
    // No timeout: only a connection, the eventfd or a signal ends the wait.
    const int ready = ::poll(waits.data(), waits.size(), -1);
    if (ready < 0) {
      // EINTR retries at once; other poll errors pause 10 ms so the loop does not spin.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (terminated_) break;
    for (size_t i = 0; i < listeners.size() && !terminated_ && !lost; ++i) {
      if (waits[i].revents == 0) continue;
      Socket& listener = *listeners[i];
      const std::string& address = addresses[i];
      if (!listener.Accept()) {
        if (terminated_) break;
        if (listener.IsListening()) {
          const int error = listener.LastError();
          // Only the first failure of an episode is logged; the count is reported when an accept
          // succeeds again.
          if (failed_accepts++ == 0) {
            WriteLog("ERROR, ServerThread::Execute, cannot accept connections on port " + port_ +
                     ": " + std::strerror(error) + "; retrying until it passes");
          }
          // Freeing the reserve gives DropPending a descriptor to take a queued connection off and
          // close it. The back-off then doubles 10, 20, 40 … 640 and is capped at 1000 ms.
          if (ResourceShortage(error)) {
            if (reserve >= 0) {
              ::close(reserve);
              reserve = -1;
            }
            listener.DropPending();
            if (reserve < 0) reserve = OpenReserveDescriptor();
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(1000));
          }
          continue;
        }
        // The listening socket itself failed: it was closed.
        WriteLog("ERROR, ServerThread::Execute, listening on port " + port_ +
                 " failed, opening it again");
        // A socket that listens again goes back into the next poll; otherwise the service is lost.
        if (Relisten(listener, address)) continue;
        if (terminated_) break;
        WriteLog("ERROR, ServerThread::Execute, port " + port_ +
                 " cannot be listened on any more; the service ends");
        // Ends both loops; listener_lost_ is called after cleanup.
        lost = true;
        break;
      }
      // A success closes the episode and resets the back-off to 10 ms.
      if (failed_accepts > 0) {
        WriteLog("INFO, ServerThread::Execute, accepting again on port " + port_ + " after " +
                 std::to_string(failed_accepts) + " failed attempts");
        failed_accepts = 0;
        pause = std::chrono::milliseconds(10);
      }
      const int fd = listener.TakeDataSocket();
      const std::string peer = listener.PeerAddress();
      // A connection accepted after termination is closed, not served.
      if (terminated_) {
        if (fd >= 0) {
          Socket wake;
          wake.AdoptDataSocket(fd);
        }  // closed unserved
        break;
      }
      if (fd < 0) continue;
      // One address past twice its share is not even read: its rejects must not
      // take the threads that other hosts' associations need.
      const Admission::Connection verdict = admission_->CheckConnection(peer);
      if (verdict == Admission::Connection::kOverAddressShare) {
        Socket refused;
        refused.AdoptDataSocket(fd);
        continue;
      }
      if (verdict == Admission::Connection::kOverThreadMargin) {
        // Logged once per episode; the count of closed connections is reported when one is served
        // again.
        if (closed_at_once++ == 0) {
          WriteLog("ERROR, ServerThread::Execute, " + std::to_string(admission_->Connections()) +
                   " connections are open; new connections are closed at once until fewer are");
        }
        Socket refused;
        refused.AdoptDataSocket(fd);
        continue;
      }
      if (closed_at_once > 0) {
        WriteLog("INFO, ServerThread::Execute, serving new connections again after closing " +
                 std::to_string(closed_at_once));
        closed_at_once = 0;
      }
      WriteLog("INFO, ServerThread::Execute, New Connection: " + peer + ", " + std::to_string(fd));
      // Settings and TLS are snapshots taken now, so later SetAssociationSettings or SetTls calls
      // reach only later connections.
      ChildThread::Start(fd, peer, CurrentSettings(), admission_, CurrentTls());
    }
  }
  if (reserve >= 0) ::close(reserve);
  for (auto& listener : listeners) listener->Close();
  // Published before listener_lost_ runs, so WaitEnded already reports the end when the service
  // reacts to the loss.
  publish(0, true);
  // Not called for a requested termination, only for a listener that could not be reopened.
  if (lost && !terminated_ && listener_lost_) listener_lost_();
}

void ServerThread::TerminateAndWake(const std::string& /*port*/) {
  // Set before the eventfd write, so when poll wakes, the check after it sees termination.
  terminated_ = true;
  const uint64_t one = 1;
  if (wake_fd_ >= 0) {
    // The eventfd counter stays non-zero because it is never read, so any later poll also returns
    // at once.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
  }
}

uint16_t ServerThread::WaitListening() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return listening_known_; });
  return ended_ ? 0 : listening_port_;
}

int ServerThread::ListenError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return listen_error_;
}

bool ServerThread::WaitEnded(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [this] { return ended_; });
}

}  // namespace lumaxo
