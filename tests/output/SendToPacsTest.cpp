// SendToPACS and its pieces against the project's own test SCP (statuses,
// silence, refusals, JPEG or uncompressed contexts) and DCMTK's storescp with
// dciodvfy for what a real PACS receives.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dicom/BufData.h"
#include "dicom/Uid.h"
#include "net/StoreSCU.h"
#include "output/DCMStudy.h"
#include "output/PDF2DICOM.h"
#include "output/PdfWriter.h"
#include "output/SendSCU.h"
#include "output/SendToPACS.h"
#include "output/TlsSettings.h"
#include "platform/JpegCodec.h"
#include "tests/support/PeerServers.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestStoreScp.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::StoredObject;
using test_support::TempFolder;
using test_support::TestStoreScp;
using test_support::TestStoreScpOptions;

// Tests that drive SendToPACS with a JPEG film written on the fly by WriteFilmJpeg and a
// destination built by To, then read what the in-process TestStoreScp received through Received(),
// using Text and Find to look at tags. Format 1 sends a Secondary Capture made from the JPEG and
// format 0 sends an Encapsulated PDF, as the expected log lines show. Each failure is checked
// through the lines LogCapture collects while it is in scope. The last two tests send to DCMTK's
// storescp instead, once plain with every file checked by dciodvfy and dcmdump, and once over TLS
// with keys read from a PACS ini section. kSecondaryCapture and kEncapsulatedPdf are the SOP Class
// UIDs compared with (0008,0016).
const char kSecondaryCapture[] = "1.2.840.10008.5.1.4.1.1.7";
const char kEncapsulatedPdf[] = "1.2.840.10008.5.1.4.1.1.104.1";

// A film JPEG of `components` with a gradient, written to `path`; its length
// made odd or even as asked by appending a byte after the end marker.
std::string WriteFilmJpeg(const fs::path& path, int components, bool odd_length, int width = 64,
                          int height = 48) {
  // One byte per sample, so the default 64 by 48 grey film is 3072 bytes and a colour film is 9216
  // bytes.
  std::vector<uint8_t> raw(static_cast<size_t>(width) * height * components);
  // The gradient divides by components so neighbouring samples of one pixel are close; the cast
  // keeps the low 8 bits, so the ramp wraps every 256 steps.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>((i * 7) / components);
  std::vector<uint8_t> jpeg;
  // Quality 90. EXPECT rather than ASSERT, because a helper returning a value cannot use ASSERT.
  EXPECT_TRUE(CompressJpeg(width, height, components, raw.data(), 90, &jpeg, nullptr));
  // When the size's parity differs from the one asked for, exactly one byte is added. For example,
  // 1001 bytes with odd_length false becomes 1002.
  if ((jpeg.size() % 2 == 1) != odd_length) jpeg.push_back(0xD9);
  // Callers compare what the SCP stored against these exact bytes, so the returned string and the
  // file must match.
  const std::string bytes(jpeg.begin(), jpeg.end());
  EXPECT_TRUE(test_support::WriteFile(path, bytes));
  return bytes;
}

// Every test destination is the loopback SCP under AE title TESTSCP. format picks PDF (0) or JPEG
// (1), and the time-out defaults to 5 seconds.
PacsDestination To(const TestStoreScp& scp, int32_t format, uint32_t timeout = 5) {
  PacsDestination pacs;
  pacs.aet = "TESTSCP";
  pacs.ip = "127.0.0.1";
  pacs.port = scp.PortText();
  pacs.format = format;
  pacs.timeout_seconds = timeout;
  return pacs;
}

std::string Text(const DcmObj& set, uint16_t group, uint16_t element) {
  return set.GetString(group, element);
}

// nth is decremented only on a matching tag, so nth = 1 returns the second match and nullptr comes
// back when there are fewer. Only the top-level tag list is searched, in stored order.
const DcmTag* Find(const DcmObj& set, uint16_t group, uint16_t element, int nth = 0) {
  for (int i = 0; i < set.Count(); ++i) {
    const DcmTag* tag = set.GetTag(i);
    if (Is(*tag, group, element) && nth-- == 0) return tag;
  }
  return nullptr;
}

// Each component is a lone 0 or a number without a leading zero, joined by single dots, 64
// characters at most. So "1.0.3" passes, while "1.02", "1..2" and "1." fail.
bool IsValidUid(const std::string& uid) {
  static const std::regex kUid(R"(([1-9][0-9]*|0)(\.([1-9][0-9]*|0))*)");
  return uid.size() <= 64 && std::regex_match(uid, kUid);
}

TEST(SendToPacs, SecondaryCaptureTakesItsPixelFactsFromTheJpeg) {
  struct Case {
    int components;
    bool odd_length;
    std::vector<std::string> scp_accepts;
    std::string expected_syntax;
    std::string photometric;
  };
  // The first two cases keep the JPEG encapsulated, with a colour film given as YBR_FULL_422. The
  // last two decode it, and a decoded colour film becomes RGB. Odd and even lengths are both
  // covered on each road.
  const std::vector<Case> cases = {
      {1, true, {kJpegBaseline}, kJpegBaseline, "MONOCHROME2"},
      {3, false, {kJpegBaseline}, kJpegBaseline, "YBR_FULL_422"},
      // A PACS that takes the class only uncompressed gets the pixels decoded.
      {1, false, {kExplicitVRLittleEndian}, kExplicitVRLittleEndian, "MONOCHROME2"},
      {3, true, {kImplicitVRLittleEndian}, kImplicitVRLittleEndian, "RGB"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.components) + " " + c.expected_syntax);
    TestStoreScpOptions options;
    options.accepted_syntaxes = c.scp_accepts;
    // A fresh SCP for each case, so Received() holds this case's one object only.
    TestStoreScp scp(options);
    ASSERT_GT(scp.Port(), 0);
    const fs::path path = folder.Path() / "film.jpg";
    const std::string jpeg = WriteFilmJpeg(path, c.components, c.odd_length);
    LogCapture log;
    ASSERT_TRUE(SendToPACS(path.string(), "CT01", "14INX17IN", To(scp, 1))) << log.Text();
    // The log text is matched as the sender spells it, "succesfully" included.
    EXPECT_TRUE(log.Has("INFO, SendToPACS, sent JPEG to TESTSCP succesfully, "));
    const std::vector<StoredObject> got = scp.Received();
    ASSERT_EQ(got.size(), 1u);
    // The calling AE title is fixed. The calling argument "CT01" shows up as Patient Name instead.
    EXPECT_EQ(got[0].calling_ae, "TARNWICK");
    EXPECT_EQ(got[0].transfer_syntax, c.expected_syntax);
    const DcmObj& sc = *got[0].data;
    EXPECT_EQ(Text(sc, 0x0008, 0x0016), kSecondaryCapture);
    EXPECT_EQ(Text(sc, 0x0008, 0x0060), "SR");
    EXPECT_EQ(Text(sc, 0x0020, 0x0011), "999");
    EXPECT_EQ(Text(sc, 0x0020, 0x0013), "1");
    EXPECT_EQ(Text(sc, 0x0010, 0x0010), "CT01");
    // Patient ID is fixed, and the film size becomes the Accession Number.
    EXPECT_EQ(Text(sc, 0x0010, 0x0020), "For Assignment");
    EXPECT_EQ(Text(sc, 0x0008, 0x0050), "14INX17IN");
    EXPECT_EQ(Text(sc, 0x0008, 0x1030), "JPEG From Lumaxo");
    // The instance UID is the series UID plus ".1", matching Instance Number 1, and the series UID
    // differs from the study UID.
    EXPECT_EQ(Text(sc, 0x0008, 0x0018), Text(sc, 0x0020, 0x000E) + ".1");
    EXPECT_NE(Text(sc, 0x0020, 0x000E), Text(sc, 0x0020, 0x000D));
    EXPECT_EQ(sc.GetUS(0x0028, 0x0002), c.components);
    EXPECT_EQ(Text(sc, 0x0028, 0x0004), c.photometric);
    // Planar Configuration is present only for three-component films.
    EXPECT_EQ(Find(sc, 0x0028, 0x0006) != nullptr, c.components == 3);
    // 48 rows and 64 columns, the default size WriteFilmJpeg uses.
    EXPECT_EQ(sc.GetUS(0x0028, 0x0010), 48);
    EXPECT_EQ(sc.GetUS(0x0028, 0x0011), 64);
    if (c.expected_syntax == kJpegBaseline) {
      // Empty offset table, then the file's bytes made even with one zero.
      const DcmTag* offsets = Find(sc, 0xFFFE, 0xE000, 0);
      // Item 0 is the Basic Offset Table and item 1 the single frame.
      const DcmTag* frame = Find(sc, 0xFFFE, 0xE000, 1);
      ASSERT_NE(offsets, nullptr);
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(offsets->length(), 0);
      EXPECT_EQ(frame->length() % 2, 0);
      std::string expected = jpeg;
      // An odd file is stored one zero longer, so 1001 bytes become a 1002-byte item.
      if (c.odd_length) expected.push_back('\0');
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame->data()), frame->length()),
                expected);
    } else {
      const DcmTag* pixels = Find(sc, 0x7FE0, 0x0010);
      ASSERT_NE(pixels, nullptr);
      JpegInfo info;
      std::vector<uint8_t> decoded;
      ASSERT_TRUE(DecompressJpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), &info,
                                 &decoded, nullptr));
      // Only the first decoded.size() bytes of Pixel Data are compared with DecompressJpeg's
      // output for the same file.
      EXPECT_EQ(std::vector<uint8_t>(pixels->data(), pixels->data() + decoded.size()), decoded);
    }
  }
}

TEST(SendToPacs, EncapsulatedPdfCarriesThePdfOfTheFilm) {
  TempFolder folder;
  TestStoreScp scp;
  ASSERT_GT(scp.Port(), 0);
  const fs::path path = folder.Path() / "film.jpg";
  const std::string jpeg = WriteFilmJpeg(path, 1, true);
  LogCapture log;
  // Format 0 with film size 8INX10IN, which must come back as Document Title.
  ASSERT_TRUE(SendToPACS(path.string(), "CT01", "8INX10IN", To(scp, 0))) << log.Text();
  EXPECT_TRUE(log.Has("INFO, SendToPACS, sent PDF to TESTSCP succesfully, "));
  const std::vector<StoredObject> got = scp.Received();
  ASSERT_EQ(got.size(), 1u);
  // With the SCP's default options the PDF arrives in Explicit VR Little Endian.
  EXPECT_EQ(got[0].transfer_syntax, kExplicitVRLittleEndian);
  const DcmObj& pdf = *got[0].data;
  EXPECT_EQ(Text(pdf, 0x0008, 0x0016), kEncapsulatedPdf);
  EXPECT_EQ(Text(pdf, 0x0008, 0x0060), "OT");
  EXPECT_EQ(Text(pdf, 0x0008, 0x103E), "PDF Print");
  EXPECT_EQ(Text(pdf, 0x0008, 0x1030), "PDF From Lumaxo");
  EXPECT_EQ(Text(pdf, 0x0042, 0x0010), "8INX10IN");
  EXPECT_EQ(Text(pdf, 0x0042, 0x0012), "application/pdf");
  // Series Number 200, and the series UID ends with the same ".200".
  EXPECT_EQ(Text(pdf, 0x0020, 0x0011), "200");
  EXPECT_EQ(Text(pdf, 0x0020, 0x000E).substr(Text(pdf, 0x0020, 0x000E).size() - 4), ".200");
  std::vector<uint8_t> expected;
  // The expected document is JpegToPdf of the same bytes, padded to even with one zero. The
  // comparison therefore relies on JpegToPdf giving the same bytes each time.
  ASSERT_TRUE(JpegToPdf(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), &expected));
  if (expected.size() & 1) expected.push_back(0);
  const DcmTag* document = Find(pdf, 0x0042, 0x0011);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(document->data(), document->data() + document->length()),
            expected);
}

TEST(SendToPacs, PdfInstanceNumbersWrapAfter99) {
  // Bring the service-wide counter to where a fresh start has it.
  while (TakePdfInstanceCounter() != 98) {
  }
  // All 100 objects share one study, so only the counter changes the instance UID and number.
  DCMStudy study = DCMStudy::ForFilm("CT01", "14INX17IN", 0, LocalNow());
  // Four bytes are enough: PDF2DICOM is only seen here refusing an empty stream.
  const std::vector<uint8_t> pdf = {'%', 'P', 'D', 'F'};
  std::vector<std::string> uids, numbers;
  for (int i = 0; i < 100; ++i) {
    DcmObj set;
    ASSERT_TRUE(PDF2DICOM(pdf, study, &set, "14INX17IN"));
    uids.push_back(set.GetString(0x0008, 0x0018));
    numbers.push_back(set.GetString(0x0020, 0x0013));
  }
  auto ends_with = [](const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  // The expected sequence: the first UID ends ".10" with instance 1, the second ".11", the 99th
  // ".198" with instance 0, and the 100th wraps back to ".10" and 1.
  EXPECT_TRUE(ends_with(uids[0], ".10")) << uids[0];
  EXPECT_EQ(numbers[0], "1");
  EXPECT_TRUE(ends_with(uids[1], ".11")) << uids[1];
  EXPECT_TRUE(ends_with(uids[98], ".198")) << uids[98];
  EXPECT_EQ(numbers[98], "0");
  EXPECT_TRUE(ends_with(uids[99], ".10")) << uids[99];
  EXPECT_EQ(numbers[99], "1");
  // The wrapped UIDs must stay valid too.
  for (const std::string& uid : uids) EXPECT_TRUE(IsValidUid(uid)) << uid;

  LogCapture log;
  DcmObj set;
  // An empty stream is refused with an ERROR line.
  EXPECT_FALSE(PDF2DICOM({}, study, &set, "14INX17IN"));
  EXPECT_TRUE(log.Has("ERROR, PDF2DICOM, Stream size is zero"));
}

TEST(SendToPacs, StudiesOfTheSameMinuteHaveUidsOfTheirOwn) {
  const std::tm now = LocalNow();
  std::set<std::string> uids;
  // Film sizes with dots would give MakeUID empty components.
  for (const char* size : {"14INX17IN", "14INX17IN", "1..2.", "", "A4"}) {
    const DCMStudy study = DCMStudy::ForFilm("CT01", size, 1, now);
    EXPECT_TRUE(IsValidUid(study.studyUid)) << study.studyUid;
    // insert().second is false for a UID already seen, which catches a repeat within the same
    // minute.
    EXPECT_TRUE(uids.insert(study.studyUid).second) << study.studyUid;
  }
}

TEST(SendToPacs, PeerTextsGoOutValidForTheirVR) {
  TempFolder folder;
  TestStoreScp scp;
  ASSERT_GT(scp.Port(), 0);
  const fs::path path = folder.Path() / "film.jpg";
  WriteFilmJpeg(path, 1, false);
  // Expected Patient Name "a_b_c^d^e^f^g h_": the backslash, '=' and the control byte become '_',
  // four carets stay, and the fifth becomes a space.
  const std::string calling = "a\\b=c^d^e^f^g^h\x01";
  // As Accession Number this is cut to 16 characters, "this is_a very l", with the backslash
  // replaced. Document Title keeps the full length and the backslash, and only 0x7f becomes '_'.
  const std::string film_size = "this is\\a very long film size\x7f";
  LogCapture log;
  ASSERT_TRUE(SendToPACS(path.string(), calling, film_size, To(scp, 0))) << log.Text();
  // Both formats are sent to one SCP, so got[0] is the PDF and got[1] the Secondary Capture.
  ASSERT_TRUE(SendToPACS(path.string(), calling, film_size, To(scp, 1))) << log.Text();
  const std::vector<StoredObject> got = scp.Received();
  ASSERT_EQ(got.size(), 2u);
  for (const StoredObject& object : got) {
    const DcmObj& set = *object.data;
    EXPECT_EQ(Text(set, 0x0010, 0x0010), "a_b_c^d^e^f^g h_");
    EXPECT_EQ(Text(set, 0x0008, 0x0050), "this is_a very l");
    for (uint16_t element : {0x000D, 0x000E}) {
      EXPECT_TRUE(IsValidUid(Text(set, 0x0020, element))) << Text(set, 0x0020, element);
    }
    EXPECT_TRUE(IsValidUid(Text(set, 0x0008, 0x0018))) << Text(set, 0x0008, 0x0018);
  }
  // Document Title (ST) keeps its backslash.
  EXPECT_EQ(Text(*got[0].data, 0x0042, 0x0010), "this is\\a very long film size_");
}

TEST(SendToPacs, EveryFailureIsFalseWithItsLine) {
  TempFolder folder;
  const fs::path path = folder.Path() / "film.jpg";
  WriteFilmJpeg(path, 1, false);
  struct Case {
    const char* name;
    TestStoreScpOptions options;
    std::vector<std::string> lines;
  };
  // Each option set provokes one failure; the default-constructed ones differ only in the field
  // set below.
  TestStoreScpOptions warning, failure, silent, trickling, rejecting, nothing;
  trickling.trickle = true;
  // The SCP accepts only this single transfer syntax, which the expected log shows the sender does
  // not offer.
  nothing.accepted_syntaxes = {"1.2.840.10008.1.2.4.70"};
  // 0xB000 (45056) is a warning status, yet SendToPACS still returns false; 0xA700 is 42752. The
  // log prints both in decimal.
  warning.status = 0xB000;
  failure.status = 0xA700;
  silent.silent = true;
  rejecting.reject = true;
  const std::vector<Case> cases = {
      {"warning", warning, {"ERROR, CStore::ReadRSP, status == 45056"}},
      {"failure", failure, {"ERROR, CStore::ReadRSP, status == 42752"}},
      {"silent", silent, {"ERROR, CStore::ReadRSP, PDU->Read DCO failed"}},
      // Each byte within the time-out, the response never complete.
      {"trickling", trickling, {"ERROR, CStore::ReadRSP, PDU->Read DCO failed"}},
      {"rejected", rejecting, {"ERROR, Association Rejected..."}},
      {"no context", nothing, {"accepted no presentation context for "}},
  };
  for (const Case& c : cases) {
    for (int32_t format : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(format));
      TestStoreScp scp(c.options);
      ASSERT_GT(scp.Port(), 0);
      LogCapture log;
      const auto start = std::chrono::steady_clock::now();
      // A 1-second time-out, so the silent and trickling cases end quickly.
      EXPECT_FALSE(SendToPACS(path.string(), "CT01", "14INX17IN", To(scp, format, 1)));
      // The silent and the trickling PACS are given up after the one-second
      // time-out of this test: one deadline for the whole response.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
      for (const std::string& line : c.lines) EXPECT_TRUE(log.Has(line)) << log.Text();
      EXPECT_TRUE(log.Has(format == 0 ? "ERROR, SendToPACS, sending PDF to TESTSCP, "
                                      : "ERROR, SendToPACS, sending JPEG to TESTSCP, "))
          << log.Text();
      if (c.options.reject) {
        EXPECT_TRUE(log.Has(format == 0 ? "ERROR, SendSCU, OpenAssoc failed"
                                        : "ERROR, DCMStudy::SentJPEG, OpenAssoc failed"));
      }
      // Both senders take the same road; each names itself and its class.
      if (c.options.accepted_syntaxes == nothing.accepted_syntaxes) {
        EXPECT_TRUE(log.Has(format == 0 ? std::string("ERROR, SendSCU, the PACS accepted no "
                                                      "presentation context for ") +
                                              kEncapsulatedPdf + "\n"
                                        : std::string("ERROR, DCMStudy::SentJPEG, the PACS "
                                                      "accepted no presentation context for "
                                                      "Secondary Capture\n")))
            << log.Text();
      }
      // A failed send never deletes the film file.
      EXPECT_TRUE(fs::exists(path));
    }
  }
  {
    // Nobody listens.
    LogCapture log;
    // A port no one listens on. format is left at its default, and the expected log line names
    // PDF.
    PacsDestination down;
    down.aet = "DOWN";
    down.ip = "127.0.0.1";
    down.port = std::to_string(test_support::FreeLoopbackPort());
    down.timeout_seconds = 1;
    EXPECT_FALSE(SendToPACS(path.string(), "CT01", "14INX17IN", down));
    EXPECT_TRUE(log.Has("ERROR, SendSCU, OpenAssoc failed"));
    EXPECT_TRUE(log.Has("ERROR, SendToPACS, sending PDF to DOWN, "));
  }
  {
    LogCapture log;
    TestStoreScp scp;
    const std::string gone = (folder.Path() / "gone.jpg").string();
    // A missing file fails before any association; Associations() stays 0.
    EXPECT_FALSE(SendToPACS(gone, "CT01", "14INX17IN", To(scp, 1)));
    EXPECT_TRUE(log.Has("ERROR, SendToPACS, " + gone + " doesn't exists"));
    EXPECT_EQ(scp.Associations(), 0);
  }
  {
    // A data set without a SOP class is not sent, and nothing is said.
    LogCapture log;
    DcmObj empty;
    // SendSCU with an empty data set returns false and logs nothing, which is why the log text
    // must equal "".
    EXPECT_FALSE(SendSCU("TARNWICK", "X", "127.0.0.1", "1", empty, 1));
    EXPECT_EQ(log.Text(), "");
  }
}

// What DCMTK's storescp receives with every transfer syntax enabled, checked
// against the IODs by dciodvfy.
TEST(SendToPacs, StorescpCopiesPassDciodvfy) {
  TempFolder folder;
  const fs::path received = folder.Path() / "received";
  fs::create_directories(received);
  test_support::PeerProcess storescp;
  // StartServer hands the lambda a free port. "+xa" enables every transfer syntax, "-od" sets the
  // receive folder, and "-aet" the AE title the sender must call.
  const int port = storescp.StartServer(
      [&](int free) {
        return std::vector<std::string>{
            "storescp", "+xa", "-od", received.string(), "-aet", "STORESCP", std::to_string(free)};
      },
      folder.Path() / "storescp.log");
  // A port of 0 or less means storescp did not start; its own log is shown.
  ASSERT_GT(port, 0) << test_support::ReadFile(folder.Path() / "storescp.log");
  PacsDestination pacs;
  pacs.aet = "STORESCP";
  pacs.ip = "127.0.0.1";
  pacs.port = std::to_string(port);
  int sent = 0;
  // Two component counts times two formats make four sends, counted in sent.
  for (int components : {1, 3}) {
    const fs::path path = folder.Path() / ("film" + std::to_string(components) + ".jpg");
    WriteFilmJpeg(path, components, true);
    for (int32_t format : {0, 1}) {
      pacs.format = format;
      LogCapture log;
      EXPECT_TRUE(SendToPACS(path.string(), "CT01", "14INX17IN", pacs)) << log.Text();
      ++sent;
    }
  }
  // Stopping first means the folder is listed after storescp has exited.
  storescp.Stop();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(received)) files.push_back(entry.path());
  // One received file per send, no more and no fewer.
  ASSERT_EQ(files.size(), static_cast<size_t>(sent));
  for (const fs::path& file : files) {
    const test_support::CommandResult check =
        test_support::RunCommand("dciodvfy '" + file.string() + "' 2>&1");
    // Any "Error" in dciodvfy's output fails, and dcmdump must also exit 0.
    EXPECT_EQ(check.output.find("Error"), std::string::npos) << file << "\n" << check.output;
    const test_support::CommandResult dump =
        test_support::RunCommand("dcmdump '" + file.string() + "' 2>&1");
    EXPECT_EQ(dump.exit_code, 0) << dump.output;
  }
}

// Films to a PACS that takes DICOM TLS only (DCMTK's storescp +tls, which
// requires a client certificate), with the PACS section's TLS keys; a PACS
// certificate from a CA not trusted, no client certificate, or files that make
// no TLS context send nothing, never plain instead.
TEST(SendToPacs, StoresOverDicomTlsWithThePacsSectionsKeys) {
  test_support::TestCertificates certificates;
  ASSERT_TRUE(certificates.Ok()) << certificates.Error();
  TempFolder folder;
  const fs::path received = folder.Path() / "received";
  fs::create_directories(received);
  test_support::PeerProcess storescp;
  const int port = storescp.StartServer(
      [&](int free) {
        // "+tls" takes the server key and certificate, and "+cf" the CA its client certificates
        // must chain to.
        return std::vector<std::string>{"storescp",
                                        "+tls",
                                        certificates.Path("server.key"),
                                        certificates.Path("server.pem"),
                                        "+cf",
                                        certificates.Path("ca.pem"),
                                        "+xa",
                                        "-od",
                                        received.string(),
                                        "-aet",
                                        "STORESCP",
                                        std::to_string(free)};
      },
      folder.Path() / "storescp.log");
  ASSERT_GT(port, 0) << test_support::ReadFile(folder.Path() / "storescp.log");
  const fs::path film = folder.Path() / "film.jpg";
  WriteFilmJpeg(film, 1, false);

  struct Case {
    const char* what;
    std::string ini;  // the PACS section's TLS keys
    bool stored;
    const char* log_part;  // part of the log when not stored
  };
  // ini lines in the format PacsDestination::From reads from the [PACS] section.
  const std::string ca = "TlsCACertificates=" + certificates.Path("ca.pem") + "\n";
  const std::string client = "TlsCertificate=" + certificates.Path("client.pem") +
                             "\nTlsPrivateKey=" + certificates.Path("client.key") + "\n";
  // Only the first case holds both a client certificate and the CA that signed the server. Each
  // other case lacks one part and must fail with the quoted log part.
  const Case cases[] = {
      {"client certificate, trusted CA", "TLS=1\n" + client + ca, true, ""},
      {"no client certificate", "TLS=1\n" + ca, false, "OpenAssoc failed"},
      {"PACS certificate not trusted",
       "TLS=1\n" + client + "TlsCACertificates=" + certificates.Path("stranger.pem") + "\n", false,
       "failed: certificate verify failed"},
      {"key file missing",
       "TLS=1\nTlsCertificate=" + certificates.Path("client.pem") +
           "\nTlsPrivateKey=" + certificates.Path("none.key") + "\n" + ca,
       false, "ERROR, SendToPACS, DICOM TLS to the PACS STORESCP: private key"},
  };
  for (const Case& c : cases) {
    // The ini is rewritten for each case with Format=1, so every attempt is a Secondary Capture.
    test_support::WriteFile(folder.Path() / "lumaxo.ini",
                            "[PACS]\nAET=STORESCP\nIP=127.0.0.1\nPORT=" + std::to_string(port) +
                                "\nFormat=1\n" + c.ini);
    PrintConfiguration config;
    ReadConfiguration(config, (folder.Path() / "lumaxo.ini").string());
    // The TLS settings reach SendToPACS only through PacsDestination::From, so this path is tested
    // too.
    const PacsDestination pacs = PacsDestination::From(config);
    LogCapture log;
    EXPECT_EQ(SendToPACS(film.string(), "CT01", "14INX17IN", pacs), c.stored) << c.what << "\n"
                                                                              << log.Text();
    if (!c.stored) {
      EXPECT_TRUE(log.Has(c.log_part)) << c.what << "\n" << log.Text();
    }
  }
  storescp.Stop();
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(received)) {
    (void)entry;
    ++files;
  }
  // Exactly one file: the three failing cases stored nothing, plain or otherwise.
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace lumaxo
