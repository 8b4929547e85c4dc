// What a print SCU reads back from one association served in-process: every
// response data set and event report in ascending tag order (a strict parser
// refuses anything else), and the Printer answering each attribute of its
// module that an SCU asks for.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/PrintConfiguration.h"
#include "config/ServiceState.h"
#include "config/VersionText.h"
#include "dicom/PrintSopClasses.h"
#include "dicom/Uid.h"
#include "net/CommandSet.h"
#include "net/IdCounter.h"
#include "net/PresentationContext.h"
#include "platform/IniFile.h"
#include "platform/LocalTime.h"
#include "scp/Admission.h"
#include "scp/AssociationSettings.h"
#include "scp/ChildThread.h"
#include "scp/PrinterModule.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace command;

constexpr char kPrinterClass[] = "1.2.840.10008.5.1.1.16";
constexpr char kPrinterInstance[] = "1.2.840.10008.5.1.1.17";
constexpr char kNeutralJpegRule[] = "FILM|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n";

// A service folder with `rules_text` and the settings `configure` makes.
ServiceState StateFor(const fs::path& folder, const std::string& rules_text,
                      const std::function<void(PrintConfiguration&)>& configure) {
  ServiceState state;
  state.ServiceFolder = folder.string() + "/";
  state.LogsFolder = state.ServiceFolder + "logs/";
  test_support::WriteFile(folder / "printers.txt", rules_text);
  auto rules = std::make_shared<PrintingRuleList>();
  LoadPrintingRules(*rules, (folder / "printers.txt").string());
  auto config = std::make_shared<PrintConfiguration>();
  config->ImageDir = state.ServiceFolder + "imagebox/";
  configure(*config);
  state.Rules = rules;
  state.Configuration = config;
  state.PaperTable = std::make_shared<FilmPaperTable>();
  return state;
}

// Where a data set breaks ascending tag order ("" when it does not): the
// top level, and the contents of every item, of undefined or defined length.
std::string OrderFault(const DcmObj& set, const std::string& where = "top level") {
  // One "last tag" per open nesting level; an item restarts its level.
  std::vector<uint32_t> last = {0};
  std::vector<bool> seen = {false};
  for (int i = 0; i < set.Count(); ++i) {
    const DcmTag& tag = *set.GetTag(i);
    // The key sorts as the tag does. For example, (2010,0010) becomes 0x20100010, so comparing
    // keys is comparing group first, then element.
    const uint32_t key = (uint32_t{tag.group()} << 16) | tag.element();
    // An item delimiter or sequence delimiter closes the current level, but the guard never pops
    // the top level. A stray delimiter at the top is therefore skipped rather than emptying the
    // stacks.
    if (Is(tag, 0xFFFE, 0xE00D) || Is(tag, 0xFFFE, 0xE0DD)) {
      if (last.size() > 1) {
        last.pop_back();
        seen.pop_back();
      }
      continue;
    }
    if (Is(tag, 0xFFFE, 0xE000)) {
      // An undefined-length item's contents follow in the same flat tag list. They get a fresh
      // level that the matching delimiter closes.
      if (tag.length() == kUndefinedLength) {
        last.push_back(0);
        seen.push_back(false);
      } else if (tag.length() > 0) {
        DcmObj inner;
        // The inner object takes its parent's VR encoding so that its bytes decode the way they
        // were written.
        inner.SetExplicitVR(set.explicitVR());
        if (!tag.UnpackObj(&inner)) return where + ": an item that does not decode";
        const std::string fault = OrderFault(inner, where + " > item");
        if (!fault.empty()) return fault;
      }
      continue;
    }
    char text[64];
    std::snprintf(text, sizeof text, "(%04X,%04X)", tag.group(), tag.element());
    // A key equal to the last one is refused as well as a smaller one, so a repeated tag counts as
    // out of order.
    if (seen.back() && key <= last.back()) return where + ": " + text + " after a later tag";
    last.back() = key;
    seen.back() = true;
    // A sequence with content is unpacked and walked recursively. Its items show up there as
    // (FFFE,E000) tags, which the item branch above handles.
    if (tag.vr() == "SQ" && tag.length() > 0) {
      DcmObj items;
      items.SetExplicitVR(set.explicitVR());
      if (!tag.UnpackObj(&items)) return where + ": " + text + " does not decode";
      const std::string fault = OrderFault(items, where + " > " + text);
      if (!fault.empty()) return fault;
    }
  }
  return "";
}

// A print SCU over a socket pair that proposes the print classes the tests
// need, answers the service's event reports and keeps every data set it reads.
class PairScu {
 public:
  // `status` stays -1 and `data` stays empty when the exchange fails midway. `data` is never null,
  // so callers can dereference it without a check.
  struct Reply {
    int status = -1;
    std::string affected_uid;
    std::unique_ptr<DcmObj> data = std::make_unique<DcmObj>();
  };

  explicit PairScu(const ServiceState& state, std::vector<std::string> syntaxes)
      : syntaxes_(std::move(syntaxes)) {
    int pair[2];
    // If no socket pair can be made, `open_` stays false and every test that checks `Open()`
    // stops.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    AssociationSettings settings;
    settings.state = state;
    settings.end_wait = 2000ms;
    // The service serves one end of the pair on its own thread. `admission_` is shared so the
    // destructor can tell when that association is gone.
    ChildThread::Start(pair[0], "socket pair", std::move(settings), admission_);
    PDU_Service& pdu = scu_.Pdu();
    // The SCU takes over the other end of the pair, so no listening port is involved.
    pdu.Link().GetSocket().AdoptDataSocket(pair[1]);
    AAssociateRQ& rq = pdu.AssocRQ();
    // Both AE titles are padded with spaces to 16 characters.
    rq.SetCallingApTitle("PAIRSCU         ");
    rq.SetCalledApTitle("FILM            ");
    rq.SetApplicationContext(AAssociatePDU::kApplicationContext);
    pdu.Link().GetSocket().SetTimeOut(30);
    // The request carries only the contexts built below, one per syntax, each offering Implicit VR
    // Little Endian alone.
    rq.PresentationContexts().clear();
    for (const std::string& syntax : syntaxes_) {
      PresentationContext context;
      context.SetAbstractSyntax(syntax);
      context.AddTransferSyntax(kImplicitVRLittleEndian);
      // IDs are stored in the same order as `syntaxes_`, which lets `Request` map a syntax to the
      // context ID to send on.
      ids_.push_back(context.ID());
      rq.AddPresentationContext(context);
    }
    // Connect gets an empty address, since the link already holds the adopted socket.
    open_ = pdu.Connect("", "");
  }
  // The SCU releases only an association that was opened. It then waits up to 10 s for the service
  // thread to drop its connection, so that thread is not left serving after the test's state and
  // folder go away.
  ~PairScu() {
    if (open_) scu_.Release();
    test_support::WaitFor([this] { return admission_->Connections() == 0; }, 10s);
  }

  bool Open() const { return open_; }

  // Sends a request on the context of `syntax`; reads its response, answering
  // event reports that come first.
  Reply Request(const std::string& syntax, uint16_t command_field, const std::string& sop_class,
                const std::string& instance, DcmObj* data = nullptr,
                const std::vector<uint16_t>& attribute_list = {}) {
    Reply reply;
    PDU_Service& pdu = scu_.Pdu();
    // A syntax that was not proposed leaves the previous context ID in place. If a syntax appears
    // twice, the last match wins.
    for (size_t i = 0; i < syntaxes_.size(); ++i) {
      if (syntaxes_[i] == syntax) pdu.PData().SetPresentationContextID(ids_[i]);
    }
    // An empty data object is treated like no data object, so the command is marked as carrying no
    // data set.
    const bool with_data = data != nullptr && data->Count() > 0;
    DcmObj rq;
    testing_scu::MiniPrintScu::Command(rq, command_field, sop_class, instance, with_data);
    if (!attribute_list.empty()) {
      std::vector<uint8_t> bytes;
      // Each 16-bit half is written little-endian, and group and element alternate. For example,
      // {0x0008, 0x0070} becomes the bytes 08 00 70 00.
      for (uint16_t half : attribute_list) {
        bytes.push_back(static_cast<uint8_t>(half & 0xFF));
        bytes.push_back(static_cast<uint8_t>(half >> 8));
      }
      // The Attribute Identifier List is appended after the command elements `Command` built, so
      // the group length in tag 0 must grow to match.
      rq.AddTag(DcmTag(0x0000, 0x1005, "AT", static_cast<int32_t>(bytes.size()), bytes.data()));
      DcmTag& length = *rq.GetTag(0);
      const uint8_t* old = length.data();
      // The new group length is the old one plus 8 for the element's tag and length fields, plus
      // the value bytes. For example, a list of four halves adds 8 + 8 = 16.
      const uint32_t grown =
          (old[0] | uint32_t{old[1]} << 8 | uint32_t{old[2]} << 16 | uint32_t{old[3]} << 24) + 8 +
          static_cast<uint32_t>(bytes.size());
      const uint8_t value[4] = {static_cast<uint8_t>(grown), static_cast<uint8_t>(grown >> 8),
                                static_cast<uint8_t>(grown >> 16),
                                static_cast<uint8_t>(grown >> 24)};
      length.SetValue(4, value);
    }
    if (pdu.Write(rq, 1) != 1) return reply;
    if (with_data && pdu.Write(*data, 0) != 1) return reply;
    for (;;) {
      DcmObj rsp;
      if (!pdu.Read(rsp)) return reply;
      // The Command Data Set Type tells whether a data set follows this command, which decides
      // whether a second read is needed.
      const bool has_data = rsp.GetUS(0x0000, 0x0800) != kNoDataSet;
      DcmObj set;
      if (has_data && !pdu.Read(set)) return reply;
      // Anything other than an N-EVENT-REPORT request is taken as the response to this request,
      // and the loop ends with it.
      if (rsp.GetUS(0x0000, 0x0100) != kNEventReportRQ) {
        reply.status = rsp.GetUS(0x0000, 0x0900);
        reply.affected_uid = rsp.GetString(0x0000, 0x1000);
        if (has_data) Keep("response " + std::to_string(command_field), set, reply.data.get());
        return reply;
      }
      // Event report data sets are counted and checked for tag order but are not kept.
      Keep("event report " + rsp.GetString(0x0000, 0x0002), set, nullptr);
      ++events_;
      DcmObj answer;
      const std::string event_class = rsp.GetString(0x0000, 0x0002);
      const std::string event_instance = rsp.GetString(0x0000, 0x1000);
      // The group length covers the two UIDs and the four US elements added below. All of these go
      // in ascending tag order, as the strict check expects of the service too.
      AddUL(answer, 0x0000, UILength(event_class) + 4 * kUSLength + UILength(event_instance));
      AddUI(answer, 0x0002, event_class);
      AddUS(answer, 0x0100, kNEventReportRSP);
      // The response echoes the report's Message ID, which lets the service pair this answer with
      // its request.
      AddUS(answer, 0x0120, rsp.GetUS(0x0000, 0x0110));
      AddUS(answer, 0x0800, kNoDataSet);
      AddUS(answer, 0x0900, 0);
      AddUI(answer, 0x1000, event_instance);
      if (pdu.Write(answer, 1) != 1) return reply;
    }
  }

  // Every data set read so far that is out of tag order, one line each.
  const std::vector<std::string>& Faults() const { return faults_; }
  int DataSets() const { return data_sets_; }
  int Events() const { return events_; }

 private:
  // Every data set read passes through here, response or event. An order fault is recorded under
  // `what`, and tags are copied out only for responses.
  void Keep(const std::string& what, DcmObj& set, DcmObj* out) {
    ++data_sets_;
    const std::string fault = OrderFault(set);
    if (!fault.empty()) faults_.push_back(what + ": " + fault);
    if (out == nullptr) return;
    // Tags are copied one by one into the caller's reply, so `set` can go out of scope.
    for (int i = 0; i < set.Count(); ++i) out->AddTag(DcmTag(*set.GetTag(i)));
  }

  std::shared_ptr<Admission> admission_ = std::make_shared<Admission>();
  testing_scu::MiniPrintScu scu_;
  std::vector<std::string> syntaxes_;
  std::vector<uint8_t> ids_;
  bool open_ = false;
  std::vector<std::string> faults_;
  int data_sets_ = 0;
  int events_ = 0;
};

// Referenced SOP Instance UIDs in a response's sequence (group,element).
std::vector<std::string> ReferencedUids(const DcmObj& reply, uint16_t group, uint16_t element) {
  // This is a flat walk. Collecting starts at the named sequence tag and stops at the first
  // sequence delimiter, so it depends on the service writing that sequence with undefined length.
  // Without a delimiter, every later Referenced SOP Instance UID in the reply is collected.
  std::vector<std::string> uids;
  bool inside = false;
  for (int i = 0; i < reply.Count(); ++i) {
    const DcmTag& tag = *reply.GetTag(i);
    if (Is(tag, group, element)) inside = true;
    if (inside && Is(tag, 0x0008, 0x1155)) uids.push_back(tag.GetString());
    if (inside && Is(tag, 0xFFFE, 0xE0DD)) break;
  }
  return uids;
}

// The Referenced Print Job Sequence's first UID (defined length, packed).
std::string FirstPrintJob(const DcmObj& reply) {
  // Unlike `ReferencedUids`, this expects the sequence packed in one tag. It unpacks the sequence,
  // then its first item, and returns "" if either is missing or does not decode.
  for (int i = 0; i < reply.Count(); ++i) {
    const DcmTag& tag = *reply.GetTag(i);
    if (!Is(tag, 0x2100, 0x0500)) continue;
    DcmObj items;
    if (!tag.UnpackObj(&items) || items.Count() == 0) return "";
    DcmObj item;
    if (!items.GetTag(0)->UnpackObj(&item)) return "";
    return item.GetString(0x0008, 0x1155);
  }
  return "";
}

// One whole print with every setting that adds to the answers, from the
// Printer and a Presentation LUT to the film boxes (plain, with annotation
// boxes, with a format not served, with a LUT), image boxes, annotation boxes,
// the print with its Print Job, the Print Job's N-GET and its event reports.
TEST(PrintResponsesTest, EveryResponseAndEventIsInTagOrder) {
  test_support::TempFolder folder("lumaxo_responses_");
  // The same session runs twice, with standard responses on and off. Each run gets its own
  // association, but both use the same folder.
  for (const bool standard : {true, false}) {
    SCOPED_TRACE(standard ? "StandardPrintResponses=1" : "StandardPrintResponses=0");
    const ServiceState state =
        StateFor(folder.Path(), kNeutralJpegRule, [standard](PrintConfiguration& config) {
          config.StandardPrintResponses = standard;
          config.AnnotationBoxes = true;
          config.PresentationLUT = true;
          config.PrinterStatusFromQueue = true;
          config.PrintJobReports = true;
        });
    const std::string meta = testing_scu::kGreyMeta;
    // Contexts are proposed for the meta class, the Presentation LUT, the Print Job and the
    // annotation box, which are all the syntaxes the requests below use.
    PairScu scu(state,
                {meta, kPresentationLutSopClass, kPrintJobSopClass, kBasicAnnotationBoxSopClass});
    ASSERT_TRUE(scu.Open());

    // The Printer is asked for its module before anything is printed, and again after the prints
    // further down.
    EXPECT_EQ(scu.Request(meta, kNGetRQ, kPrinterClass, kPrinterInstance).status, 0);
    DcmObj lut;
    // The response to this N-CREATE supplies the UID that the film box with a LUT refers to.
    lut.AddString(0x2050, 0x0020, "IDENTITY");
    const PairScu::Reply lut_reply =
        scu.Request(kPresentationLutSopClass, kNCreateRQ, kPresentationLutSopClass, "", &lut);
    EXPECT_EQ(lut_reply.status, 0);
    DcmObj session;
    session.AddString(0x2000, 0x0010, "1");
    session.AddString(0x2000, 0x0050, "ORDER");
    const PairScu::Reply session_reply =
        scu.Request(meta, kNCreateRQ, testing_scu::kFilmSession, "", &session);
    EXPECT_EQ(session_reply.status, 0);

    struct Box {
      const char* annotation;  // "" none
      bool with_lut;
      int status;
    };
    // The last format is not served. It is answered 0x0116 only under standard responses, with 0
    // otherwise, but the film box is still created either way, since its image boxes are filled
    // below.
    const Box boxes[] = {{"", false, 0},
                         {"FULL", false, 0},
                         {"TOP_BOTTOM", true, 0},
                         {"ANNOTATION", false, standard ? 0x0116 : 0}};
    std::vector<std::string> film_boxes;
    for (const Box& b : boxes) {
      DcmObj box;
      // STANDARD\2,1 gives each film box two image boxes, which the size check on the referenced
      // images relies on.
      box.AddString(0x2010, 0x0010, "STANDARD\\2,1");
      if (*b.annotation) box.AddString(0x2010, 0x0030, b.annotation);
      box.AddString(0x2010, 0x0040, "PORTRAIT");
      if (b.with_lut) {
        // The LUT reference is an undefined-length sequence holding one undefined-length item, so
        // the film box answer has nested levels for the order check.
        box.AddTag(DcmTag(0x2050, 0x0500, "SQ", kUndefinedLength, nullptr));
        box.AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
        box.AddString(0x0008, 0x1150, kPresentationLutSopClass);
        box.AddString(0x0008, 0x1155, lut_reply.affected_uid);
        box.AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
        box.AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
      }
      const PairScu::Reply reply = scu.Request(meta, kNCreateRQ, testing_scu::kFilmBox, "", &box);
      EXPECT_EQ(reply.status, b.status) << b.annotation;
      film_boxes.push_back(reply.affected_uid);
      // The Referenced Image Box Sequence must hold exactly two UIDs. Otherwise the loop below
      // would fill the wrong number of boxes.
      const std::vector<std::string> images = ReferencedUids(*reply.data, 0x2010, 0x0510);
      ASSERT_EQ(images.size(), 2u) << b.annotation;
      // The image is 8 by 8 pixels at two bytes each, which is 128 bytes, all 0x40.
      std::vector<uint8_t> pixels(8 * 8 * 2, 0x40);
      for (const std::string& image_uid : images) {
        DcmObj image;
        testing_scu::BuildGreyImageSet(image, 8, 8, 12, pixels);
        image.AddTag(DcmTag(0x2020, 0x0010, "US", uint16_t{1}));
        EXPECT_EQ(scu.Request(meta, kNSetRQ, testing_scu::kGreyImageBox, image_uid, &image).status,
                  0);
      }
      // Only film boxes that were given annotation boxes list any. Just the first annotation box
      // gets text.
      const std::vector<std::string> annotations = ReferencedUids(*reply.data, 0x2010, 0x0520);
      if (!annotations.empty()) {
        DcmObj text;
        text.AddTag(DcmTag(0x2030, 0x0010, "US", uint16_t{1}));
        text.AddString(0x2030, 0x0020, "ORDER");
        EXPECT_EQ(scu.Request(kBasicAnnotationBoxSopClass, kNSetRQ, kBasicAnnotationBoxSopClass,
                              annotations[0], &text)
                      .status,
                  0);
      }
    }
    const PairScu::Reply printed =
        scu.Request(meta, kNActionRQ, testing_scu::kFilmBox, film_boxes[1]);
    EXPECT_EQ(printed.status, 0);
    const std::string job = FirstPrintJob(*printed.data);
    ASSERT_FALSE(job.empty());
    EXPECT_EQ(scu.Request(kPrintJobSopClass, kNGetRQ, kPrintJobSopClass, job).status, 0);
    // The whole session too: one more Print Job per film box, and their events.
    EXPECT_EQ(
        scu.Request(meta, kNActionRQ, testing_scu::kFilmSession, session_reply.affected_uid).status,
        0);
    // Asking the Printer again after the prints exercises its answer once the queue has jobs in
    // it.
    EXPECT_EQ(scu.Request(meta, kNGetRQ, kPrinterClass, kPrinterInstance).status, 0);
    for (const std::string& uid : film_boxes) {
      EXPECT_EQ(scu.Request(meta, kNDeleteRQ, testing_scu::kFilmBox, uid).status, 0);
    }
    EXPECT_EQ(
        scu.Request(meta, kNDeleteRQ, testing_scu::kFilmSession, session_reply.affected_uid).status,
        0);
    // The order check covers every data set read over the whole association, events included.
    EXPECT_EQ(scu.Faults(), std::vector<std::string>());
    // The walk saw what it was meant to: the film box answers, the prints and
    // the Print Job answer, and the events of the films written.
    EXPECT_GE(scu.DataSets(), 10);
    EXPECT_GE(scu.Events(), 1);
  }
}

// The Printer's N-GET with every setting that makes it answer its whole
// module: what an SCU asks for comes back, values and all; 0x0107 only for
// attributes outside the module.
TEST(PrintResponsesTest, PrinterAnswersEveryAttributeOfItsModule) {
  test_support::TempFolder folder("lumaxo_printer_module_");
  struct Setting {
    const char* what;
    bool from_queue, standard;
    const char* rules;
    const char* printer_status;
  };
  // Manufacturer is one group,element pair, matching how attribute lists are written.
  constexpr uint16_t kManufacturer[] = {0x0008, 0x0070};
  // The list is flat group,element pairs, nine attributes, in an order other than ascending tag
  // order.
  const std::vector<uint16_t> ctn_list = {0x2110, 0x0010, 0x2110, 0x0020, 0x2110, 0x0030,
                                          0x0008, 0x0070, 0x0008, 0x1090, 0x0018, 0x1000,
                                          0x0018, 0x1020, 0x0018, 0x1200, 0x0018, 0x1201};
  struct Ask {
    const char* what;
    std::vector<uint16_t> list;
    int status;
    std::vector<uint32_t> answered;
  };
  // These are the module's nine tags in ascending order. The expected answers are compared in this
  // order, so the service must sort what it returns.
  const std::vector<uint32_t> module = {0x00080070, 0x00081090, 0x00181000, 0x00181020, 0x00181200,
                                        0x00181201, 0x21100010, 0x21100020, 0x21100030};
  // An attribute outside the module gives 0x0107, yet every in-module attribute asked for still
  // comes back. Asking only for outside attributes returns nothing.
  const Ask asks[] = {
      {"no list: the whole module", {}, 0, module},
      {"what CTN's print client asks for", ctn_list, 0, module},
      {"one of the new ones", {kManufacturer[0], kManufacturer[1]}, 0, {0x00080070}},
      {"calibration only", {0x0018, 0x1201, 0x0018, 0x1200}, 0, {0x00181200, 0x00181201}},
      {"outside the module", {0x0008, 0x0070, 0x0010, 0x0010}, 0x0107, {0x00080070}},
      {"a Print Job attribute", {0x2100, 0x0020}, 0x0107, {}},
  };
  // A free port that nothing listens on stands in for the film printer, so the DICOMPRINT rule
  // reports FAILURE.
  const std::string film_printer_port = std::to_string(test_support::FreeLoopbackPort());
  for (const Setting setting :
       {Setting{"PrinterStatusFromQueue", true, false, kNeutralJpegRule, "NORMAL"},
        Setting{"StandardPrintResponses", false, true, kNeutralJpegRule, "NORMAL"},
        // The status of a film printer that does not answer.
        Setting{"a film printer's status", true, true,
                "FILM|DICOMPRINT|0|FALSE|9|10|10|0|0|0|0\r\n", "FAILURE"}}) {
    // All three settings share one folder, and `StateFor` rewrites the rules file for each one.
    const ServiceState state = StateFor(folder.Path(), setting.rules,
                                        [setting, &film_printer_port](PrintConfiguration& config) {
                                          config.PrinterStatusFromQueue = setting.from_queue;
                                          config.StandardPrintResponses = setting.standard;
                                          config.DicomPrintIP = "127.0.0.1";
                                          config.DicomPrintPort = film_printer_port;
                                        });
    PairScu scu(state, {testing_scu::kGreyMeta});
    ASSERT_TRUE(scu.Open());
    for (const Ask& ask : asks) {
      const PairScu::Reply reply = scu.Request(testing_scu::kGreyMeta, kNGetRQ, kPrinterClass,
                                               kPrinterInstance, nullptr, ask.list);
      EXPECT_EQ(reply.status, ask.status) << setting.what << ", " << ask.what;
      std::vector<uint32_t> answered;
      // The keys of the returned tags are collected in the order they arrive, so the comparison
      // checks both membership and order.
      for (int i = 0; i < reply.data->Count(); ++i) {
        const DcmTag& tag = *reply.data->GetTag(i);
        answered.push_back((uint32_t{tag.group()} << 16) | tag.element());
      }
      EXPECT_EQ(answered, ask.answered) << setting.what << ", " << ask.what;
      // Values are checked only when the whole module is expected.
      if (ask.answered == module) {
        const DcmObj& data = *reply.data;
        EXPECT_EQ(data.GetString(0x0008, 0x0070), kManufacturerName);
        EXPECT_EQ(data.GetString(0x0008, 0x1090), kModelName);
        EXPECT_EQ(data.GetString(0x0018, 0x1000), PrinterSerialNumber(InstallationId()));
        EXPECT_EQ(data.GetString(0x0018, 0x1020), BuiltVersionString());
        // Only the lengths of the calibration date and time are checked, eight and six characters,
        // because their values depend on file times.
        EXPECT_EQ(data.GetString(0x0018, 0x1200).size(), 8u);
        EXPECT_EQ(data.GetString(0x0018, 0x1201).size(), 6u);
        EXPECT_EQ(data.GetString(0x2110, 0x0010), setting.printer_status);
      }
    }
    EXPECT_EQ(scu.Faults(), std::vector<std::string>());
  }
  // Without either setting the answer is what it always was, list or not.
  const ServiceState plain = StateFor(folder.Path(), kNeutralJpegRule, [](PrintConfiguration&) {});
  PairScu scu(plain, {testing_scu::kGreyMeta});
  ASSERT_TRUE(scu.Open());
  const PairScu::Reply reply = scu.Request(testing_scu::kGreyMeta, kNGetRQ, kPrinterClass,
                                           kPrinterInstance, nullptr, ctn_list);
  EXPECT_EQ(reply.status, 0);
  // With neither setting, three attributes come back whether or not a list is sent.
  EXPECT_EQ(reply.data->Count(), 3);
}

// The serial number is stable per machine and does not show its identifier;
// the last calibration is when the rule's tones were set: the measured curve's
// file when it has one for the rule, else the rules' file.
TEST(PrintResponsesTest, SerialNumberAndLastCalibration) {
  // The serial number depends only on the identifier, so equal input gives equal output, and one
  // changed character changes it.
  EXPECT_EQ(PrinterSerialNumber("0123456789abcdef"), PrinterSerialNumber("0123456789abcdef"));
  EXPECT_NE(PrinterSerialNumber("0123456789abcdef"), PrinterSerialNumber("0123456789abcdee"));
  const std::string serial = PrinterSerialNumber(InstallationId());
  // The serial number is 16 uppercase hexadecimal characters.
  EXPECT_EQ(serial.size(), 16u);
  EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // The serial number must not appear inside the installation identifier.
  EXPECT_EQ(InstallationId().find(serial), std::string::npos);

  test_support::TempFolder folder("lumaxo_calibration_");
  ServiceState state = StateFor(folder.Path(),
                                "FILM|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n"
                                "OTHER|PDF|0|FALSE|9|10|10|0|0|0|0\r\n",
                                [](PrintConfiguration&) {});
  // A copy of the configuration gets the curves and replaces the shared one, so `state` sees them.
  auto config = std::make_shared<PrintConfiguration>(*state.Configuration);
  // Only FILM has a measured curve, so only FILM takes its date from this file.
  test_support::WriteFile(folder.Path() / "lumaxo.ini", "[CURVES]\nFILM=0:3.0,255:0.2\n");
  config->Curves = MeasuredCurves::Read(IniFile((folder.Path() / "lumaxo.ini").string()));
  state.Configuration = config;
  ASSERT_NE(config->Curves.For("FILM"), nullptr);
  // Two moments a day and more apart, so that no time zone makes them agree.
  auto set_time = [](const fs::path& path, std::time_t when) {
    // The access and modification times are both set to `when`.
    const struct utimbuf times = {when, when};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  };
  const std::time_t curves_time = 1700000000;  // 2023-11-14
  const std::time_t rules_time = 1600000000;   // 2020-09-13
  set_time(folder.Path() / "lumaxo.ini", curves_time);
  set_time(folder.Path() / "printers.txt", rules_time);
  auto local = [](std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    return tm;
  };
  struct Case {
    const char* rule;
    std::time_t when;
  };
  for (const Case c :
       {Case{"FILM", curves_time}, Case{"OTHER", rules_time}, Case{"", rules_time}}) {
    const PrinterDescription printer = DescribePrinter(state, c.rule);
    EXPECT_EQ(printer.calibration_date, DicomDate(local(c.when))) << c.rule;
    EXPECT_EQ(printer.calibration_time, DicomTime(local(c.when))) << c.rule;
  }
  // With the rules' file gone, OTHER has no calibration date, while FILM still takes its date from
  // the curves file.
  fs::remove(folder.Path() / "printers.txt");
  EXPECT_EQ(DescribePrinter(state, "OTHER").calibration_date, "");
  EXPECT_EQ(DescribePrinter(state, "FILM").calibration_date, DicomDate(local(curves_time)));
}

}  // namespace
}  // namespace lumaxo
