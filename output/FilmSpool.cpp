/*
 * Keeps films that an output could not deliver as files under <service>/spool/<output>/ and
 * retries them from a background thread. QueueFilm first checks the folder's size limit and enters
 * the file in a process-wide schedule. It then writes a header of escaped key=value lines, a blank
 * line and the raw film bytes. The retrier's thread runs Pass about once a second. Pass lists each
 * spooling output's .film files in name order and skips files not yet due. Unreadable or too-old
 * films go to failed/; the rest go back through Deliver. A taken film is removed, and a failed one
 * waits longer.
 */
#include "output/FilmSpool.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <vector>

#include "config/OutputKind.h"
#include "dicom/DicomStatus.h"
#include "output/JobHistory.h"
#include "output/Outputs.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/WholeFile.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// First line of every entry; ParseEntry rejects bytes that do not start with it and a newline.
constexpr char kMagic[] = "LUMAXO FILM SPOOL 1";

// Keeps names unique within this process when two films are queued in the same second; the pid in
// the name separates processes.
std::atomic<unsigned> g_spool_counter{0};

// When each kept film is next tried, and how often it was, by file path. Films
// queued by this process are entered before their file appears, so that the
// retrier does not take a film just queued for one found after a restart.
struct Schedule {
  // Tries made by this process only; a film found after a restart starts again at 0.
  int tries = 0;
  // On the steady clock, so a change of the wall clock does not move a retry.
  Clock::time_point due;
};
std::mutex& ScheduleLock() {
  // Allocated and never freed, so the lock stays usable by threads still running while statics are
  // destroyed at exit.
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<std::string, Schedule>& Schedules() {
  static auto* schedules = new std::map<std::string, Schedule>;
  return *schedules;
}

// One queue at a time checks its size and writes: two films must not both fit
// in the room left for one.
std::mutex& QueueLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Escapes only %, newline and carriage return, which keeps each value on one header line and the
// blank separator line unambiguous: "a", newline, "b%" becomes "a%0Ab%25".
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\n') {
      out += "%0A";
    } else if (c == '\r') {
      out += "%0D";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Decodes only the three codes Escaped writes; any other % sequence, or a % with fewer than
    // two characters after it, is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string code = text.substr(i + 1, 2);
      if (code == "25" || code == "0A" || code == "0D") {
        out += code == "25" ? '%' : code == "0A" ? '\n' : '\r';
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

using Header = SpoolHeader;

std::string HeaderText(const Header& header) {
  std::string text = std::string(kMagic) + "\n";
  // Keys are written unescaped in the header's iteration order, so a key must not contain '=' or a
  // newline, or it will not read back the same.
  for (const auto& [key, value] : header) text += key + "=" + Escaped(value) + "\n";
  // The extra newline makes the blank line that ends the header.
  return text + "\n";
}

// Splits a kept film into its header and film bytes; false when it is not one.
bool ParseEntry(const std::string& bytes, Header* header, std::string* body) {
  // The first blank line ends the header; escaped values cannot contain one, and the body after it
  // may hold any bytes.
  const size_t end = bytes.find("\n\n");
  if (end == std::string::npos || bytes.rfind(std::string(kMagic) + "\n", 0) != 0) return false;
  // Starts after the magic line; the loop reads each line up to the one ending at `end`, skips
  // lines without '=', and a repeated key keeps its last value.
  size_t line = bytes.find('\n') + 1;
  while (line < end + 1) {
    const size_t stop = bytes.find('\n', line);
    const std::string text = bytes.substr(line, stop - line);
    const size_t equals = text.find('=');
    if (equals != std::string::npos)
      (*header)[text.substr(0, equals)] = Unescaped(text.substr(equals + 1));
    line = stop + 1;
  }
  *body = bytes.substr(end + 2);
  return true;
}

// Empty or out-of-range text gives the fallback; std::stoi ignores trailing text, so "3x" gives 3.
int ToInt(const std::string& text, int fallback) {
  try {
    return std::stoi(text);
  } catch (...) {
    return fallback;
  }
}

long long ToLong(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (...) {
    return 0;
  }
}

// Wall-clock seconds, stored as `queued` so that a film's age survives a restart, unlike the
// steady-clock schedule.
long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The bytes the kept films (and files being written) of `folder` take.
uintmax_t FolderBytes(const std::string& folder) {
  // Errors only lower the total: an unreadable folder counts as 0 bytes and files whose size
  // cannot be read are left out; subfolders such as failed/ are not counted.
  uintmax_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code size_error;
    if (entry.is_regular_file(size_error)) {
      const uintmax_t size = entry.file_size(size_error);
      if (!size_error) total += size;
    }
  }
  return total;
}

std::string Hours(int hours) { return std::to_string(hours) + (hours == 1 ? " hour" : " hours"); }

// One try (or the end) of a kept film as a row of the job history, when one
// is kept: a retry of the film kept as `spooled`, with the film's association,
// titles, rule and output; the history links it to the film's row.
void RecordTry(JobHistory* history, const std::string& output, const Header& header,
               const std::string& spooled, bool taken, const std::string& outcome) {
  if (history == nullptr) return;
  auto get = [&header](const char* key) {
    const auto it = header.find(key);
    return it == header.end() ? std::string() : it->second;
  };
  JobRow row;
  row.kind = JobKind::kRetry;
  row.spooled = spooled;
  row.association = ToInt(get("association"), 0);
  row.calling = get("calling_ae");
  row.called = get("called_ae");
  row.rule = get("rule");
  row.default_rule = !row.rule.empty() && row.rule != row.called;
  row.output = output;
  row.film_size = get("film_size_id");
  row.orientation = get("film_orientation");
  row.copies = ToInt(get("copies"), 1);
  // A try that was not taken is recorded with the print-failure status, a taken one with 0.
  row.status = taken ? 0 : dicom_status::kPrintFailure;
  row.outcome = outcome;
  history->Record(row);
}

// Temporary files of writers that are gone: what a crash left half written.
void RemoveStaleTemporary(const fs::path& file) {
  long pid = 0;
  if (!IsTemporaryFileName(file.filename().string(), &pid)) return;
  // A temporary file is kept while its pid exists: signal 0 only probes, and EPERM means the
  // process exists under another user; a pid of 0 or less is removed at once.
  if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) return;
  std::error_code ec;
  if (fs::remove(file, ec)) {
    WriteLog("WARNING, Spool, removed " + file.string() + ", left half written by a crash");
  }
}

}  // namespace

std::string SpoolFolder(const std::string& service_folder, const std::string& output) {
  std::string folder = service_folder;
  // Adds a slash only when missing, so "/srv" and "/srv/" both give "/srv/spool/<output>/"; an
  // empty service folder gives the relative "spool/<output>/".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "spool/" + output + "/";
}

bool QueueFilm(const std::string& service_folder, const std::string& output,
               const SpoolSettings& settings, const FilmRequest& request, Header header,
               const std::string& body, std::string* where, std::string* spooled) {
  const std::string session = "S#" + std::to_string(request.association_number);
  const std::string folder = SpoolFolder(service_folder, output);
  // These keys overwrite any key of the same name that the output put in the header.
  header["output"] = output;
  header["queued"] = std::to_string(Now());
  header["calling_ae"] = request.calling_ae;
  header["called_ae"] = request.called_ae;
  header["rule"] = request.rule;
  header["film_size_id"] = request.film_size_id;
  header["association"] = std::to_string(request.association_number);
  const std::string head = HeaderText(header);
  // Queue time, pid and counter make the name unique, and the leading seconds let Pass try older
  // films first by sorting names.
  const std::string name = std::to_string(Now()) + "_" + std::to_string(::getpid()) + "_" +
                           std::to_string(g_spool_counter.fetch_add(1)) + ".film";
  const std::string path = folder + name;
  auto refuse = [&](const std::string& why) {
    WriteLog("ERROR, " + session + ", " + output + " film not queued: " + why);
    if (where != nullptr) *where += ", not queued (" + why + ")";
    return false;
  };

  // Held across folder creation, the size check and the write; each early refusal releases it on
  // return.
  std::lock_guard<std::mutex> lock(QueueLock());
  std::string error;
  if (!CreateFolders(folder, &error)) return refuse(error);
  // MB to bytes: a SpoolMaxMB of 100 gives 104857600.
  const uintmax_t limit = static_cast<uintmax_t>(settings.SpoolMaxMB) << 20;
  const uintmax_t held = FolderBytes(folder);
  // Example: with a 100 MB limit and 95 MB held, a 6 MB film is refused; files other writers have
  // not finished count toward the held bytes.
  if (held + head.size() + body.size() > limit) {
    return refuse("the spool " + folder + " is full (" + std::to_string(held >> 20) + " MB of " +
                  std::to_string(settings.SpoolMaxMB) + " MB)");
  }
  {
    std::lock_guard<std::mutex> schedule(ScheduleLock());
    // Entered before the file exists, so that Pass finds the new file already scheduled
    // RetrySeconds away instead of adding it as due now.
    Schedules()[path] = {0, Clock::now() + std::chrono::seconds(settings.RetrySeconds)};
  }
  std::string bytes;
  try {
    bytes.reserve(head.size() + body.size());
    bytes = head + body;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  // `bytes` is empty only after a failed allocation; on any failure the schedule entry is dropped
  // so that no path without a file stays in the map.
  if (bytes.empty() || !WriteWholeFile(path, bytes.data(), bytes.size(), &error)) {
    std::lock_guard<std::mutex> schedule(ScheduleLock());
    Schedules().erase(path);
    return refuse(error);
  }
  WriteLog("WARNING, " + session + ", " + output + " film queued as " + path +
           ", tried again for up to " + Hours(settings.RetryHours));
  if (where != nullptr) *where += ", queued as " + path;
  if (spooled != nullptr) *spooled = path;
  return true;
}

bool ParseSpooled(const std::string& bytes, Header* header, std::string* body) {
  return ParseEntry(bytes, header, body);
}

FilmRequest RequestOfSpooled(const Header& header) {
  auto get = [&header](const char* key) {
    const auto it = header.find(key);
    return it == header.end() ? std::string() : it->second;
  };
  FilmRequest request;
  request.calling_ae = get("calling_ae");
  request.called_ae = get("called_ae");
  request.rule = get("rule");
  request.film_size_id = get("film_size_id");
  request.film_session_label = get("film_session_label");
  request.association_number = ToInt(get("association"), 0);
  request.copies = ToInt(get("copies"), 1);
  request.print_priority = get("print_priority");
  request.medium_type = get("medium_type");
  request.film_destination = get("film_destination");
  request.film_orientation = get("film_orientation");
  return request;
}

ForwardedFilm PrinterFilmOf(const Header& header, std::string* body) {
  auto get = [&header](const char* key) {
    const auto it = header.find(key);
    return it == header.end() ? std::string() : it->second;
  };
  ForwardedFilm film;
  film.width = ToInt(get("width"), 0);
  film.height = ToInt(get("height"), 0);
  film.colour = get("colour") == "1";
  // Copies the body into the pixels and then clears it, so the caller's string no longer holds the
  // bytes.
  film.pixels.assign(body->begin(), body->end());
  body->clear();
  film.copies = ToInt(get("copies"), 1);
  film.print_priority = get("print_priority");
  film.medium_type = get("medium_type");
  film.film_destination = get("film_destination");
  film.film_session_label = get("film_session_label");
  film.film_size_id = get("film_size_id");
  film.film_orientation = get("film_orientation");
  return film;
}

// Holds no film_size_id; QueueFilm and PrinterFilmEntry add it from the request.
Header PrinterFilmHeader(const ForwardedFilm& film) {
  Header header;
  header["width"] = std::to_string(film.width);
  header["height"] = std::to_string(film.height);
  header["colour"] = film.colour ? "1" : "0";
  header["copies"] = std::to_string(film.copies);
  header["print_priority"] = film.print_priority;
  header["medium_type"] = film.medium_type;
  header["film_destination"] = film.film_destination;
  header["film_session_label"] = film.film_session_label;
  header["film_orientation"] = film.film_orientation;
  return header;
}

std::string PrinterFilmEntry(const FilmRequest& request, const ForwardedFilm& film) {
  Header header = PrinterFilmHeader(film);
  header["output"] = OutputName(OutputKind::kDicomPrint);
  header["calling_ae"] = request.calling_ae;
  header["film_size_id"] = request.film_size_id;
  header["association"] = std::to_string(request.association_number);
  std::string entry = HeaderText(header);
  entry.append(film.pixels.begin(), film.pixels.end());
  return entry;
}

bool ReadPrinterFilmEntry(const std::string& bytes, ForwardedFilm* film) {
  Header header;
  std::string body;
  if (!ParseEntry(bytes, &header, &body) ||
      header["output"] != OutputName(OutputKind::kDicomPrint)) {
    return false;
  }
  *film = PrinterFilmOf(header, &body);
  // Negative sizes count as 0; a 2000 x 2500 colour film needs 15000000 body bytes.
  const size_t expected = static_cast<size_t>(std::max(film->width, 0)) *
                          static_cast<size_t>(std::max(film->height, 0)) * (film->colour ? 3 : 1);
  return film->width > 0 && film->height > 0 && film->pixels.size() == expected;
}

FilmSpoolRetrier::FilmSpoolRetrier(std::shared_ptr<const ServiceOutputs> outputs,
                                   std::shared_ptr<JobHistory> history)
    : outputs_(std::move(outputs)), history_(std::move(history)), thread_([this] { Run(); }) {}

FilmSpoolRetrier::~FilmSpoolRetrier() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that Run's wait predicate cannot miss it between its check and its
    // sleep.
    stop_ = true;
  }
  wake_.notify_all();
  // Pass checks `stop_` before each film, so the join waits at most for the film in progress.
  thread_.join();
}

void FilmSpoolRetrier::Reconfigure(std::shared_ptr<const ServiceOutputs> outputs,
                                   std::shared_ptr<JobHistory> history) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Takes effect at the next Pass, which copies both pointers under this mutex; a Pass in progress
  // keeps the old ones alive through its copies.
  outputs_ = std::move(outputs);
  history_ = std::move(history);
}

void FilmSpoolRetrier::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // Unlocked during Pass so that Reconfigure and the destructor are not blocked by a slow
    // delivery.
    lock.unlock();
    try {
      Pass();
    } catch (const std::exception& e) {
      WriteLog(std::string("ERROR, Spool, ") + e.what());
    }
    lock.lock();
    wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
  }
}

void FilmSpoolRetrier::Pass() {
  std::shared_ptr<const ServiceOutputs> outputs;
  std::shared_ptr<JobHistory> history;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outputs = outputs_;
    history = history_;
  }
  if (outputs == nullptr) return;
  for (const std::shared_ptr<const DeliveringOutput>& output : outputs->Spooling()) {
    const std::string& kind = output->Name();
    const SpoolSettings& settings = *output->Spool();
    const std::string folder = SpoolFolder(outputs->ServiceFolder(), kind);
    std::vector<fs::path> films;
    std::error_code ec;
    // An unreadable folder gives no entries; `ec` holds the error and is not checked.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::error_code type_error;
      if (!entry.is_regular_file(type_error)) continue;
      if (entry.path().extension() == ".film") {
        films.push_back(entry.path());
      } else {
        // Any other regular file is checked as a possible temporary file left by a crash.
        RemoveStaleTemporary(entry.path());
      }
    }
    std::sort(films.begin(), films.end());
    for (const fs::path& file : films) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
      }
      const std::string path = file.string();
      Schedule schedule;
      {
        std::lock_guard<std::mutex> lock(ScheduleLock());
        // A film with no schedule entry, such as one kept before a restart, is due now with no
        // tries counted.
        auto [it, added] = Schedules().try_emplace(path, Schedule{0, Clock::now()});
        schedule = it->second;
      }
      if (Clock::now() < schedule.due) continue;
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      Header header;
      std::string body;
      const std::string name = kind + " film " + path;
      // A read error makes the film count as unreadable; end of file means the whole file was
      // read.
      const bool parsed = in.good() || in.eof() ? ParseEntry(bytes, &header, &body) : false;
      // With no `queued` key ToLong gives 0, so the age is very large and the film is given up.
      const long long age = Now() - ToLong(header["queued"]);
      // Example: with RetryHours 24, a film queued more than 86400 s ago is given up.
      if (!parsed || age > static_cast<long long>(settings.RetryHours) * 3600) {
        const std::string failed = folder + "failed/";
        std::string error;
        CreateFolders(failed, &error);
        // The move's result is not used; the schedule entry is erased below in every case.
        fs::rename(file, fs::path(failed) / file.filename(), ec);
        const std::string why =
            (parsed ? " given up after " + Hours(settings.RetryHours) + " and " +
                          std::to_string(schedule.tries) + " tries since this start"
                    : " cannot be read") +
            std::string(", moved to ") + failed;
        WriteLog("ERROR, Spool, " + name + why);
        RecordTry(history.get(), kind, header, path, false, name + why);
        std::lock_guard<std::mutex> lock(ScheduleLock());
        Schedules().erase(path);
        continue;
      }
      FilmDocument document;
      bool sent = false;
      std::string outcome;
      // A film that the output cannot read back counts as a failed try with an empty outcome.
      if (output->ReadSpooled(header, &body, path, &document)) {
        const FilmDelivery delivery =
            Deliver(*output, RequestOfSpooled(header), document, DeliveryOptions());
        sent = delivery.taken;
        outcome = delivery.where;
      }
      ++schedule.tries;
      if (sent) {
        fs::remove(file, ec);
        std::string error;
        // The folder is synced after the removal; any error it reports is not used.
        SyncFolderOf(path, &error);
        WriteLog("INFO, Spool, " + name + " (S#" + header["association"] + ", " +
                 Printable(header["calling_ae"]) + ") taken on try " +
                 std::to_string(schedule.tries) + ": " + outcome);
        RecordTry(history.get(), kind, header, path, true,
                  name + " taken on try " + std::to_string(schedule.tries) + ": " + outcome);
        std::lock_guard<std::mutex> lock(ScheduleLock());
        Schedules().erase(path);
        continue;
      }
      const int base = settings.RetrySeconds;
      long long wait = base;
      // Doubles per try up to 60 times the base: with RetrySeconds 30 the waits are 60, 120, 240,
      // 480, 960 s, then 1920 is cut to 1800 by the next line.
      for (int i = 0; i < schedule.tries && wait < 60LL * base; ++i) wait *= 2;
      wait = std::min(wait, 60LL * base);
      WriteLog("WARNING, Spool, " + name + " try " + std::to_string(schedule.tries) + ": " +
               outcome + "; next try in " + std::to_string(wait) + " s");
      RecordTry(history.get(), kind, header, path, false,
                name + " try " + std::to_string(schedule.tries) + ": " + outcome +
                    "; next try in " + std::to_string(wait) + " s");
      // The schedule is written back only after the try, under the lock; the copy read earlier is
      // what this try changed.
      schedule.due = Clock::now() + std::chrono::seconds(wait);
      std::lock_guard<std::mutex> lock(ScheduleLock());
      Schedules()[path] = schedule;
    }
  }
}

}  // namespace lumaxo
