// The print service object: its start, reload and stop.
//
// Start finds the service folder (the folder of the executable, never the
// working directory), creates "logs/" and "messages/" there, opens the day's
// log, loads "printers.txt", the film-to-paper table and "lumaxo.ini", opens
// the job history, and starts the listener (with the starter given to the
// constructor, see service/ServiceListener.h), a second one for DICOM TLS when
// TlsPort is set, the spool retrier, the housekeeping timer and the web
// console, handing each what it needs; no part of the service reads the state
// it also publishes through SetServiceState(), which is left for those who
// watch the service from outside (its tests). A start
// that cannot work (no rules, a port setting that names no port, a port that
// cannot be opened, TLS files that make no TLS context, a log or "filmbox/"
// that cannot be written) logs why and reports that the service did not start; settings
// that will fail films later are logged as warnings. Reload reads the files
// again and hands them to the listeners for the associations that follow. Stop ends
// the listener and the timer, drops the rule list from the process-wide state
// (threads that hold it keep it alive) and closes the log. Start, reload and
// stop are called from one thread.
#ifndef LUMAXO_SERVICE_TVELKORA_PRINTSERVER_H_
#define LUMAXO_SERVICE_TVELKORA_PRINTSERVER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "config/FilmPaperTable.h"
#include "config/PrintConfiguration.h"
#include "config/PrintingRule.h"
#include "config/ServiceState.h"
#include "net/TlsContext.h"
#include "output/FilmSpool.h"
#include "output/JobHistory.h"
#include "service/ServiceListener.h"
#include "service/TimerThread.h"
#include "service/WebConsole.h"

namespace lumaxo {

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

  // Starts the service. Clears `started` when it did not start; the reasons
  // are in the log (and on the log console). `sender` is not used.
  void ServiceStart(void* sender, bool& started);

  // Reads "printers.txt" and "lumaxo.ini" again after a successful start and
  // puts them in force, the listeners' limits (MaxAssociations,
  // MaxAssociationsPerAddress, MemoryBudgetMB) included; listens on the new
  // port first when it changed (Port and TlsPort alike). New bind addresses on
  // the same port are listened on once the old
  // listener has closed; when they cannot be, the old listener is started
  // again. The TLS listener gets a TLS context made from the files as they
  // are now (renewed certificates); its associations in progress keep theirs.
  // The job history takes HistoryDays and KeepPrintedFilmsDays as they are
  // now, and the web console is restarted when one of its keys (WebPort,
  // WebBind, WebToken, WebHostNames, WebReprint) changed (a console that
  // cannot start is an ERROR line, not a refusal: the running one stays).
  // Associations in progress keep the settings they
  // started with. Settings
  // that would not start (no rules, a port that cannot be opened, ...) are
  // refused with an ERROR line and the running ones stay: returns false.
  bool ServiceReload();

  // Stops the service; leaves `stopped` set. Does not wait for association
  // threads. `sender` is not used. Safe to call without a successful start.
  void ServiceStop(void* sender, bool& stopped);

  // For tests: the timer's clock and period (users get the defaults).
  void SetTimerForTesting(TimerThread::Clock clock, std::chrono::milliseconds period);

 private:
  struct Settings {
    std::shared_ptr<const PrintingRuleList> Rules;
    std::shared_ptr<const FilmPaperTable> PaperTable;
    std::shared_ptr<const PrintConfiguration> Configuration;
    uint16_t PortNumber = 0;                // 0: no plain listener (Port=0 beside a TlsPort)
    ListenerEndpoints Endpoints;            // Port and the bind addresses
    uint16_t TlsPortNumber = 0;             // 0: no DICOM TLS listener
    ListenerEndpoints TlsEndpoints;         // TlsPort and the same addresses
    std::shared_ptr<const TlsContext> Tls;  // made from the files just read
  };
  // Reads and checks the files as a start does; false (logged) when they would
  // not start. `operation` names the caller in log lines.
  bool ReadSettings(const std::string& operation, Settings& settings);
  // Starts a listener on `endpoints` with `limits` (DICOM TLS with `tls`) and
  // waits until it listens; null (logged) when it cannot.
  std::shared_ptr<ServiceListener> StartListener(const std::string& operation,
                                                 const ListenerEndpoints& endpoints,
                                                 const ListenerLimits& limits,
                                                 std::shared_ptr<const TlsContext> tls);
  // The TlsPort part of ReadSettings: the port and a TLS context from the
  // files; false (logged) when they would not start. Logs what is wrong with
  // the files (permissions, expiry).
  bool ReadTlsSettings(const std::string& operation, const std::string& ini,
                       const PrintConfiguration& config, Settings& settings);
  // For a reload: the listener for `wanted` on `wanted_port` (0: none) in
  // place of `running` (on `current_port`, `current`), with `tls` for a TLS
  // one: a new port is listened on first; other addresses on the same port
  // only once `running` has ended (`*old_ended`), and when they cannot be,
  // `running` is started again in place. False (logged) when the new one
  // cannot listen.
  bool ReplaceListener(const std::string& operation, std::shared_ptr<ServiceListener>& running,
                       uint16_t current_port, const ListenerEndpoints& current,
                       uint16_t wanted_port, const ListenerEndpoints& wanted,
                       const ListenerLimits& limits, std::shared_ptr<const TlsContext> tls,
                       std::shared_ptr<ServiceListener>* replacement, bool* old_ended);
  // What the listeners hand the associations they accept from now on: the
  // state and history in force, the audit trail.
  AssociationSettings AssociationSettingsNow() const;
  // Puts `state` in force: the service's own, and published for the readers of
  // the process-wide state (the web console).
  void Publish(ServiceState state);
  // Puts `history` (null: none) in force: the service's own, handed to the
  // timer, and published for the web console. Associations get it through
  // AssociationSettingsNow.
  void SetHistory(std::shared_ptr<JobHistory> history);
  // Asks both listeners to end and forgets them.
  void StopListeners();
  // What the web console shows of the service: the open associations of the
  // plain listener in force, the port through console_port_, the counters,
  // and the service's own C-ECHO and road for a kept film.
  WebConsoleSources ConsoleSources() const;
  // The settings in force and the history as the console is handed them.
  WebConsoleView ConsoleView(const ServiceState& state) const;
  // For a reload: HistoryDays and KeepPrintedFilmsDays of `config` put in
  // force (the history opened, closed, or its retention changed).
  void ReloadHistory(const PrintConfiguration& config, const std::string& service_folder);
  // For a reload: the console that the Web keys of `view.config` ask for,
  // restarted when they changed (its port freed first
  // when it stays the same), handed `view` either way. A console that must
  // not or cannot start is one ERROR line, and the running one runs on.
  void ReloadConsole(const WebConsoleView& view, const std::string& service_folder);

  const std::string executable_path_;
  const ServerThreadStarter start_listener_;
  std::string port_;             // the Port text in force
  uint16_t port_number_ = 0;     // the port it names
  ListenerEndpoints endpoints_;  // the endpoints in force
  std::shared_ptr<ServiceListener> server_;
  std::string tls_port_;             // the TlsPort text in force, empty when off
  uint16_t tls_port_number_ = 0;     // the port it names
  ListenerEndpoints tls_endpoints_;  // the TLS endpoints in force
  std::shared_ptr<ServiceListener> tls_server_;
  std::unique_ptr<TimerThread> timer_;
  ServiceState state_;                   // the state in force (published too)
  std::shared_ptr<JobHistory> history_;  // the job history in force; null: none
  // Sends the films the PACS or a film printer did not take again.
  std::unique_ptr<FilmSpoolRetrier> spool_retrier_;
  std::unique_ptr<WebConsole> console_;  // null unless WebPort asks for one
  std::shared_ptr<std::atomic<int>> console_port_ = std::make_shared<std::atomic<int>>(0);
  TimerThread::Clock timer_clock_;
  std::chrono::milliseconds timer_period_ = TimerThread::kPeriod;
};

}  // namespace lumaxo

#endif  // LUMAXO_SERVICE_TVELKORA_PRINTSERVER_H_
