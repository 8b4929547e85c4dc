// The print service object: its start and stop.
//
// Start finds the service folder (the folder of the executable, never the
// working directory), creates "logs/" and "messages/" there, opens the day's
// log, loads "printers.txt", the film-to-paper table and "lumaxo.ini",
// publishes them through SetServiceState() and starts the listener (with the
// starter given to the constructor, see service/ServiceListener.h) and the
// housekeeping timer. Stop ends both, drops the
// rule list from the process-wide state (threads that hold it keep it alive)
// and closes the log. Start and stop are called from one thread.
#ifndef LUMAXO_SERVICE_TVELKORA_PRINTSERVER_H_
#define LUMAXO_SERVICE_TVELKORA_PRINTSERVER_H_

#include <chrono>
#include <memory>
#include <string>

#include "service/ServiceListener.h"
#include "service/TimerThread.h"

namespace lumaxo {

inline constexpr char kServiceName[] = "Velkora_PrintServer";
inline constexpr char kServiceDisplayName[] = "VelkoraSoft DudivOrudud";

class TVelkora_PrintServer {
 public:
  // `executable_path` is the service executable; its folder is the service
  // folder. `start_listener` starts the listener; null: the service runs
  // without one.
  TVelkora_PrintServer(std::string executable_path, ServerThreadStarter start_listener);
  // The running executable.
  explicit TVelkora_PrintServer(ServerThreadStarter start_listener);
  // Stops what a start left running.
  ~TVelkora_PrintServer();
  TVelkora_PrintServer(const TVelkora_PrintServer&) = delete;
  TVelkora_PrintServer& operator=(const TVelkora_PrintServer&) = delete;

  // Starts the service. Clears `started` when it did not start (no printing
  // rules); the reasons are in the log. `sender` is not used.
  void ServiceStart(void* sender, bool& started);

  // Stops the service; leaves `stopped` set. Does not wait for association
  // threads. `sender` is not used. Safe to call without a successful start.
  void ServiceStop(void* sender, bool& stopped);

  // For tests: the timer's clock and period (users get the defaults).
  void SetTimerForTesting(TimerThread::Clock clock, std::chrono::milliseconds period);

 private:
  const std::string executable_path_;
  const ServerThreadStarter start_listener_;
  std::string port_;
  std::shared_ptr<ServiceListener> server_;
  std::unique_ptr<TimerThread> timer_;
  TimerThread::Clock timer_clock_;
  std::chrono::milliseconds timer_period_ = TimerThread::kPeriod;
};

}  // namespace lumaxo

#endif  // LUMAXO_SERVICE_TVELKORA_PRINTSERVER_H_
