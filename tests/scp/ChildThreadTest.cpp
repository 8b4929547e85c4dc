// One association served in-process over a socket pair, with settings of the
// test's own: no listener, no published service state, no lumaxod.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/PrintConfiguration.h"
#include "config/ServiceState.h"
#include "dicom/PrintSopClasses.h"
#include "dicom/Uid.h"
#include "imaging/FilmBox.h"
#include "imaging/PresentationLUT.h"
#include "net/CommandSet.h"
#include "platform/JpegCodec.h"
#include "platform/Log.h"
#include "scp/Admission.h"
#include "scp/AssociationSettings.h"
#include "scp/ChildThread.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Settings for a service folder `folder` with the rules `rules_text`.
ServiceState StateFor(const fs::path& folder, const std::string& rules_text) {
  ServiceState state;
  state.ServiceFolder = folder.string() + "/";
  state.LogsFolder = state.ServiceFolder + "logs/";
  test_support::WriteFile(folder / "printers.txt", rules_text);
  auto rules = std::make_shared<PrintingRuleList>();
  LoadPrintingRules(*rules, (folder / "printers.txt").string());
  auto config = std::make_shared<PrintConfiguration>();
  config->ImageDir = state.ServiceFolder + "imagebox/";
  state.Rules = rules;
  state.Configuration = config;
  state.PaperTable = std::make_shared<FilmPaperTable>();
  return state;
}

// Associations served over socket pairs, admitted by a policy of the test's
// own: waiting on it tells when their threads have ended.
class PairAssociations {
 public:
  // Serves the socket pair end `fd` from `peer` with `state`; a released
  // association waits up to `end_wait` for its peer to close.
  void Start(int fd, const std::string& peer, const ServiceState& state,
             std::chrono::milliseconds end_wait = 5000ms) {
    AssociationSettings settings;
    settings.state = state;
    settings.end_wait = end_wait;
    ChildThread::Start(fd, peer, std::move(settings), admission_);
  }
  bool AllEnded() {
    return test_support::WaitFor([this] { return admission_->Connections() == 0; }, 10s);
  }

 private:
  std::shared_ptr<Admission> admission_ = std::make_shared<Admission>();
};

TEST(ChildThreadTest, ServesAPrintOverASocketPairWithTheSettingsItIsGiven) {
  PairAssociations associations;
  test_support::TempFolder folder("lumaxo_child_");
  // The published service state has no rules: the association must use its own.
  ASSERT_EQ(GetServiceState().Rules, nullptr);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  associations.Start(pair[0], "socket pair", StateFor(folder.Path(), "FILM|JPEG\r\n"));

  testing_scu::MiniPrintScu scu;
  ASSERT_TRUE(scu.OpenOn(pair[1], "FILM", "PAIRSCU"));
  std::vector<uint8_t> pixels(16 * 16 * 2);
  for (size_t i = 0; i < pixels.size(); i += 2) pixels[i] = static_cast<uint8_t>(i);
  DcmObj image;
  testing_scu::BuildGreyImageSet(image, 16, 16, 12, pixels);
  EXPECT_EQ(testing_scu::RunPrintSession(scu, image), std::vector<int>(6, 0));
  scu.Release();
  ASSERT_TRUE(associations.AllEnded());

  int films = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder.Path() / "filmbox" / "PAIRSCU", error)) {
    if (entry.path().extension() == ".jpg") ++films;
  }
  EXPECT_EQ(films, 1);
}

// A Referenced Presentation LUT Sequence (undefined length) naming `uid`.
void AddLutReference(DcmObj& set, const std::string& uid) {
  set.AddTag(DcmTag(0x2050, 0x0500, "SQ", kUndefinedLength, nullptr));
  set.AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
  set.AddString(0x0008, 0x1150, kPresentationLutSopClass);
  set.AddString(0x0008, 0x1155, uid);
  set.AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
  set.AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
}

// A JPEG rule with neutral tones (gamma 1, contrast and saturation 0).
constexpr char kNeutralJpegRule[] = "FILM|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n";

// With PresentationLUT on, over a socket pair: one film of an 8-bit image of
// four flat bands (0, 85, 170, 255), the film box referring to a LUT of shape
// `film_box_shape` and the image box to one of `image_box_shape` (none when
// empty). Returns the grey of each band's middle on the JPEG film, or the
// statuses that went wrong.
struct LutFilm {
  std::vector<int> statuses;
  std::vector<int> bands;
};

LutFilm PrintWithLuts(const fs::path& folder, const std::string& calling_ae,
                      const std::string& film_box_shape, const std::string& image_box_shape) {
  using namespace command;
  using testing_scu::Response;
  ServiceState state = StateFor(folder, kNeutralJpegRule);
  auto config = std::make_shared<PrintConfiguration>(*state.Configuration);
  config->PresentationLUT = true;
  state.Configuration = config;
  int pair[2];
  LutFilm film;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return film;
  PairAssociations associations;
  associations.Start(pair[0], "socket pair", state);
  testing_scu::MiniPrintScu scu;
  if (!scu.OpenOn(pair[1], "FILM", calling_ae)) return film;
  auto create_lut = [&](const std::string& shape) {
    if (shape.empty()) return std::string();
    DcmObj data;
    data.AddString(0x2050, 0x0020, shape);
    const Response created = scu.Request(kNCreateRQ, kPresentationLutSopClass, "", &data);
    film.statuses.push_back(created.status);
    return created.affected_uid;
  };
  const std::string film_box_lut = create_lut(film_box_shape);
  const std::string image_box_lut = create_lut(image_box_shape);
  DcmObj session_data;
  session_data.AddString(0x2000, 0x0010, "1");
  const Response session = scu.Request(kNCreateRQ, testing_scu::kFilmSession, "", &session_data);
  film.statuses.push_back(session.status);
  DcmObj box_data;
  box_data.AddString(0x2010, 0x0010, "STANDARD\\1,1");
  if (!film_box_lut.empty()) AddLutReference(box_data, film_box_lut);
  const Response box = scu.Request(kNCreateRQ, testing_scu::kFilmBox, "", &box_data);
  film.statuses.push_back(box.status);
  constexpr uint16_t kSide = 64;
  std::vector<uint8_t> pixels(kSide * kSide);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>(85 * (i % kSide / 16));
  DcmObj image;
  testing_scu::BuildGreyImageSet(image, kSide, kSide, 8, pixels);
  if (!image_box_lut.empty()) AddLutReference(image, image_box_lut);
  film.statuses.push_back(
      scu.Request(kNSetRQ, testing_scu::kGreyImageBox, box.affected_uid + "101", &image).status);
  film.statuses.push_back(scu.Request(kNActionRQ, testing_scu::kFilmBox, box.affected_uid).status);
  scu.Release();
  associations.AllEnded();

  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder / "filmbox" / calling_ae, error)) {
    if (entry.path().extension() != ".jpg") continue;
    const std::string bytes = test_support::ReadFile(entry.path());
    JpegInfo info;
    std::vector<uint8_t> raw;
    std::string why;
    if (!DecompressJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &info, &raw,
                        &why)) {
      return film;
    }
    // The square image fills the width of the portrait page, centred.
    const int y = info.height / 2;
    for (int band = 0; band < 4; ++band) {
      const int x = info.width * (2 * band + 1) / 8;
      int sum = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          sum += raw[(static_cast<size_t>(y + dy) * info.width + (x + dx)) * info.components];
        }
      }
      film.bands.push_back((sum + 12) / 25);
    }
  }
  return film;
}

TEST(ChildThreadTest, PresentationLutsAreCreatedReferencedAndApplied) {
  test_support::TempFolder folder("lumaxo_child_lut_");
  const LutFilm plain = PrintWithLuts(folder.Path(), "PLAIN", "", "");
  const LutFilm identity = PrintWithLuts(folder.Path(), "IDENTITY", "IDENTITY", "");
  const LutFilm lin_od = PrintWithLuts(folder.Path(), "LINOD", "LIN OD", "");
  // The image box's own LUT wins over its film box's.
  const LutFilm image_wins = PrintWithLuts(folder.Path(), "IMAGEWINS", "LIN OD", "IDENTITY");
  EXPECT_EQ(plain.statuses, std::vector<int>(4, 0));
  EXPECT_EQ(identity.statuses, std::vector<int>(5, 0));
  EXPECT_EQ(lin_od.statuses, std::vector<int>(5, 0));
  EXPECT_EQ(image_wins.statuses, std::vector<int>(6, 0));
  ASSERT_EQ(plain.bands.size(), 4u);
  ASSERT_EQ(identity.bands.size(), 4u);
  ASSERT_EQ(lin_od.bands.size(), 4u);
  ASSERT_EQ(image_wins.bands.size(), 4u);
  const DensityModel film = OutputDensities("JPEG");
  for (int band = 0; band < 4; ++band) {
    EXPECT_NEAR(identity.bands[band], plain.bands[band], 1) << band;
    EXPECT_NEAR(image_wins.bands[band], plain.bands[band], 1) << band;
    // LIN OD: input 85 * band prints Dmin + band / 3 of the range, read back
    // through the output's declared curve.
    const double wanted = film.min_density + band * (film.max_density - film.min_density) / 3.0;
    EXPECT_NEAR(GreyDensity(lin_od.bands[band], film), wanted, 0.05) << band;
  }
}

TEST(ChildThreadTest, PresentationLutRequestsAnsweredByTheirStatus) {
  PairAssociations associations;
  using namespace command;
  test_support::TempFolder folder("lumaxo_child_lutstatus_");
  ServiceState state = StateFor(folder.Path(), kNeutralJpegRule);
  auto config = std::make_shared<PrintConfiguration>(*state.Configuration);
  config->PresentationLUT = true;
  state.Configuration = config;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  associations.Start(pair[0], "socket pair", state);
  testing_scu::MiniPrintScu scu;
  ASSERT_TRUE(scu.OpenOn(pair[1], "FILM", "LUTSTATUS"));

  DcmObj inverse;
  inverse.AddString(0x2050, 0x0020, "INVERSE");
  EXPECT_EQ(scu.Request(kNCreateRQ, kPresentationLutSopClass, "", &inverse).status, 0x0106);
  DcmObj identity;
  identity.AddString(0x2050, 0x0020, "IDENTITY");
  DcmObj reply;
  const testing_scu::Response created =
      scu.Request(kNCreateRQ, kPresentationLutSopClass, "", &identity, &reply);
  EXPECT_EQ(created.status, 0);
  EXPECT_FALSE(created.affected_uid.empty());
  DcmObj session_data;
  session_data.AddString(0x2000, 0x0010, "1");
  EXPECT_EQ(scu.Request(kNCreateRQ, testing_scu::kFilmSession, "", &session_data).status, 0);

  struct Case {
    const char* what;
    std::string reference;
    int min_density, max_density;  // 0: not sent
    int status;
  };
  const Case cases[] = {
      {"known LUT", created.affected_uid, 0, 0, 0},
      {"unknown LUT", "1.2.3.999", 0, 0, 0x0112},
      {"densities the film gives", created.affected_uid, 20, 250, 0},
      {"Max Density beyond the film", created.affected_uid, 0, 450, 0xB605},
  };
  for (const Case& c : cases) {
    DcmObj box;
    box.AddString(0x2010, 0x0010, "STANDARD\\1,1");
    if (c.min_density)
      box.AddTag(DcmTag(0x2010, 0x0120, "US", static_cast<uint16_t>(c.min_density)));
    if (c.max_density)
      box.AddTag(DcmTag(0x2010, 0x0130, "US", static_cast<uint16_t>(c.max_density)));
    AddLutReference(box, c.reference);
    EXPECT_EQ(scu.Request(kNCreateRQ, testing_scu::kFilmBox, "", &box).status, c.status) << c.what;
  }
  EXPECT_EQ(scu.Request(kNDeleteRQ, kPresentationLutSopClass, created.affected_uid).status, 0);
  EXPECT_EQ(scu.Request(kNDeleteRQ, kPresentationLutSopClass, created.affected_uid).status, 0x0112);
  scu.Release();
  ASSERT_TRUE(associations.AllEnded());
}

// The print management statuses, with StandardPrintResponses on and off, from
// one association each: the same requests, the answers modalities expect
// against the ones the service always gave.
TEST(ChildThreadTest, StandardPrintResponsesGiveThePrintStatuses) {
  PairAssociations associations;
  using namespace command;
  using testing_scu::Response;
  struct Outcome {
    std::vector<int> statuses;
    std::string session_uid, film_box_uid, image_box_uid;
    std::string copies, priority, medium, destination, memory;
    int films = 0;
  };
  auto run = [&associations](bool standard) {
    Outcome out;
    test_support::TempFolder folder("lumaxo_child_std_");
    ServiceState state = StateFor(folder.Path(), kNeutralJpegRule);
    auto config = std::make_shared<PrintConfiguration>(*state.Configuration);
    config->StandardPrintResponses = standard;
    state.Configuration = config;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return out;
    associations.Start(pair[0], "socket pair", state);
    testing_scu::MiniPrintScu scu;
    if (!scu.OpenOn(pair[1], "FILM", "STDSCU")) return out;
    DcmObj session_data;
    session_data.AddString(0x2000, 0x0060, "4096");
    DcmObj session_reply;
    const Response session =
        scu.Request(kNCreateRQ, testing_scu::kFilmSession, "", &session_data, &session_reply);
    out.statuses.push_back(session.status);
    out.session_uid = session.affected_uid;
    out.copies = session_reply.GetString(0x2000, 0x0010);
    out.priority = session_reply.GetString(0x2000, 0x0020);
    out.medium = session_reply.GetString(0x2000, 0x0030);
    out.destination = session_reply.GetString(0x2000, 0x0040);
    out.memory = session_reply.GetString(0x2000, 0x0060);
    // A film session print with no film box.
    out.statuses.push_back(
        scu.Request(kNActionRQ, testing_scu::kFilmSession, session.affected_uid).status);
    DcmObj set_session;
    set_session.AddString(0x2000, 0x0010, "2");
    out.statuses.push_back(
        scu.Request(kNSetRQ, testing_scu::kFilmSession, session.affected_uid, &set_session).status);
    DcmObj annotated;
    annotated.AddString(0x2010, 0x0010, "STANDARD\\1,1");
    annotated.AddString(0x2010, 0x0030, "BOTTOM");
    out.statuses.push_back(scu.Request(kNCreateRQ, testing_scu::kFilmBox, "", &annotated).status);
    DcmObj dense;
    dense.AddString(0x2010, 0x0010, "STANDARD\\1,1");
    dense.AddTag(DcmTag(0x2010, 0x0130, "US", uint16_t{450}));
    out.statuses.push_back(scu.Request(kNCreateRQ, testing_scu::kFilmBox, "", &dense).status);
    DcmObj box_data;
    box_data.AddString(0x2010, 0x0010, "STANDARD\\1,1");
    DcmObj box_reply;
    const Response box = scu.Request(kNCreateRQ, testing_scu::kFilmBox, "", &box_data, &box_reply);
    out.statuses.push_back(box.status);
    out.film_box_uid = box.affected_uid;
    out.image_box_uid = FirstReferencedUid(box_reply, 0x2010, 0x0510);
    // A film box print with no image box set: printed all the same.
    out.statuses.push_back(scu.Request(kNActionRQ, testing_scu::kFilmBox, box.affected_uid).status);
    scu.Release();
    associations.AllEnded();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder.Path() / "filmbox" / "STDSCU", error)) {
      out.films += entry.path().extension() == ".jpg";
    }
    return out;
  };

  const Outcome off = run(false);
  const Outcome on = run(true);
  // Memory Allocation, session print without film box, session N-SET,
  // annotation format, Max Density 4.50, a film box, its print.
  EXPECT_EQ(off.statuses, (std::vector<int>{0, 0x0112, 0, 0, 0, 0, 0}));
  EXPECT_EQ(on.statuses, (std::vector<int>{0xB600, 0xC600, 0x0107, 0x0116, 0xB605, 0, 0xB603}));
  // The film box without an image is printed either way.
  EXPECT_EQ(off.films, 1);
  EXPECT_EQ(on.films, 1);
  EXPECT_EQ(off.copies, "");
  EXPECT_EQ(on.copies, "1");
  EXPECT_EQ(on.priority, "MED");
  EXPECT_EQ(on.medium, "BLUE FILM");
  EXPECT_EQ(on.destination, "PROCESSOR");
  EXPECT_EQ(on.memory, "4096");
  const std::string root = std::string(kUidRoot) + ".999.";
  EXPECT_EQ(off.session_uid.rfind("999.1.", 0), 0u) << off.session_uid;
  EXPECT_EQ(off.film_box_uid.rfind("999.2.", 0), 0u) << off.film_box_uid;
  for (const std::string& uid : {on.session_uid, on.film_box_uid, on.image_box_uid}) {
    EXPECT_EQ(uid.rfind(root, 0), 0u) << uid;
    EXPECT_TRUE(IsValidUid(uid)) << uid;
  }
}

// The Referenced SOP Instance UIDs of the items of sequence (2010,0520) of a
// film box N-CREATE response (undefined length, as the service writes it).
std::vector<std::string> AnnotationUids(const DcmObj& reply) {
  std::vector<std::string> uids;
  bool inside = false;
  for (int i = 0; i < reply.Count(); ++i) {
    const DcmTag& tag = *reply.GetTag(i);
    if (Is(tag, 0x2010, 0x0520)) inside = true;
    if (inside && Is(tag, 0x0008, 0x1155)) uids.push_back(tag.GetString());
    if (inside && Is(tag, 0xFFFE, 0xE0DD)) break;
  }
  return uids;
}

TEST(ChildThreadTest, AnnotationBoxesAreMadeForServedFormatsAndSet) {
  PairAssociations associations;
  using namespace command;
  test_support::TempFolder folder("lumaxo_child_annotation_");
  ServiceState state = StateFor(folder.Path(), kNeutralJpegRule);
  auto config = std::make_shared<PrintConfiguration>(*state.Configuration);
  config->AnnotationBoxes = true;
  config->StandardPrintResponses = true;
  state.Configuration = config;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  associations.Start(pair[0], "socket pair", state);
  testing_scu::MiniPrintScu scu;
  ASSERT_TRUE(scu.OpenOn(pair[1], "FILM", "ANNOTSCU"));
  DcmObj session_data;
  session_data.AddString(0x2000, 0x0010, "1");
  EXPECT_EQ(scu.Request(kNCreateRQ, testing_scu::kFilmSession, "", &session_data).status, 0);

  struct Format {
    const char* id;
    int status;
    size_t boxes;
  };
  std::vector<std::string> full;
  test_support::LogCapture log(0);
  // Formats the service does not serve make film boxes without annotation
  // boxes, with a warning; only a value that is no format ID at all fails.
  for (const Format& f :
       {Format{"BOTTOM", 0, 1}, Format{"TOP_BOTTOM", 0, 2}, Format{"FULL", 0, 6},
        Format{"LEFT", 0x0116, 0}, Format{"ANNOTATION", 0x0116, 0}, Format{"LABEL", 0x0116, 0},
        Format{"LABEL", 0x0116, 0}, Format{"label", 0x0106, 0},
        Format{"A_FORMAT_ID_TOO_LONG", 0x0106, 0}, Format{"TOP\\BOTTOM", 0x0106, 0}}) {
    DcmObj box;
    box.AddString(0x2010, 0x0010, "STANDARD\\1,1");
    box.AddString(0x2010, 0x0030, f.id);
    DcmObj reply;
    EXPECT_EQ(scu.Request(kNCreateRQ, testing_scu::kFilmBox, "", &box, &reply).status, f.status)
        << f.id;
    const std::vector<std::string> uids = AnnotationUids(reply);
    EXPECT_EQ(uids.size(), f.boxes) << f.id;
    // The image box is named as before, also with the warning.
    EXPECT_EQ(FirstReferencedUid(reply, 0x2010, 0x0510).empty(), f.status == 0x0106) << f.id;
    if (f.boxes == 6) full = uids;
  }
  // Once per format however many film boxes ask for it.
  EXPECT_EQ(log.CountOf("Annotation Display Format ID LABEL is not served"), 1u);
  EXPECT_EQ(log.CountOf("Annotation Display Format ID ANNOTATION is not served"), 1u);
  ASSERT_EQ(full.size(), 6u);
  DcmObj text;
  text.AddTag(DcmTag(0x2030, 0x0010, "US", uint16_t{4}));
  text.AddString(0x2030, 0x0020, "Ward 3\tCT");
  EXPECT_EQ(scu.Request(kNSetRQ, kBasicAnnotationBoxSopClass, full[3], &text).status, 0);
  EXPECT_EQ(scu.Request(kNSetRQ, kBasicAnnotationBoxSopClass, "1.2.3.4", &text).status, 0x0112);
  scu.Release();
  ASSERT_TRUE(associations.AllEnded());
  EXPECT_EQ(AnnotationText("Ward 3\tCT  "), "Ward 3.CT");
  EXPECT_EQ(AnnotationText(std::string(70, 'x')).size(), 64u);
}

// Film boxes past the caps are refused with 0x0213, no data set and one line
// each, and an image box N-SET finds its image box without a line per film box.
// Before: no cap, and at log level 0 each N-SET wrote 1 + 2 x film boxes + one
// line per image box passed (193 lines with 64 film boxes of one image; 55 MB
// for one N-SET after 20,000 film boxes). After: none of them at level 0, and
// 3 lines, not 192, at the debug level.
TEST(ChildThreadTest, FilmBoxesArePastTheCapsRefusedAndImageBoxesFoundWithoutAWalk) {
  PairAssociations associations;
  using namespace testing_scu;
  struct Case {
    const char* name;
    int max_film_boxes;   // 0: the default
    int per_association;  // 0: the default
    int deleted_at_64;    // film boxes deleted once 64 are held
    int accepted;         // of 300 N-CREATEs, in all
    const char* refusal;
  };
  const Case cases[] = {
      {"default session cap", 0, 0, 0, 64, "64 film boxes in the film session (MaxFilmBoxes)"},
      {"association cap", 0, 70, 10, 70, "70 film boxes in the association"},
      {"session cap of 5", 5, 0, 0, 5, "5 film boxes in the film session (MaxFilmBoxes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder folder("lumaxo_child_");
    test_support::LogCapture log(0);
    ServiceState state = StateFor(folder.Path(), "FILM|JPEG\r\n");
    auto config = std::make_shared<PrintConfiguration>(*state.Configuration);
    if (c.max_film_boxes > 0) config->MaxFilmBoxes = c.max_film_boxes;
    if (c.per_association > 0) config->MaxFilmBoxesPerAssociation = c.per_association;
    state.Configuration = config;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The released peer keeps its socket open until the next case.
    associations.Start(pair[0], "socket pair", state, 100ms);
    MiniPrintScu scu;
    ASSERT_TRUE(scu.OpenOn(pair[1], "FILM", "CAPSCU"));
    ASSERT_EQ(scu.Request(command::kNCreateRQ, kFilmSession, "").status, 0);

    std::vector<std::string> film_boxes;
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
      DcmObj box;
      AddText(box, 0x2010, 0x0010, "STANDARD\\1,1");
      DcmObj reply;
      const Response created = scu.Request(command::kNCreateRQ, kFilmBox, "", &box, &reply);
      if (created.status == 0) {
        film_boxes.push_back(created.affected_uid);
      } else {
        ASSERT_EQ(created.status, 0x0213);
        EXPECT_EQ(reply.Count(), 0);
        ++refused;
      }
      if (static_cast<int>(film_boxes.size()) == 64 && c.deleted_at_64 > 0 && refused == 0) {
        for (int d = 0; d < c.deleted_at_64; ++d) {
          ASSERT_EQ(scu.Request(command::kNDeleteRQ, kFilmBox, film_boxes.back()).status, 0);
          film_boxes.pop_back();
        }
      }
    }
    EXPECT_EQ(300 - refused, c.accepted);
    EXPECT_EQ(log.CountOf("ERROR, Create Film Box: 531, "), static_cast<size_t>(refused));
    EXPECT_EQ(log.CountOf(c.refusal), static_cast<size_t>(refused));

    // The last image box of the session, at level 0 and at the debug level.
    std::vector<uint8_t> pixels(8 * 8 * 2, 0x10);
    DcmObj image;
    BuildGreyImageSet(image, 8, 8, 12, pixels);
    const size_t before = log.Text().size();
    EXPECT_EQ(
        scu.Request(command::kNSetRQ, kGreyImageBox, film_boxes.back() + "101", &image).status, 0);
    // Only the image's own line (written at every level) remains.
    EXPECT_EQ(log.Text().substr(before).find("\n"), log.Text().size() - before - 1);
    EXPECT_NE(log.Text().find(", INFO, Bits Stored: 12\n", before), std::string::npos);
    SetLogLevel(2);
    EXPECT_EQ(
        scu.Request(command::kNSetRQ, kGreyImageBox, film_boxes.back() + "101", &image).status, 0);
    SetLogLevel(0);
    EXPECT_EQ(log.CountOf("INFO, N-SET Start, Filmboxes: " + std::to_string(film_boxes.size())),
              1u);
    EXPECT_EQ(log.CountOf("INFO, N-SET, PrinterName: JPEG"), 1u);
    EXPECT_EQ(log.CountOf("INFO, N-SET , Imageboxes: 1"), 1u);
    EXPECT_EQ(log.CountOf("INFO, N-SET, SOPInstanceUID: "), 1u);
    // An unknown image box is still answered 0x0112 with its two lines.
    EXPECT_EQ(scu.Request(command::kNSetRQ, kGreyImageBox, "1.2.3.4", &image).status, 0x0112);
    EXPECT_TRUE(log.Has("ERROR, FilmBoxes->Count=" + std::to_string(film_boxes.size()) +
                        ", SOPInstanceUID=1.2.3.4"));
    scu.Release();
    ASSERT_TRUE(associations.AllEnded());
  }
}

// A data set of more elements than any request needs is dropped as it is
// decoded: the request gets 0x0213 and one line, and the association goes on.
// Before, 200,000 private elements in a film box N-CREATE (1.6 MB) were all
// decoded and then erased one by one from the front.
TEST(ChildThreadTest, ADataSetOfTooManyElementsIsAnsweredWithAFailure) {
  PairAssociations associations;
  using namespace testing_scu;
  test_support::TempFolder folder("lumaxo_child_");
  test_support::LogCapture log(0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  associations.Start(pair[0], "socket pair", StateFor(folder.Path(), "FILM|JPEG\r\n"), 100ms);
  MiniPrintScu scu;
  ASSERT_TRUE(scu.OpenOn(pair[1], "FILM", "BIGSCU"));
  const Response session = scu.Request(command::kNCreateRQ, kFilmSession, "");
  ASSERT_EQ(session.status, 0);
  DcmObj huge;
  AddText(huge, 0x2010, 0x0010, "STANDARD\\1,1");
  for (int i = 0; i < 200000; ++i) huge.AddTag(DcmTag(0x0009, 0x1000, "US", uint16_t{1}));
  DcmObj reply;
  EXPECT_EQ(scu.Request(command::kNCreateRQ, kFilmBox, "", &huge, &reply).status, 0x0213);
  EXPECT_EQ(reply.Count(), 0);
  EXPECT_EQ(scu.Request(command::kNActionRQ, kFilmSession, session.affected_uid, &huge).status,
            0x0213);
  EXPECT_EQ(log.CountOf("ERROR, PDU_Service::Read, a data set of more than 100000 elements is "
                        "dropped"),
            2u);
  EXPECT_FALSE(log.Has("ABORT")) << log.Text();
  DcmObj box;
  AddText(box, 0x2010, 0x0010, "STANDARD\\1,1");
  EXPECT_EQ(scu.Request(command::kNCreateRQ, kFilmBox, "", &box).status, 0);
  scu.Release();
  ASSERT_TRUE(associations.AllEnded());
}

// An N-CREATE of a class the service does not create is answered 0x0122
// without a data set; before, it was answered 0x0000 with the request's own
// data set sent back.
TEST(ChildThreadTest, AnNCreateOfAnUnknownClassIsNotSupportedAndEchoesNothing) {
  PairAssociations associations;
  using namespace testing_scu;
  test_support::TempFolder folder("lumaxo_child_");
  test_support::LogCapture log(0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  associations.Start(pair[0], "socket pair", StateFor(folder.Path(), "FILM|JPEG\r\n"), 100ms);
  MiniPrintScu scu;
  ASSERT_TRUE(scu.OpenOn(pair[1], "FILM", "ODDSCU"));
  for (const char* sop_class : {"1.2.840.10008.5.1.1.16", "1.2.840.10008.5.1.1.14",
                                "1.2.840.10008.5.1.1.23", "1.2.3.4.5"}) {
    DcmObj request;
    AddText(request, 0x0010, 0x0010, "Patient^Echo");
    DcmObj reply;
    EXPECT_EQ(scu.Request(command::kNCreateRQ, sop_class, "", &request, &reply).status, 0x0122)
        << sop_class;
    EXPECT_EQ(reply.Count(), 0) << sop_class;
    EXPECT_EQ(
        log.CountOf(std::string("ERROR, N-CREATE, SOP Class not supported: ") + sop_class + "\n"),
        1u);
  }
  // The association goes on.
  EXPECT_EQ(scu.Request(command::kNCreateRQ, kFilmSession, "").status, 0);
  scu.Release();
  ASSERT_TRUE(associations.AllEnded());
}

// With "ACCESS" lists, an association that fails them is rejected
// (permanent, service-user) with the reason a modality can show, and one line.
TEST(ChildThreadTest, AccessListsRefuseUnlistedCallersAddressesAndUnservedTitles) {
  PairAssociations associations;
  test_support::TempFolder folder("lumaxo_access_");
  test_support::LogCapture log(0);
  ServiceState state = StateFor(folder.Path(), "FILM|JPEG\r\nOPEN|JPEG\r\n");
  test_support::WriteFile(folder.Path() / "lumaxo.ini",
                          "[LUMAXO]\nAETIndex=-1\n[ACCESS]\nFILM=CT01, 10.1.0.0/16\n");
  auto config = std::make_shared<PrintConfiguration>();
  ReadConfiguration(*config, (folder.Path() / "lumaxo.ini").string());
  state.Configuration = config;
  struct Case {
    const char* peer;
    const char* calling;
    const char* called;
    int reason;  // 0: accepted
  };
  const Case cases[] = {
      {"10.1.2.3", "CT01", "FILM", 0},
      {"10.1.2.3", "INTRUDER", "FILM", 3},       // calling AE title not recognized
      {"10.9.2.3", "CT01", "FILM", 3},           // an address outside the networks
      {"10.9.2.3", "ANYONE", "OPEN", 0},         // no list for it: everyone
      {"10.1.2.3", "CT01", "NOSUCHPRINTER", 7},  // no default rule: called AE title not recognized
  };
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    associations.Start(pair[0], c.peer, state);
    testing_scu::MiniPrintScu scu;
    const bool opened = scu.OpenOn(pair[1], c.called, c.calling);
    EXPECT_EQ(opened, c.reason == 0) << c.peer << " " << c.calling << " " << c.called;
    if (opened) {
      scu.Release();
    } else {
      EXPECT_EQ(scu.Pdu().AssocRJ().Result(), 1);  // rejected-permanent
      EXPECT_EQ(scu.Pdu().AssocRJ().Source(), 1);  // service-user
      EXPECT_EQ(scu.Pdu().AssocRJ().Reason(), c.reason);
    }
    ASSERT_TRUE(associations.AllEnded());
  }
  EXPECT_EQ(log.CountOf("refused: "), 3u) << log.Text();
  EXPECT_TRUE(
      log.Has("association from INTRUDER at 10.1.2.3 to FILM refused: the calling AE "
              "title is not listed for it"));
}

// A PACS rule stores what it gets under the service's own AE title with the
// peer's calling AE title as Patient's Name: restricted to its modalities, it
// admits no other title, also when reached as the default rule.
TEST(ChildThreadTest, APacsRuleListedForItsModalitiesAdmitsNoOtherCaller) {
  PairAssociations associations;
  test_support::TempFolder folder("lumaxo_access_");
  test_support::LogCapture log(0);
  ServiceState state = StateFor(folder.Path(), "FILM|JPEG\r\nCTPACS|PACS\r\n");
  test_support::WriteFile(folder.Path() / "lumaxo.ini",
                          "[LUMAXO]\nAETIndex=1\n[ACCESS]\nCTPACS=CT01\n");
  auto config = std::make_shared<PrintConfiguration>();
  ReadConfiguration(*config, (folder.Path() / "lumaxo.ini").string());
  state.Configuration = config;
  struct Case {
    const char* calling;
    const char* called;
    bool accepted;
  };
  const Case cases[] = {
      {"CT01", "CTPACS", true},
      {"INTRUDER", "CTPACS", false},
      {"INTRUDER", "NOSUCHPRINTER", false},  // the default rule is the PACS rule
      {"CT01", "NOSUCHPRINTER", true},
      {"INTRUDER", "FILM", true},  // no list for FILM
  };
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    associations.Start(pair[0], "10.1.2.3", state);
    testing_scu::MiniPrintScu scu;
    const bool opened = scu.OpenOn(pair[1], c.called, c.calling);
    EXPECT_EQ(opened, c.accepted) << c.calling << " -> " << c.called;
    if (opened) {
      scu.Release();
    } else {
      EXPECT_EQ(scu.Pdu().AssocRJ().Reason(), 3);  // calling AE title not recognized
    }
    ASSERT_TRUE(associations.AllEnded());
  }
  EXPECT_EQ(log.CountOf("refused: the calling AE title is not listed for it"), 2u) << log.Text();
}

// A film session asking for 5000 copies gets MaxCopies with the warning
// 0x0116 and one line; its response carries the number it will print.
TEST(ChildThreadTest, CopiesBeyondMaxCopiesAreCappedWithTheirWarning) {
  PairAssociations associations;
  test_support::TempFolder folder("lumaxo_copies_");
  test_support::LogCapture log(0);
  ServiceState state = StateFor(folder.Path(), "FILM|JPEG\r\n");
  auto config = std::make_shared<PrintConfiguration>(*state.Configuration);
  config->MaxCopies = 10;
  config->StandardPrintResponses = true;
  state.Configuration = config;
  struct Case {
    const char* asked;
    int status;
    const char* answered;
  };
  const Case cases[] = {{"5000", 0x0116, "10"}, {"10", 0, "10"}, {"3", 0, "3"}};
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    associations.Start(pair[0], "socket pair", state);
    testing_scu::MiniPrintScu scu;
    ASSERT_TRUE(scu.OpenOn(pair[1], "FILM", "MANYSCU"));
    DcmObj session;
    testing_scu::AddText(session, 0x2000, 0x0010, c.asked);
    DcmObj reply;
    EXPECT_EQ(
        scu.Request(command::kNCreateRQ, testing_scu::kFilmSession, "", &session, &reply).status,
        c.status)
        << c.asked;
    EXPECT_EQ(reply.GetString(0x2000, 0x0010), c.answered) << c.asked;
    scu.Release();
    ASSERT_TRUE(associations.AllEnded());
  }
  EXPECT_EQ(log.CountOf("capped at MaxCopies"), 1u) << log.Text();
  EXPECT_TRUE(
      log.Has("WARNING, Create Film Session: MANYSCU at socket pair asked for 5000 copies, "
              "capped at MaxCopies=10 (answered 0x0116)"));
}

// Past MaxFilmsPerHour a calling AE title's prints fail (0x0213) with one
// WARNING for the episode, over all its associations; other titles print on.
TEST(ChildThreadTest, FilmsBeyondMaxFilmsPerHourAreRefusedWithOneLinePerEpisode) {
  PairAssociations associations;
  test_support::TempFolder folder("lumaxo_rate_");
  test_support::LogCapture log(0);
  ServiceState state = StateFor(folder.Path(), "FILM|JPEG\r\n");
  auto config = std::make_shared<PrintConfiguration>(*state.Configuration);
  config->MaxFilmsPerHour = 2;
  state.Configuration = config;
  std::vector<uint8_t> pixels(8 * 8 * 2, 0x20);
  DcmObj image;
  testing_scu::BuildGreyImageSet(image, 8, 8, 12, pixels);
  struct Case {
    const char* calling;
    int print_status;
  };
  const Case cases[] = {
      {"BUSYSCU", 0}, {"BUSYSCU", 0}, {"BUSYSCU", 0x0213}, {"BUSYSCU", 0x0213}, {"CALMSCU", 0}};
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    associations.Start(pair[0], "socket pair", state);
    testing_scu::MiniPrintScu scu;
    ASSERT_TRUE(scu.OpenOn(pair[1], "FILM", c.calling));
    const std::vector<int> statuses = testing_scu::RunPrintSession(scu, image);
    ASSERT_EQ(statuses.size(), 6u);
    EXPECT_EQ(statuses[3], c.print_status) << c.calling;
    scu.Release();
    ASSERT_TRUE(associations.AllEnded());
  }
  EXPECT_EQ(log.CountOf("MaxFilmsPerHour=2"), 1u) << log.Text();
  EXPECT_TRUE(
      log.Has("WARNING, N-ACTION, BUSYSCU at socket pair printed 2 films in the last "
              "hour, MaxFilmsPerHour=2: its prints are refused (0x0213)"));
}

}  // namespace
}  // namespace lumaxo
