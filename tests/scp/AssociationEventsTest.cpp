// The event rules of an association as tables of (what the SCU was told, what
// the queue shows now) -> the N-EVENT-REPORTs due, for Print Job instances and
// for the printer, with job progress, printer state and time made up: no
// socket, no scheduler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scp/AssociationEvents.h"

namespace lumaxo {
namespace {

using Phase = PrintJobWatcher::Phase;
using Event = AssociationEvents::Event;
using namespace std::chrono_literals;

constexpr int kQueued = 7;  // a CUPS job number
constexpr int kFile = 0;    // a film written to a file

// What the queue and the clock show; the events object reads it through its callables.
struct World {
  Phase job_phase = Phase::kUnknown;
  PrinterStatus printer;
  AssociationEvents::Clock::time_point now{};
  int job_looks = 0;
};

AssociationEvents EventsOf(World& world) {
  return AssociationEvents(
      [&world](const std::string&, int) {
        ++world.job_looks;
        PrintJobWatcher::Progress progress;
        progress.phase = world.job_phase;
        return progress;
      },
      [&world](const std::string&) { return world.printer; }, [&world] { return world.now; });
}

PrinterStatus Status(const char* status, const char* info) {
  PrinterStatus printer;
  printer.status = status;
  printer.info = info;
  return printer;
}

std::string InfoOf(const Event& event, uint16_t group, uint16_t element) {
  for (const auto& [tag, value] : event.info) {
    if (tag.first == group && tag.second == element) return value;
  }
  return "-";
}

// The events due now, as "<type> <Execution Status Info>" for a Print Job and
// "P<type> <Printer Status Info>" for the printer, comma separated.
std::string Due(AssociationEvents& events, std::vector<Event>* sent = nullptr) {
  std::string text;
  events.SendDue("film", [&](const Event& event) {
    if (!text.empty()) text += ", ";
    if (event.of == Event::Of::kPrinter) {
      text += "P" + std::to_string(event.event_type);
      if (!event.info.empty()) text += " " + InfoOf(event, 0x2110, 0x0020);
    } else {
      text += std::to_string(event.event_type) + " " + InfoOf(event, 0x2100, 0x0030);
    }
    if (sent != nullptr) sent->push_back(event);
    return true;
  });
  return text;
}

TEST(AssociationEventsTest, PrintJobEventsFollowWhatTheQueueShows) {
  const PrinterStatus normal;
  const PrinterStatus empty = Status("FAILURE", "SUPPLY EMPTY");
  struct Case {
    int cups_job;
    Phase reported;  // what the SCU was told before (kUnknown: nothing yet)
    Phase observed;  // what the job watcher shows now
    PrinterStatus printer;
    const char* events;  // 1 pending, 2 printing, 3 done, 4 failure
    bool followed_after;
  };
  const Case cases[] = {
      // A queued job always starts with PENDING and says every phase in order.
      {kQueued, Phase::kUnknown, Phase::kUnknown, normal, "1 QUEUED", true},
      {kQueued, Phase::kUnknown, Phase::kPending, normal, "1 QUEUED", true},
      {kQueued, Phase::kUnknown, Phase::kPrinting, normal, "1 QUEUED, 2 NORMAL", true},
      {kQueued, Phase::kUnknown, Phase::kDone, normal, "1 QUEUED, 2 NORMAL, 3 NORMAL", false},
      {kQueued, Phase::kUnknown, Phase::kFailed, normal, "1 QUEUED, 4 CHECK PRINTER", false},
      {kQueued, Phase::kPending, Phase::kPending, normal, "", true},
      // Forgotten by the watcher: still as queued as the SCU was told.
      {kQueued, Phase::kPending, Phase::kUnknown, normal, "", true},
      {kQueued, Phase::kPending, Phase::kPrinting, normal, "2 NORMAL", true},
      {kQueued, Phase::kPending, Phase::kDone, normal, "2 NORMAL, 3 NORMAL", false},
      // A failure says why when the queue knows it.
      {kQueued, Phase::kPending, Phase::kFailed, empty, "4 SUPPLY EMPTY", false},
      {kQueued, Phase::kPrinting, Phase::kPrinting, normal, "", true},
      {kQueued, Phase::kPrinting, Phase::kPending, normal, "", true},  // never goes back
      {kQueued, Phase::kPrinting, Phase::kDone, normal, "3 NORMAL", false},
      {kQueued, Phase::kPrinting, Phase::kFailed, normal, "4 CHECK PRINTER", false},
      // An end is said once, whatever the watcher shows later.
      {kQueued, Phase::kDone, Phase::kFailed, normal, "", false},
      {kQueued, Phase::kFailed, Phase::kDone, normal, "", false},
      // A film written to a file is done at once; the watcher is never asked.
      {kFile, Phase::kUnknown, Phase::kPending, normal, "3 NORMAL", false},
      {kFile, Phase::kUnknown, Phase::kFailed, empty, "3 NORMAL", false},
      {kFile, Phase::kDone, Phase::kDone, normal, "", false},
  };
  for (const Case& c : cases) {
    World world;
    world.printer = c.printer;
    AssociationEvents events = EventsOf(world);
    const std::string uid = events.AddPrintJob("film", c.cups_job, "LABEL").uid;
    if (c.reported != Phase::kUnknown) {
      world.job_phase = c.reported;
      Due(events);
    }
    world.job_phase = c.observed;
    std::vector<Event> sent;
    const std::string label = "job " + std::to_string(c.cups_job) + ", told " +
                              std::to_string(static_cast<int>(c.reported)) + ", observed " +
                              std::to_string(static_cast<int>(c.observed));
    EXPECT_EQ(Due(events, &sent), c.events) << label;
    EXPECT_EQ(events.Follows(), c.followed_after) << label;
    for (const Event& event : sent) {
      EXPECT_EQ(event.print_job_uid, uid) << label;
      EXPECT_EQ(InfoOf(event, 0x2000, 0x0050), "LABEL") << label;
      EXPECT_EQ(InfoOf(event, 0x2110, 0x0030), kPrinterName) << label;
    }
    if (c.cups_job == kFile) {
      EXPECT_EQ(world.job_looks, 0) << label;
    }
  }
}

TEST(AssociationEventsTest, PrinterEventsAnnounceChangesFromWhatTheScuKnows) {
  const PrinterStatus normal;
  const PrinterStatus offline = Status("FAILURE", "PRINTER OFFLINE");
  const PrinterStatus low = Status("WARNING", "SUPPLY LOW");
  struct Case {
    const char* told_by;  // "start": the first look; "N-GET": an answer before it
    PrinterStatus told;
    PrinterStatus observed;
    const char* events;
  };
  const Case cases[] = {
      {"start", normal, normal, ""},
      {"start", normal, low, "P2 SUPPLY LOW"},
      {"start", normal, Status("FAILURE", "FILM JAM"), "P3 FILM JAM"},
      {"start", offline, normal, "P1"},  // normal again: no Printer Status Info
      {"start", offline, Status("FAILURE", "SUPPLY EMPTY"), "P3 SUPPLY EMPTY"},
      {"start", low, low, ""},
      {"N-GET", low, low, ""},
      {"N-GET", normal, Status("FAILURE", "COVER OPEN"), "P3 COVER OPEN"},
      {"N-GET", offline, normal, "P1"},
  };
  for (const Case& c : cases) {
    World world;
    AssociationEvents events = EventsOf(world);
    events.FollowPrinter();
    world.printer = c.told;
    if (std::string(c.told_by) == "N-GET") {
      EXPECT_EQ(events.AnswerPrinterStatus("film"), c.told);
    } else {
      // The state at the start is what the SCU knows: nothing to announce.
      EXPECT_EQ(Due(events), "") << c.told.info;
      world.now += AssociationEvents::kPrinterCheckInterval;
    }
    world.printer = c.observed;
    EXPECT_EQ(Due(events), c.events)
        << c.told_by << " " << c.told.info << " -> " << c.observed.info;
    EXPECT_TRUE(events.Follows());
  }
}

TEST(AssociationEventsTest, ThePrinterIsLookedAtEveryIntervalAndAChangeAnnouncedOnce) {
  World world;
  AssociationEvents events = EventsOf(world);
  EXPECT_FALSE(events.Follows());
  world.printer = Status("FAILURE", "FILM JAM");
  EXPECT_EQ(Due(events), "") << "the printer is not followed";

  events.FollowPrinter();
  world.printer = PrinterStatus();
  EXPECT_EQ(Due(events), "");
  world.printer = Status("FAILURE", "FILM JAM");
  world.now += 1s;
  EXPECT_EQ(Due(events), "") << "not looked at again before the interval";
  world.now += AssociationEvents::kPrinterCheckInterval - 1s;
  EXPECT_EQ(Due(events), "P3 FILM JAM");
  world.now += AssociationEvents::kPrinterCheckInterval;
  EXPECT_EQ(Due(events), "");
}

TEST(AssociationEventsTest, AnEventNotSentIsDueAgain) {
  World world;
  AssociationEvents events = EventsOf(world);
  events.AddPrintJob("film", kQueued, "");
  world.job_phase = Phase::kPrinting;
  int offered = 0;
  EXPECT_FALSE(events.SendDue("film", [&](const Event&) { return ++offered > 1; }));
  EXPECT_EQ(offered, 1) << "nothing is offered after a failed send";
  EXPECT_EQ(Due(events), "1 QUEUED, 2 NORMAL");
}

TEST(AssociationEventsTest, AFullListForgetsAFinishedJobFirstThenTheOldest) {
  World world;
  AssociationEvents events = EventsOf(world);
  world.job_phase = Phase::kPending;
  std::vector<std::string> uids;
  for (size_t i = 0; i < AssociationEvents::kMaxPrintJobs; ++i) {
    // The tenth is written to a file: done once reported.
    uids.push_back(events.AddPrintJob("film", i == 9 ? kFile : kQueued, "").uid);
  }
  Due(events);
  const std::string newer = events.AddPrintJob("film", kQueued, "").uid;
  EXPECT_EQ(events.FindPrintJob(uids[9]), nullptr);
  EXPECT_NE(events.FindPrintJob(uids[0]), nullptr);
  EXPECT_NE(events.FindPrintJob(newer), nullptr);
  EXPECT_NE(newer, uids.back());

  events.AddPrintJob("film", kQueued, "");
  EXPECT_EQ(events.FindPrintJob(uids[0]), nullptr) << "none finished: the oldest goes";
  EXPECT_NE(events.FindPrintJob(uids[1]), nullptr);
}

}  // namespace
}  // namespace lumaxo
