#include "scp/ServerThread.h"

#include <chrono>
#include <thread>

#include "net/Socket.h"
#include "platform/Log.h"
#include "scp/ChildThread.h"

namespace lumaxo {
namespace {

// The association lock and the count it guards.
std::mutex g_association_lock;
int g_association_count = 0;

}  // namespace

int ServerThread::AssociationCount() {
  std::lock_guard<std::mutex> lock(g_association_lock);
  return g_association_count;
}

int ServerThread::ChangeAssociationCount(int delta) {
  std::lock_guard<std::mutex> lock(g_association_lock);
  g_association_count += delta;
  return g_association_count;
}

ServerThread::ServerThread(std::string port) : port_(std::move(port)) {}

ServerThread::~ServerThread() = default;

std::shared_ptr<ServerThread> ServerThread::Start(const std::string& port) {
  std::shared_ptr<ServerThread> thread(new ServerThread(port));
  // The thread keeps itself alive until its run ends (it frees itself).
  std::thread([thread] { thread->Execute(thread); }).detach();
  return thread;
}

void ServerThread::Execute(std::shared_ptr<ServerThread> self) {
  (void)self;
  Socket listener;
  auto publish = [this](uint16_t port, bool ended) {
    std::lock_guard<std::mutex> lock(mutex_);
    listening_known_ = true;
    listening_port_ = port;
    ended_ = ended;
    changed_.notify_all();
  };
  if (!listener.Listen(port_)) {
    WriteLog("ERROR, Couldn't initialize port: " + port_);
    publish(0, true);
    return;
  }
  WriteLog("INFO, Initialize port: " + port_);
  publish(listener.ListeningPort(), false);

  while (true) {
    if (!listener.Accept()) {
      // A failed accept closes the listener. It may be passing (descriptors
      // exhausted by a flood of connections, a connection aborted before it was
      // taken), so listening is taken up again rather than ended for good.
      if (terminated_) break;
      WriteLog("ERROR, ServerThread::Execute, accept failed, listening again on port " + port_);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (terminated_) break;
      if (!listener.Listen(port_)) {
        WriteLog("ERROR, Couldn't initialize port: " + port_);
        break;
      }
      continue;
    }
    const int fd = listener.TakeDataSocket();
    const std::string peer = listener.PeerAddress();
    if (terminated_) {
      if (fd >= 0) {
        Socket wake;
        wake.AdoptDataSocket(fd);
      }  // closed unserved
      break;
    }
    if (fd < 0) continue;
    WriteLog("INFO, ServerThread::Execute, New Connection: " + peer + ", " + std::to_string(fd));
    ChildThread::Start(fd, peer);
  }
  listener.Close();
  publish(0, true);
}

void ServerThread::TerminateAndWake(const std::string& port) {
  terminated_ = true;
  std::string wake_port = port;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    // Wake the port actually bound (a service name resolves to it too).
    if (listening_known_ && listening_port_ != 0) wake_port = std::to_string(listening_port_);
  }
  Socket wake;
  wake.Connect("localhost", wake_port);  // a failure is logged by the Socket
  wake.Close();
}

uint16_t ServerThread::WaitListening() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return listening_known_; });
  return ended_ ? 0 : listening_port_;
}

bool ServerThread::WaitEnded(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [this] { return ended_; });
}

}  // namespace lumaxo
