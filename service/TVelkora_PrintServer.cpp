#include "service/TVelkora_PrintServer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/FilmPaperTable.h"
#include "config/PrintConfiguration.h"
#include "config/PrintingRule.h"
#include "config/ServiceState.h"
#include "config/VersionText.h"
#include "dicom/AuditEvents.h"
#include "net/Socket.h"
#include "output/CrashRecovery.h"
#include "output/JobHistory.h"
#include "output/Outputs.h"
#include "output/ServiceMetrics.h"
#include "output/TlsSettings.h"
#include "platform/AuditTrail.h"
#include "platform/ExecutablePath.h"
#include "platform/Log.h"
#include "platform/MemoryBudget.h"
#include "platform/PortNumber.h"
#include "platform/PrintJobWatcher.h"
#include "platform/WholeFile.h"
#include "platform/WritableFolder.h"
#include "service/DailyLog.h"
#include "service/SettingsCheck.h"

namespace lumaxo {
namespace {

// Whether the day log can be written: opening it for appending creates it.
bool LogWritable(const std::string& path, std::string& reason) {
  const int fd = OpenForAppending(path);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

// The day log's bounds from MaxLogMBPerDay and LogMinFreeMB.
void ApplyLogLimits(const PrintConfiguration& config) {
  SetLogLimits(static_cast<uint64_t>(config.MaxLogMBPerDay) * 1000000,
               static_cast<uint64_t>(config.LogMinFreeMB) * 1000000);
}

}  // namespace

TVelkora_PrintServer::TVelkora_PrintServer(std::string executable_path,
                                           ServerThreadStarter start_listener)
    : executable_path_(std::move(executable_path)), start_listener_(std::move(start_listener)) {}

TVelkora_PrintServer::TVelkora_PrintServer(ServerThreadStarter start_listener)
    : TVelkora_PrintServer(ExecutablePath(), std::move(start_listener)) {}

TVelkora_PrintServer::~TVelkora_PrintServer() {
  if (server_ || tls_server_ || timer_) {
    bool stopped = true;
    ServiceStop(this, stopped);
  }
}

void TVelkora_PrintServer::SetTimerForTesting(TimerThread::Clock clock,
                                              std::chrono::milliseconds period) {
  timer_clock_ = std::move(clock);
  timer_period_ = period;
}

bool TVelkora_PrintServer::ReadSettings(const std::string& operation, Settings& settings) {
  const std::string folder = FolderOf(executable_path_);
  auto rules = std::make_shared<PrintingRuleList>();
  if (!LoadPrintingRules(*rules, folder + "printers.txt")) {
    WriteLog("ERROR, Printing rules file does not exists");
  }
  if (rules->empty()) {
    WriteLog("ERROR, There are no printing rules");
    return false;
  }
  const std::string ini = folder + "lumaxo.ini";
  auto table = std::make_shared<FilmPaperTable>();
  ReadFilmPaperTable(*table, ini);
  auto config = std::make_shared<PrintConfiguration>();
  ReadConfiguration(*config, ini);

  std::string reason;
  // Port=0 beside a TlsPort: DICOM TLS only.
  const bool plain_off = config->TlsEnabled() && config->Port == "0";
  settings.PortNumber = plain_off ? 0 : ParsePortSetting(config->Port, reason);
  if (settings.PortNumber == 0 && !plain_off) {
    WriteLog("ERROR, " + operation + ", Port=" + config->Port + " in " + ini + " " + reason);
    return false;
  }
  if (!ListenerEndpoints::From(*config, settings.Endpoints, reason)) {
    WriteLog("ERROR, " + operation + ", BindAddress=" + config->BindAddress + " in " + ini + ": " +
             reason);
    return false;
  }
  if (config->TlsEnabled() && !ReadTlsSettings(operation, ini, *config, settings)) return false;
  if (config->PacsTLS) {
    // Films for the PACS fail without it, the others print: told, not refused.
    std::string error;
    TlsOptions options;
    if (!PacsTlsContext(*config, &error)) {
      WriteLog("ERROR, " + operation + ", DICOM TLS to the PACS: " + error +
               ": no film can be sent there");
    } else if (PacsTlsOptions(*config, &options, &error)) {
      for (const TlsFileFinding& finding : CheckTlsFiles(
               options, "[PACS]", std::chrono::system_clock::now(), kCertificateWarning)) {
        WriteLog((finding.error ? "ERROR, " : "WARNING, ") + operation + ", " + finding.text);
      }
    }
  }
  if (!FolderTakesFiles(folder + "filmbox/", true, reason)) {
    WriteLog("ERROR, " + operation + ", films cannot be written in " + folder +
             "filmbox/: " + reason);
    return false;
  }
  // The same check as --check, with the same severities: what it calls an
  // error is one here, and settings under which nothing can print are refused.
  RuleCheck check = CheckRules(*rules, ini, false);
  for (SettingsFinding& finding : CheckCurves(config->Curves, *rules, false)) {
    check.findings.push_back(std::move(finding));
  }
  for (const SettingsFinding& finding : check.findings) {
    WriteLog((finding.kind == SettingsFinding::Kind::kError ? "ERROR, " : "WARNING, ") + operation +
             ", " + finding.text);
  }
  if (check.printable == 0) return false;
  settings.Rules = rules;
  settings.PaperTable = table;
  settings.Configuration = config;
  return true;
}

bool TVelkora_PrintServer::ReadTlsSettings(const std::string& operation, const std::string& ini,
                                           const PrintConfiguration& config, Settings& settings) {
  std::string reason;
  settings.TlsPortNumber = ParsePortSetting(config.TlsPort, reason);
  if (settings.TlsPortNumber == 0) {
    WriteLog("ERROR, " + operation + ", TlsPort=" + config.TlsPort + " in " + ini + " " + reason);
    return false;
  }
  if (settings.TlsPortNumber == settings.PortNumber) {
    WriteLog("ERROR, " + operation + ", TlsPort=" + config.TlsPort + " in " + ini +
             " is the plain Port too: give DICOM TLS a port of its own");
    return false;
  }
  settings.TlsEndpoints = settings.Endpoints;
  settings.TlsEndpoints.port = config.TlsPort;
  settings.Tls = ListenerTlsContext(config, &reason);
  if (!settings.Tls) {
    WriteLog("ERROR, " + operation + ", DICOM TLS on port " + config.TlsPort + ": " + reason);
    return false;
  }
  // Peers refuse an expired certificate; the operator hears of it before they do.
  TlsOptions options;
  ListenerTlsOptions(config, &options, &reason);
  for (const TlsFileFinding& finding :
       CheckTlsFiles(options, "", std::chrono::system_clock::now(), kCertificateWarning)) {
    WriteLog((finding.error ? "ERROR, " : "WARNING, ") + operation + ", " + finding.text);
  }
  return true;
}

std::shared_ptr<ServiceListener> TVelkora_PrintServer::StartListener(
    const std::string& operation, const ListenerEndpoints& endpoints, const ListenerLimits& limits,
    std::shared_ptr<const TlsContext> tls) {
  if (!start_listener_) return nullptr;
  std::shared_ptr<ServiceListener> listener =
      start_listener_(endpoints, limits, AssociationSettingsNow(), std::move(tls));
  std::string reason;
  if (listener && !listener->WaitListening(reason)) {
    WriteLog("ERROR, " + operation + ", cannot listen on port " + endpoints.port +
             (endpoints.addresses.empty() ? "" : " on " + endpoints.AddressText()) + ": " + reason);
    return nullptr;
  }
  return listener;
}

AssociationSettings TVelkora_PrintServer::AssociationSettingsNow() const {
  AssociationSettings settings;
  settings.state = state_;
  settings.history = history_;
  settings.node_refused = &AuditNodeRefused;
  return settings;
}

void TVelkora_PrintServer::Publish(ServiceState state) {
  state_ = state;
  SetServiceState(std::move(state));
}

void TVelkora_PrintServer::SetHistory(std::shared_ptr<JobHistory> history) {
  history_ = std::move(history);
  if (timer_) timer_->SetJobHistory(history_);
}

void TVelkora_PrintServer::ServiceStart(void* /*sender*/, bool& started) {
  const char kOperation[] = "TVelkora_PrintServer::ServiceStart";
  ServiceState state;
  state.ServiceFolder = FolderOf(executable_path_);
  state.LogsFolder = state.ServiceFolder + "logs/";
  std::string folder_error;  // reported below if the log cannot be written
  CreateFolders(state.LogsFolder, &folder_error);
  std::string ignored;
  CreateFolders(state.ServiceFolder + "messages/", &ignored);

  SetLogFile(DailyLogFileName(state.LogsFolder, LocalNow()));
  WriteLifecycleLog("INFO, **** DudivOrudud V" + GetVersionString(executable_path_) +
                    " is starting ****");
  std::string reason;
  if (!LogWritable(LogFile(), reason)) {
    // Without its folder the log's own error would only say that it is missing.
    if (!folder_error.empty()) reason = state.LogsFolder + " cannot be made: " + folder_error;
    WriteLog(std::string("ERROR, ") + kOperation + ", the log " + LogFile() +
             " cannot be written: " + reason);
    Publish(state);
    started = false;
    return;
  }

  Settings settings;
  if (!ReadSettings(kOperation, settings)) {
    Publish(state);
    started = false;
    return;
  }
  SetLogLevel(settings.Configuration->LogLevel);
  ApplyLogLimits(*settings.Configuration);
  // What a crash left half done is put right before any association writes.
  RecoverAfterCrash(state.ServiceFolder + "filmbox/", settings.Configuration->ImageDir);
  PrintJobWatcher::SetTimeout(settings.Configuration->PrintJobTimeout);
  // The job history opens (or is started anew) before the first association;
  // whatever becomes of it, the service prints.
  SetHistory(settings.Configuration->HistoryDays > 0
                 ? JobHistory::OpenForService(JobHistoryPath(state.ServiceFolder),
                                              settings.Configuration->HistoryDays,
                                              settings.Configuration->KeepPrintedFilmsDays)
                 : nullptr);

  // Published before any thread starts; read-only from here on.
  state.Configuration = settings.Configuration;
  state.PaperTable = settings.PaperTable;
  state.Rules = settings.Rules;
  Publish(state);

  // The listener: in lumaxod the print SCP's ServerThread, given the Port text.
  port_ = settings.Configuration->Port;
  port_number_ = settings.PortNumber;
  endpoints_ = settings.Endpoints;
  tls_port_ = settings.Tls ? settings.Configuration->TlsPort : "";
  tls_port_number_ = settings.TlsPortNumber;
  tls_endpoints_ = settings.TlsEndpoints;
  // The start is heard before any association can be refused.
  SetAuditCollector(settings.Configuration->AuditHost, settings.Configuration->AuditPort);
  AuditApplicationActivity(true);
  if (start_listener_) {
    const ListenerLimits limits = ListenerLimits::From(*settings.Configuration);
    bool listening = true;
    if (port_number_ != 0) {
      server_ = StartListener(kOperation, endpoints_, limits, nullptr);
      listening = server_ != nullptr;
    }
    if (listening && settings.Tls) {
      tls_server_ = StartListener(kOperation, tls_endpoints_, limits, settings.Tls);
      listening = tls_server_ != nullptr;
    }
    if (!listening) {
      StopListeners();
      AuditApplicationActivity(false);
      SetAuditCollector("", "");
      state.Rules.reset();
      Publish(state);
      started = false;
      return;
    }
  }

  // CUPS jobs' ends, as the job watcher learns them, reach their history rows.
  timer_ = std::make_unique<TimerThread>(state.LogsFolder, timer_clock_, timer_period_, history_);
  timer_->Resume();
  spool_retrier_ = std::make_unique<FilmSpoolRetrier>(
      ServiceOutputs::From(*settings.Configuration, state.ServiceFolder), history_);

  // The web console, when asked for: it never stops the service from starting.
  // It runs on threads of its own: it keeps the first listener (the count of
  // associations is the process's, whichever listener asks) and reads the
  // port through an atomic that a reload updates.
  console_port_->store(port_number_);
  console_ = WebConsole::Start(ConsoleView(state), state.ServiceFolder, ConsoleSources());
}

WebConsoleSources TVelkora_PrintServer::ConsoleSources() const {
  WebConsoleSources sources;
  sources.open_associations = [listener = server_] {
    return listener ? listener->OpenAssociations() : -1;
  };
  sources.dicom_port = [port = console_port_] { return port->load(); };
  sources.echo = EchoDestination;
  sources.counters = [] {
    return ServiceCounters{ServiceMetrics(), Socket::BytesReceived(), MemoryBudget::Held(),
                           MemoryBudget::Limit()};
  };
  sources.send_again = SendKeptFilmAgain;
  return sources;
}

WebConsoleView TVelkora_PrintServer::ConsoleView(const ServiceState& state) const {
  return WebConsoleView{state.Rules, state.Configuration, history_};
}

void TVelkora_PrintServer::ReloadHistory(const PrintConfiguration& config,
                                         const std::string& service_folder) {
  const std::shared_ptr<JobHistory> history = history_;
  if (config.HistoryDays <= 0) {
    if (history) {
      // Associations in progress finish their rows in the history they took.
      SetHistory(nullptr);
      WriteLifecycleLog("INFO, JobHistory, HistoryDays=0: films are no longer recorded");
    }
    return;
  }
  if (history && history->Recording()) {
    history->SetRetention(config.HistoryDays, config.KeepPrintedFilmsDays);
    return;
  }
  // Off until now, or a file that could not be opened: tried (again) now.
  SetHistory(JobHistory::OpenForService(JobHistoryPath(service_folder), config.HistoryDays,
                                        config.KeepPrintedFilmsDays));
}

void TVelkora_PrintServer::ReloadConsole(const WebConsoleView& view,
                                         const std::string& service_folder) {
  // The running console shows the new settings whether or not it is restarted.
  if (console_) console_->Hand(view);
  WebConsoleSettings wanted;
  std::string error;
  const bool usable = WebConsoleSettingsOf(*view.config, service_folder, &wanted, &error);
  if (usable && console_ && console_->Settings() == wanted) return;
  if (usable && wanted.port == 0) {
    if (console_) {
      console_.reset();  // waits for requests in progress
      WriteLifecycleLog("INFO, WebConsole, stopped: WebPort is 0");
    }
    return;
  }
  const std::string verb = console_ ? "not restarted: " : "not started: ";
  auto running = [this] {
    return console_
               ? "; the console on port " + std::to_string(console_->Port()) + " runs on as it was"
               : std::string();
  };
  if (!usable) {
    WriteLog("ERROR, WebConsole, " + verb + error + running());
    return;
  }
  if (console_ && console_->Settings().port == wanted.port) {
    // Its port must be free before another address or token can have it.
    const WebConsoleSettings old = console_->Settings();
    console_.reset();
    console_ = WebConsole::Open(wanted, view, service_folder, ConsoleSources(), &error);
    if (!console_) {
      std::string ignored;
      console_ = WebConsole::Open(old, view, service_folder, ConsoleSources(), &ignored);
      WriteLog("ERROR, WebConsole, " + verb + error + running());
    }
    return;
  }
  std::unique_ptr<WebConsole> fresh =
      WebConsole::Open(wanted, view, service_folder, ConsoleSources(), &error);
  if (!fresh) {
    WriteLog("ERROR, WebConsole, " + verb + error + running());
    return;
  }
  console_ = std::move(fresh);
}

bool TVelkora_PrintServer::ServiceReload() {
  const char kOperation[] = "TVelkora_PrintServer::ServiceReload";
  WriteLifecycleLog(std::string("INFO, ") + kOperation +
                    ", reading printers.txt and lumaxo.ini again");
  Settings settings;
  bool ok = ReadSettings(kOperation, settings);
  const ListenerLimits limits =
      ok ? ListenerLimits::From(*settings.Configuration) : ListenerLimits();
  std::shared_ptr<ServiceListener> listener = server_;
  std::shared_ptr<ServiceListener> tls_listener = tls_server_;
  bool old_ended = false;      // the running plain listener was ended to free its port
  bool old_tls_ended = false;  // the same for the TLS listener
  if (ok) {
    ok = ReplaceListener(kOperation, server_, port_number_, endpoints_, settings.PortNumber,
                         settings.Endpoints, limits, nullptr, &listener, &old_ended);
  }
  if (ok) {
    ok = ReplaceListener(kOperation, tls_server_, tls_port_number_, tls_endpoints_,
                         settings.TlsPortNumber, settings.TlsEndpoints, limits, settings.Tls,
                         &tls_listener, &old_tls_ended);
    if (!ok && listener != server_) {
      // The plain listener started for the new settings goes again.
      if (listener) listener->TerminateAndWake(settings.Endpoints.port);
      if (old_ended && server_) {
        server_ = StartListener(kOperation, endpoints_, ListenerLimits::From(*state_.Configuration),
                                nullptr);
      }
    }
  }
  if (!ok) {
    WriteLog(std::string("ERROR, ") + kOperation +
             ", the new settings are refused; the running ones stay in force");
    return false;
  }

  // Associations already accepted keep the settings they started with.
  ServiceState state = state_;
  state.Configuration = settings.Configuration;
  state.PaperTable = settings.PaperTable;
  state.Rules = settings.Rules;
  Publish(state);
  SetLogLevel(settings.Configuration->LogLevel);
  ApplyLogLimits(*settings.Configuration);
  PrintJobWatcher::SetTimeout(settings.Configuration->PrintJobTimeout);
  SetAuditCollector(settings.Configuration->AuditHost, settings.Configuration->AuditPort);
  ReloadHistory(*settings.Configuration, state.ServiceFolder);
  if (spool_retrier_) {
    spool_retrier_->Reconfigure(ServiceOutputs::From(*settings.Configuration, state.ServiceFolder),
                                history_);
  }
  if (listener != server_) {
    if (server_ && !old_ended) server_->TerminateAndWake(port_);
    server_ = listener;  // started with the new limits
  } else if (server_) {
    server_->ApplyLimits(limits);
  }
  if (tls_listener != tls_server_) {
    if (tls_server_ && !old_tls_ended) tls_server_->TerminateAndWake(tls_port_);
    tls_server_ = tls_listener;  // started with the new limits and context
  } else if (tls_server_) {
    tls_server_->ApplyLimits(limits);
    tls_server_->SetTls(settings.Tls);
  }
  port_ = settings.Configuration->Port;
  port_number_ = settings.PortNumber;
  endpoints_ = settings.Endpoints;
  console_port_->store(port_number_);
  tls_port_ = settings.Tls ? settings.Configuration->TlsPort : "";
  tls_port_number_ = settings.TlsPortNumber;
  tls_endpoints_ = settings.TlsEndpoints;
  // The associations that follow get the settings and the history now in force.
  for (const auto& listener : {server_, tls_server_}) {
    if (listener) listener->SetAssociationSettings(AssociationSettingsNow());
  }
  ReloadConsole(ConsoleView(state), state.ServiceFolder);
  WriteLifecycleLog(std::string("INFO, ") + kOperation + ", " +
                    std::to_string(settings.Rules->size()) + " printing rules in force, port " +
                    std::to_string(port_number_) +
                    (tls_port_number_ != 0 ? ", DICOM TLS port " + std::to_string(tls_port_number_)
                                           : std::string()));
  return true;
}

bool TVelkora_PrintServer::ReplaceListener(
    const std::string& operation, std::shared_ptr<ServiceListener>& running, uint16_t current_port,
    const ListenerEndpoints& current, uint16_t wanted_port, const ListenerEndpoints& wanted,
    const ListenerLimits& limits, std::shared_ptr<const TlsContext> tls,
    std::shared_ptr<ServiceListener>* replacement, bool* old_ended) {
  *replacement = running;
  *old_ended = false;
  if (!start_listener_) return true;
  if (wanted_port == 0) {
    replacement->reset();  // none any more: the running one ends once the reload is in force
    return true;
  }
  if (wanted_port != current_port || !running) {
    *replacement = StartListener(operation, wanted, limits, std::move(tls));
    return *replacement != nullptr;
  }
  if (wanted.addresses == current.addresses) return true;
  // The same port on other addresses: an address listened on now would refuse
  // a second socket, so the old listener goes first and comes back on failure.
  running->TerminateAndWake(current.port);
  running->WaitEnded(5000);
  *old_ended = true;
  *replacement = StartListener(operation, wanted, limits, tls);
  if (*replacement) return true;
  running = StartListener(operation, current, ListenerLimits::From(*state_.Configuration), tls);
  *replacement = running;
  *old_ended = false;
  return false;
}

void TVelkora_PrintServer::StopListeners() {
  if (server_) {
    server_->TerminateAndWake(port_);
    server_.reset();
  }
  if (tls_server_) {
    tls_server_->TerminateAndWake(tls_port_);
    tls_server_.reset();
  }
}

void TVelkora_PrintServer::ServiceStop(void* /*sender*/, bool& /*stopped*/) {
  WriteLog("INFO, TVelkora_PrintServer::ServiceStop, Start");
  if (server_ || tls_server_ || timer_) AuditApplicationActivity(false);
  SetAuditCollector("", "");
  StopListeners();
  console_.reset();  // waits for requests in progress
  if (timer_) {
    timer_->Terminate();
    timer_.reset();  // ends at once: its sleep is a wait on a condition variable
  }
  spool_retrier_.reset();  // after the film it is sending, if any
  // The rows of the films printed so far reach the file before the stop's
  // last line, within a bound however long another process holds the file.
  if (history_) history_->Flush(HistoryWriter::kDrainLimit);
  // Association threads that took the history or the rule list keep them
  // alive until they end.
  SetHistory(nullptr);
  ServiceState state = state_;
  state.Rules.reset();
  Publish(std::move(state));
  // Lines dropped by the log's bounds are counted where operators look.
  if (const uint64_t dropped = LogLinesDropped(); dropped > 0) {
    WriteLifecycleLog("WARNING, TVelkora_PrintServer::ServiceStop, " + std::to_string(dropped) +
                      " log lines were dropped by the bounds of the day log");
  }
  WriteLifecycleLog("INFO, **** DudivOrudud V" + GetVersionString(executable_path_) +
                    " is finishing ****");
  CloseLog();
}

}  // namespace lumaxo
