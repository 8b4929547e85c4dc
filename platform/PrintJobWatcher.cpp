/*
 * Follows submitted CUPS jobs with one process-wide Watcher that a single background thread
 * drives. Watch puts a job in jobs_ and starts the thread the first time. Each poll round, Run
 * swaps jobs_ into batch_, queries the scheduler without holding the lock, and then merges under
 * the lock: it updates states, moves ended jobs into the bounded ended_ list, and puts unfinished
 * ones back. Watching, WaitIdle, WaitForJob and ProgressOf read this shared state under the same
 * mutex; idle_ wakes them after every round. The public PrintJobWatcher functions only forward to
 * the instance.
 */
#include "platform/PrintJobWatcher.h"

#include <cups/cups.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Log.h"

namespace lumaxo {
namespace {

using Clock = std::chrono::steady_clock;
using JobEnd = PrintJobWatcher::JobEnd;

// Ends remembered for WaitForJob.
constexpr size_t kMaxEnded = 64;

// deadline is fixed when Watch runs, from the time-out then in effect; a later SetTimeout does not
// move it.
struct WatchedJob {
  std::string printer;
  int id = 0;
  std::string title;
  Clock::time_point deadline;
  // As the last poll found it.
  ipp_jstate_t state = IPP_JSTATE_PENDING;
};

// An end is looked up by printer and id together.
struct EndedJob {
  std::string printer;
  int id = 0;
  JobEnd end = JobEnd::kUnknown;
  std::string why;  // for a failed job: its state, reasons and the printer's message
};

// known stays false when no connection, no response, an error status or no job-state attribute
// came back; state is then meaningless.
struct JobStatus {
  bool known = false;
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  std::string reasons;
  std::string message;  // job-printer-state-message
  std::string why;      // set by Check for a failed job
};

// Comma-joins every string value of a multi-valued attribute; a null attribute gives "".
std::string JoinStrings(ipp_attribute_t* attr) {
  std::string out;
  for (int i = 0; attr != nullptr && i < ippGetCount(attr); ++i) {
    const char* s = ippGetString(attr, i, nullptr);
    if (s == nullptr) continue;
    if (!out.empty()) out += ",";
    out += s;
  }
  return out;
}

const char* StateName(ipp_jstate_t state) {
  switch (state) {
    case IPP_JSTATE_PENDING:
      return "pending";
    case IPP_JSTATE_HELD:
      return "held";
    case IPP_JSTATE_PROCESSING:
      return "processing";
    case IPP_JSTATE_STOPPED:
      return "stopped";
    case IPP_JSTATE_CANCELED:
      return "canceled";
    case IPP_JSTATE_ABORTED:
      return "aborted";
    case IPP_JSTATE_COMPLETED:
      return "completed";
  }
  return "unknown";
}

class Watcher {
 public:
  // A function-local static built on first use and destroyed during normal process exit, which
  // stops the thread.
  static Watcher& Instance() {
    static Watcher watcher;
    return watcher;
  }

  void Watch(const std::string& printer, int id, const std::string& title) {
    std::lock_guard<std::mutex> lock(mutex_);
    // After the destructor began, new jobs are dropped without a log line.
    if (stopping_) return;
    if (jobs_.size() >= PrintJobWatcher::kMaxJobs) {
      WriteLog("WARNING, PrintJobWatcher, too many jobs followed, job " + std::to_string(id) +
               " on " + printer + " is not followed");
      return;
    }
    // The thread is started only once; a failed start leaves the job unrecorded, so jobs never
    // pile up without a poller.
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error& e) {
        WriteLog("WARNING, PrintJobWatcher, job " + std::to_string(id) + " on " + printer +
                 " is not followed: " + e.what());
        return;
      }
    }
    jobs_.push_back(
        {printer, id, title, Clock::now() + std::chrono::seconds(timeout_seconds_.load())});
    // Wakes Run only from its wait on an empty list; a round already waiting for the poll interval
    // ignores it.
    wake_.notify_all();
  }

  size_t Watching() {
    std::lock_guard<std::mutex> lock(mutex_);
    // During a poll the polled jobs sit in batch_, counted by polling_, while jobs added meanwhile
    // are in jobs_.
    return jobs_.size() + polling_;
  }

  bool WaitIdle(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once when already idle; false means jobs were still followed when time ran out.
    return idle_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                          [this] { return jobs_.empty() && polling_ == 0; });
  }

  JobEnd WaitForJob(const std::string& printer, int id, int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    JobEnd end = JobEnd::kUnknown;
    // Rechecked after each poll round; the loop does not stop at the first match, so the newest
    // end of a repeated printer and id wins.
    idle_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
      for (const EndedJob& e : ended_) {
        if (e.id == id && e.printer == printer) end = e.end;
      }
      return end != JobEnd::kUnknown;
    });
    return end;
  }

  PrintJobWatcher::Progress ProgressOf(const std::string& printer, int id) {
    using Phase = PrintJobWatcher::Phase;
    std::lock_guard<std::mutex> lock(mutex_);
    // batch_ is searched too, so a job keeps the state of the previous poll while it is being
    // polled again.
    for (const std::list<WatchedJob>* list : {&jobs_, &batch_}) {
      for (const WatchedJob& job : *list) {
        if (job.id != id || job.printer != printer) continue;
        const bool printing = job.state == IPP_JSTATE_PROCESSING || job.state == IPP_JSTATE_STOPPED;
        return {printing ? Phase::kPrinting : Phase::kPending, ""};
      }
    }
    // Searched newest first, matching WaitForJob's choice of the latest end.
    for (auto it = ended_.rbegin(); it != ended_.rend(); ++it) {
      if (it->id != id || it->printer != printer) continue;
      return {it->end == JobEnd::kCompleted ? Phase::kDone : Phase::kFailed, it->why};
    }
    return {};
  }

  // Atomic because they are read without the mutex: by Run between rounds and by Watch.
  std::atomic<int> timeout_seconds_{120};
  std::atomic<int> poll_milliseconds_{2000};

 private:
  Watcher() {
    // The log's own statics must outlive this object, which logs while it
    // is destroyed: touching them now constructs them first.
    (void)LogFile();
  }

  // stopping_ is set under the lock so every wait predicate sees it; the lock is dropped before
  // the join because Run must take it again to leave.
  ~Watcher() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    lock.unlock();
    if (thread_.joinable()) thread_.join();
    if (!jobs_.empty() && LogAt(1)) {
      WriteLog("INFO, PrintJobWatcher, " + std::to_string(jobs_.size()) +
               " print job(s) no longer followed at exit");
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (jobs_.empty()) {
        idle_.notify_all();
        wake_.wait(lock, [this] { return stopping_.load() || !jobs_.empty(); });
        continue;
      }
      // Sleeps one poll interval and wakes early only for stopping, so a new job is first polled
      // up to one interval after Watch.
      wake_.wait_for(lock, std::chrono::milliseconds(poll_milliseconds_.load()),
                     [this] { return stopping_.load(); });
      if (stopping_) break;
      // Poll a snapshot without the lock so that Watch never waits for CUPS.
      // batch_ is changed only under the lock; the poll only reads it.
      batch_.swap(jobs_);
      polling_ = batch_.size();
      lock.unlock();
      std::vector<std::pair<JobEnd, JobStatus>> results;
      for (const WatchedJob& job : batch_) {
        JobStatus status;
        // Once stopping begins, the jobs not yet checked get kUnknown and no CUPS request, so exit
        // waits for only one query.
        const JobEnd end = stopping_ ? JobEnd::kUnknown : Check(job, &status);
        results.emplace_back(end, std::move(status));
      }
      // Each round gets a new connection, and a failed round does not leave a broken one behind.
      CloseConnection();
      lock.lock();
      polling_ = 0;
      std::list<EndedJob> ended;
      // results matches batch_ element for element, since nothing changes batch_ while the lock is
      // released.
      auto result = results.begin();
      for (auto job = batch_.begin(); job != batch_.end(); ++result) {
        // A failed query keeps the state from the earlier poll instead of resetting it.
        if (result->second.known) job->state = result->second.state;
        if (result->first == JobEnd::kUnknown) {
          ++job;
        } else {
          ended.push_back({job->printer, job->id, result->first, result->second.why});
          job = batch_.erase(job);
        }
      }
      // Jobs that are still followed go ahead of those watched during the poll, keeping the order
      // of Watch calls.
      jobs_.splice(jobs_.begin(), batch_);
      ended_.splice(ended_.end(), ended);
      while (ended_.size() > kMaxEnded) ended_.pop_front();
      // Wakes WaitIdle and WaitForJob alike; each checks its own condition.
      idle_.notify_all();
    }
    CloseConnection();
  }

  // How the job ended; kUnknown while it needs more following.
  JobEnd Check(const WatchedJob& job, JobStatus* result) {
    // The status is written into the caller's slot, so Run keeps its state and why even when the
    // job goes on.
    JobStatus& status = *result;
    status = Query(job);
    const std::string name =
        "Print job " + std::to_string(job.id) + " (" + job.title + ") on " + job.printer;
    if (status.known) {
      // Pending, held and processing fall through to the deadline check; stopped counts as an end
      // at once.
      switch (status.state) {
        case IPP_JSTATE_COMPLETED:
          if (LogAt(1)) WriteLog("INFO, " + name + " completed");
          return JobEnd::kCompleted;
        case IPP_JSTATE_STOPPED:
        case IPP_JSTATE_CANCELED:
        case IPP_JSTATE_ABORTED:
          status.why = std::string(StateName(status.state)) + ", reasons=" + status.reasons +
                       ", printer says: " + PrinterMessage(job, status);
          WriteLog("ERROR, " + name + " " + status.why);
          return JobEnd::kFailed;
        default:
          break;
      }
    }
    // An unknown status also reaches here, so an unreachable scheduler ends each job as failed
    // once its deadline passes.
    if (Clock::now() < job.deadline) return JobEnd::kUnknown;
    status.why = "not finished after " + std::to_string(timeout_seconds_.load()) +
                 " s, state=" + (status.known ? StateName(status.state) : "unknown") +
                 ", reasons=" + status.reasons + ", printer says: " + PrinterMessage(job, status);
    WriteLog("ERROR, " + name + " " + status.why);
    return JobEnd::kFailed;
  }

  // Asks the scheduler for the queue's state with a second request, then falls back to the job's
  // own message, then to libcups' last error text.
  std::string PrinterMessage(const WatchedJob& job, const JobStatus& status) {
    std::string message;
    if (Connect()) {
      ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
      AddPrinterUri(request, job.printer);
      static const char* const kWanted[] = {"printer-state-message", "printer-state-reasons"};
      ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                    kWanted);
      if (ipp_t* response = cupsDoRequest(http_, request, "/")) {
        // Status codes up to IPP_STATUS_OK_CONFLICTING are the successful range.
        if (ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING) {
          message = JoinStrings(ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT));
          const std::string reasons =
              JoinStrings(ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD));
          // The keyword "none" adds nothing, so it is left out.
          if (!reasons.empty() && reasons != "none") message += " (" + reasons + ")";
        }
        ippDelete(response);
      }
    }
    if (message.empty()) message = status.message;
    // A thread's first libcups error text is null until something failed.
    if (message.empty() && cupsLastErrorString() != nullptr) message = cupsLastErrorString();
    return message;
  }

  JobStatus Query(const WatchedJob& job) {
    JobStatus status;
    // Without a connection the status stays unknown and the caller's deadline decides.
    if (!Connect()) return status;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    AddPrinterUri(request, job.printer);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job.id);
    static const char* const kWanted[] = {"job-state", "job-state-reasons",
                                          "job-printer-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  kWanted);
    ipp_t* response = cupsDoRequest(http_, request, "/");
    if (response == nullptr) {
      CloseConnection();  // reconnect on the next poll
      return status;
    }
    if (ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING) {
      if (ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
        status.known = true;
        status.state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
      }
      status.reasons =
          JoinStrings(ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD));
      status.message =
          JoinStrings(ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT));
    }
    ippDelete(response);
    return status;
  }

  // The queue name is escaped into an ipp URI on localhost under /printers/.
  static void AddPrinterUri(ipp_t* request, const std::string& printer) {
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", printer.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  }

  bool Connect() {
    // The connection is opened once per round and shared by Query and PrinterMessage until
    // CloseConnection.
    if (http_ != nullptr) return true;
    // A short time-out bounds how long a hung scheduler can delay exit.
    http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000,
                         nullptr);
    // Sets a 5-second time-out on requests sent over the open connection.
    if (http_ != nullptr) httpSetTimeout(http_, 5.0, nullptr, nullptr);
    return http_ != nullptr;
  }

  void CloseConnection() {
    if (http_ != nullptr) httpClose(http_);
    http_ = nullptr;
  }

  std::mutex mutex_;
  // wake_ wakes Run for new jobs and for stopping; idle_ wakes WaitIdle and WaitForJob after each
  // round.
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::list<WatchedJob> jobs_;
  std::list<WatchedJob> batch_;  // the jobs being polled
  std::list<EndedJob> ended_;    // the last kMaxEnded ends, oldest first
  size_t polling_ = 0;           // jobs being polled outside the lock
  // Atomic because the poll loop and the wait predicates read it while the lock is released.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  http_t* http_ = nullptr;  // used by the watcher thread only
};

}  // namespace

void PrintJobWatcher::Watch(const std::string& printer, int jobId, const std::string& title) {
  Watcher::Instance().Watch(printer, jobId, title);
}

void PrintJobWatcher::SetTimeout(int seconds) {
  // Anything below one second becomes one.
  Watcher::Instance().timeout_seconds_ = seconds < 1 ? 1 : seconds;
}

void PrintJobWatcher::SetPollInterval(int milliseconds) {
  // Anything below 10 ms becomes 10, so the thread never spins between polls.
  Watcher::Instance().poll_milliseconds_ = milliseconds < 10 ? 10 : milliseconds;
}

size_t PrintJobWatcher::Watching() { return Watcher::Instance().Watching(); }

bool PrintJobWatcher::WaitIdle(int milliseconds) {
  return Watcher::Instance().WaitIdle(milliseconds);
}

PrintJobWatcher::Progress PrintJobWatcher::ProgressOf(const std::string& printer, int jobId) {
  return Watcher::Instance().ProgressOf(printer, jobId);
}

PrintJobWatcher::JobEnd PrintJobWatcher::WaitForJob(const std::string& printer, int jobId,
                                                    int milliseconds) {
  return Watcher::Instance().WaitForJob(printer, jobId, milliseconds);
}

}  // namespace lumaxo
