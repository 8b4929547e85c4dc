#include "service/TVelkora_PrintServer.h"

#include <filesystem>
#include <system_error>

#include "config/FilmPaperTable.h"
#include "config/PrintConfiguration.h"
#include "config/PrintingRule.h"
#include "config/ServiceState.h"
#include "config/VersionText.h"
#include "platform/ExecutablePath.h"
#include "platform/Log.h"
#include "service/DailyLog.h"

namespace lumaxo {

TVelkora_PrintServer::TVelkora_PrintServer(std::string executable_path,
                                           ServerThreadStarter start_listener)
    : executable_path_(std::move(executable_path)), start_listener_(std::move(start_listener)) {}

TVelkora_PrintServer::TVelkora_PrintServer(ServerThreadStarter start_listener)
    : TVelkora_PrintServer(ExecutablePath(), std::move(start_listener)) {}

TVelkora_PrintServer::~TVelkora_PrintServer() {
  if (server_ || timer_) {
    bool stopped = true;
    ServiceStop(this, stopped);
  }
}

void TVelkora_PrintServer::SetTimerForTesting(TimerThread::Clock clock,
                                              std::chrono::milliseconds period) {
  timer_clock_ = std::move(clock);
  timer_period_ = period;
}

void TVelkora_PrintServer::ServiceStart(void* /*sender*/, bool& started) {
  ServiceState state;
  state.ServiceFolder = FolderOf(executable_path_);
  state.LogsFolder = state.ServiceFolder + "logs/";
  std::error_code error;
  std::filesystem::create_directories(state.LogsFolder, error);
  std::filesystem::create_directories(state.ServiceFolder + "messages/", error);

  SetLogFile(DailyLogFileName(state.LogsFolder, LocalNow()));
  WriteLog("INFO, **** DudivOrudud V" + GetVersionString(executable_path_) + " is starting ****");

  auto rules = std::make_shared<PrintingRuleList>();
  if (!LoadPrintingRules(*rules, state.ServiceFolder + "printers.txt")) {
    WriteLog("ERROR, Printing rules file does not exists");
  }
  if (rules->empty()) {
    WriteLog("ERROR, There are no printing rules");
    SetServiceState(state);
    started = false;
    return;
  }

  const std::string ini = state.ServiceFolder + "lumaxo.ini";
  auto table = std::make_shared<FilmPaperTable>();
  ReadFilmPaperTable(*table, ini);
  auto config = std::make_shared<PrintConfiguration>();
  ReadConfiguration(*config, ini);
  SetLogLevel(config->LogLevel);

  // Published before any thread starts; read-only from here on.
  state.Configuration = config;
  state.PaperTable = table;
  state.Rules = rules;
  SetServiceState(state);

  // The listener: in lumaxod the print SCP's ServerThread, given the Port text.
  port_ = config->Port;
  if (start_listener_) server_ = start_listener_(port_);

  timer_ = std::make_unique<TimerThread>(state.LogsFolder, timer_clock_, timer_period_);
  timer_->Resume();
}

void TVelkora_PrintServer::ServiceStop(void* /*sender*/, bool& /*stopped*/) {
  WriteLog("INFO, TVelkora_PrintServer::ServiceStop, Start");
  if (server_) {
    server_->TerminateAndWake(port_);
    server_.reset();
  }
  if (timer_) {
    timer_->Terminate();
    timer_.reset();  // ends at once: its sleep is a wait on a condition variable
  }
  // Association threads that took the rule list keep it alive until they end.
  ServiceState state = GetServiceState();
  state.Rules.reset();
  SetServiceState(std::move(state));
  WriteLog("INFO, **** DudivOrudud V" + GetVersionString(executable_path_) + " is finishing ****");
  CloseLog();
}

}  // namespace lumaxo
