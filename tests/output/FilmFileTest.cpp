/*
 * Tests how a composed film page becomes a file under filmbox/<calling AE>/ and, for the PACS
 * output, a stored object as well. FilmFileName and SafePathComponent build the file name and
 * folder from peer texts, WritePdf and EncodeJpeg make the bytes, and DeliverFilm drives an
 * Output's DeliverPage the way FilmBox::Print does. Results are checked with qpdf, pdfinfo, the
 * JPEG reader and a TestStoreScp on the loopback address. Each test works in its own TempFolder,
 * so the file counts it checks start from an empty folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "output/FilmFile.h"
#include "output/JpegOutput.h"
#include "output/PacsOutput.h"
#include "output/PdfOutput.h"
#include "output/PdfWriter.h"
#include "platform/JpegCodec.h"
#include "tests/support/TestStoreScp.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;

using test_support::CommandResult;
using test_support::RunCommand;
using test_support::TempFolder;
using test_support::TestStoreScp;
using test_support::TestStoreScpOptions;

// The PACS of `scp`, taking films as JPEG Secondary Capture.
PacsDestination PacsOf(const TestStoreScp& scp) {
  // The AE title and address must match what TestStoreScp answers to, and the port is read from
  // the running scp as text, so the scp has to be up before this is called.
  PacsDestination pacs;
  pacs.aet = "TESTSCP";
  pacs.ip = "127.0.0.1";
  pacs.port = scp.PortText();
  pacs.format = 1;
  pacs.timeout_seconds = 5;
  return pacs;
}

// `page` delivered by `output` as FilmBox::Print hands a composed film on.
FilmDelivery DeliverFilm(const Output& output, const fs::path& folder, const FilmRequest& request,
                         const Bitmap& page) {
  // The film only borrows page through a pointer, so page must outlive the DeliverPage call;
  // service_folder is the root under which filmbox/ is made.
  ComposedFilm film;
  film.page = &page;
  film.service_folder = folder.string();
  return output.DeliverPage(request, film);
}

// A PACS output without a spool.
PacsOutput PacsOutputOf(const PacsDestination& pacs) { return PacsOutput(pacs, SpoolSettings()); }

// std::tm counts years from 1900 and months from zero, so 124 and 2 print as 24 and 03; the
// counter is padded to three digits, an empty label leaves two underscores side by side, and the
// PACS format names its file .jpg like JPEG.
TEST(FilmFileName, PartsCounterAndEmptyLabel) {
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 22;
  t.tm_sec = 7;
  EXPECT_EQ(FilmFileName(t, "14INX17IN", "CHEST", 1, "JPEG"),
            "24.03.05_14.22.07_14INX17IN_CHEST_001.jpg");
  EXPECT_EQ(FilmFileName(t, "14INX17IN", "", 2, "PACS"), "24.03.05_14.22.07_14INX17IN__002.jpg");
  EXPECT_EQ(FilmFileName(t, "8INX10IN", "A", 0, "PDF"), "24.03.05_14.22.07_8INX10IN_A_000.pdf");
  // Peer texts cannot leave the folder.
  EXPECT_EQ(FilmFileName(t, "../x", "a/b\x01", 5, "PDF"), "24.03.05_14.22.07_.._x_a_b__005.pdf");
}

// A name made only of dots has every dot replaced, dots inside a longer name stay, separators, NUL
// and control bytes become underscores, empty input gives the fallback and anything past 64
// characters is cut.
TEST(SafePathComponent, NeverEscapesOrEmpty) {
  struct Case {
    std::string in, out;
  } cases[] = {{"STORESCU", "STORESCU"},
               {"..", "__"},
               {".", "_"},
               {"", "UNKNOWN"},
               {"../../x", ".._.._x"},
               {"a\\b", "a_b"},
               {std::string("a\0b", 3), "a_b"},
               {"\x7f\n", "__"},
               {std::string(100, 'A'), std::string(64, 'A')}};
  for (const Case& c : cases) EXPECT_EQ(SafePathComponent(c.in, "UNKNOWN"), c.out) << c.in;
}

// The five input bytes are embedded as they are, so the image stream's /Length is 5 and its last
// two bytes run straight into endstream.
TEST(WritePdf, BytesOfA2000x2500Page) {
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 'x', 0xFF, 0xD9};
  const std::vector<uint8_t> pdf = WritePdf(jpeg, 2000, 2500, false);
  const std::string text(pdf.begin(), pdf.end());
  // rfind at position 0 can only match at the start, so this checks that the file opens with the
  // header and the catalog object.
  EXPECT_EQ(text.rfind("%PDF-1.2\n1 0 obj\n<<\n/Type /Catalog\n", 0), 0u);
  EXPECT_NE(text.find("/MediaBox [ 0 0 2000 2500 ]\n"), std::string::npos);
  EXPECT_NE(text.find("/ProcSet [ /PDF /ImageC ]\n"), std::string::npos);
  EXPECT_NE(text.find("/ColorSpace /DeviceGray\n/Length 5 >>\nstream\n"), std::string::npos);
  EXPECT_NE(text.find(std::string("\xFF\xD9") + "endstream\n"), std::string::npos);
  EXPECT_NE(text.find("stream\nq\n2000 0 0 2500 0 0 cm\n/Im0 Do\nQ\nendstream\n"),
            std::string::npos);
  // Object 6 holds 33, the byte length of the page content stream checked above: 2 for the q line,
  // 21 for the cm line, 8 for the Do line and 2 for the Q line.
  EXPECT_NE(text.find("6 0 obj\n33\nendobj\n"), std::string::npos);
  EXPECT_NE(text.find("trailer\n<<\n/Size 7\n/Root 1 0 R\n>>\nstartxref\n"), std::string::npos);
  // Every xref entry points at its object line; startxref at "xref".
  const size_t xref = text.find("\nxref\n") + 1;
  // The 29 bytes are the 5-byte keyword line, the 4-byte "0 7" line and the 20-byte free entry for
  // object 0; /Size 7 counts that entry plus the six objects.
  EXPECT_EQ(text.substr(xref, 29), "xref\n0 7\n0000000000 65535 f \n");
  for (int object = 1; object <= 6; ++object) {
    // Each entry is exactly 20 bytes (a 10-digit offset, a space, a 5-digit generation, a space,
    // n, a space and a newline), so object 1's entry starts at xref + 29.
    const size_t entry = xref + 29 + 20 * (object - 1);
    const size_t offset = std::stoul(text.substr(entry, 10));
    EXPECT_EQ(text.substr(entry + 10, 10), " 00000 n \n");
    // The offset must land on "N 0 obj", whose length is the digit count of N plus six.
    EXPECT_EQ(text.substr(offset, std::to_string(object).size() + 6),
              std::to_string(object) + " 0 obj");
  }
  EXPECT_EQ(text.substr(text.size() - 6), "%%EOF\n");
  const size_t start = text.find("startxref\n") + 10;
  EXPECT_EQ(std::stoul(text.substr(start)), xref);
  // The colour flag alone switches the image's colour space to DeviceRGB.
  const std::vector<uint8_t> rgb = WritePdf(jpeg, 2, 2, true);
  EXPECT_NE(std::string(rgb.begin(), rgb.end()).find("/ColorSpace /DeviceRGB\n"),
            std::string::npos);
}

std::vector<uint8_t> GreyRamp(int width, int height, int components) {
  std::vector<uint8_t> raw(static_cast<size_t>(width) * height * components);
  // Multiplying by 7 and keeping the low byte gives varied samples, so the encoder has real detail
  // to compress.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>((i * 7) & 0xFF);
  return raw;
}

TEST(EncodeJpeg, ComponentsAndNoSubsampling) {
  for (int components : {1, 3}) {
    const std::vector<uint8_t> raw = GreyRamp(40, 30, components);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(EncodeJpeg(40, 30, components, raw.data(), &jpeg));
    JpegInfo info;
    ASSERT_TRUE(ReadJpegInfo(jpeg.data(), jpeg.size(), &info, nullptr));
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 30);
    EXPECT_EQ(info.components, components);
    // Sampling factors of 1 mean no subsampling, which the 3-component pass also has to keep.
    EXPECT_EQ(info.h_sampling, 1);
    EXPECT_EQ(info.v_sampling, 1);
    std::vector<uint8_t> pdf;
    // The PDF made from the JPEG must take its page size from the image, one point per pixel,
    // hence the 40 x 30 MediaBox.
    ASSERT_TRUE(JpegToPdf(jpeg, &pdf));
    const std::string text(pdf.begin(), pdf.end());
    EXPECT_NE(text.find(components == 1 ? "/DeviceGray" : "/DeviceRGB"), std::string::npos);
    EXPECT_NE(text.find("/MediaBox [ 0 0 40 30 ]"), std::string::npos);
  }
  std::vector<uint8_t> jpeg;
  // A zero width and a count of two components are both refused.
  EXPECT_FALSE(EncodeJpeg(0, 30, 1, GreyRamp(1, 1, 1).data(), &jpeg));
  EXPECT_FALSE(EncodeJpeg(10, 10, 2, GreyRamp(10, 10, 2).data(), &jpeg));
  // pdf starts non-empty, so the check shows that a failed JpegToPdf clears its output instead of
  // leaving old bytes.
  std::vector<uint8_t> pdf = {1};
  EXPECT_FALSE(JpegToPdf({0xFF, 0xD8, 0x00}, &pdf));
  EXPECT_TRUE(pdf.empty());
}

TEST(SaveFilmFile, PdfAndJpegCheckedByRealTools) {
  TempFolder temp("filmfile_");
  FilmRequest info;
  info.calling_ae = "../../x";
  info.film_size_id = "14INX17IN";
  info.film_session_label = "";
  info.job_number = 1;
  Bitmap grey(200, 250, PixelFormat::pf8bit);
  grey.Fill(0x808080);
  Bitmap colour(120, 80, PixelFormat::pf24bit);
  colour.Fill(0x2040A0);
  // The grey 8-bit page goes through the PDF output as job 1 and the 24-bit page through the JPEG
  // output as job 2; the job number becomes the file's counter.
  ASSERT_TRUE(DeliverFilm(PdfOutput(), temp.Path(), info, grey).taken);
  info.job_number = 2;
  ASSERT_TRUE(DeliverFilm(JpegOutput(), temp.Path(), info, colour).taken);
  // Everything stays inside filmbox/: the AE folder is the made-safe name.
  const fs::path folder = temp.Path() / "filmbox" / ".._.._x";
  std::vector<fs::path> files;
  // Every regular file under the temp folder is gathered, so a file written outside the cleaned AE
  // folder would break the count of two.
  for (const auto& entry : fs::recursive_directory_iterator(temp.Path())) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 2u);
  fs::path pdf, jpg;
  for (const fs::path& f : files) {
    EXPECT_EQ(f.parent_path(), folder);
    (f.extension() == ".pdf" ? pdf : jpg) = f;
  }
  EXPECT_NE(pdf.filename().string().find("_14INX17IN__001.pdf"), std::string::npos);
  EXPECT_NE(jpg.filename().string().find("_14INX17IN__002.jpg"), std::string::npos);
  // The single quotes keep the shell from splitting the path; qpdf and pdfinfo must be installed
  // for this test to pass.
  const CommandResult check = RunCommand("qpdf --check '" + pdf.string() + "' 2>&1");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  const CommandResult pdfinfo = RunCommand("pdfinfo '" + pdf.string() + "' 2>&1");
  EXPECT_EQ(pdfinfo.exit_code, 0);
  // The 200 x 250 bitmap becomes a 200 x 250 point page.
  EXPECT_NE(pdfinfo.output.find("200 x 250 pts"), std::string::npos) << pdfinfo.output;
  // The file written around its image in pieces is the file made in one piece.
  const std::string pdf_bytes = test_support::ReadFile(pdf);
  const size_t length_at = pdf_bytes.find("/Length ");
  // The +7 skips "stream\n", so stream is the offset of the embedded JPEG's first byte; with the
  // /Length value as its size, rebuilding the file from those bytes must give the same file byte
  // for byte.
  const size_t stream = pdf_bytes.find("stream\n\xFF\xD8") + 7;
  ASSERT_LT(length_at, stream);
  const size_t length = std::stoul(pdf_bytes.substr(length_at + 8));
  EXPECT_EQ(PdfFileBytes(reinterpret_cast<const uint8_t*>(pdf_bytes.data()) + stream, length, 200,
                         250, false),
            pdf_bytes);
  const std::string jpeg = test_support::ReadFile(jpg);
  JpegInfo info_out;
  std::vector<uint8_t> raw;
  ASSERT_TRUE(DecompressJpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), &info_out,
                             &raw, nullptr));
  EXPECT_EQ(info_out.components, 3);
  EXPECT_EQ(info_out.width, 120);
  // The bitmap's blue, green, red became red, green, blue in the file.
  EXPECT_NEAR(raw[0], 0x20, 2);
  EXPECT_NEAR(raw[1], 0x40, 2);
  EXPECT_NEAR(raw[2], 0xA0, 2);
}

TEST(SaveFilmFile, FailuresGiveFalse) {
  TempFolder temp("filmfile_");
  FilmRequest info;
  info.calling_ae = "AE";
  info.film_size_id = "14INX17IN";
  Bitmap page(10, 10, PixelFormat::pf8bit);
  // A file where the folder should be (read-only folders do not stop root).
  test_support::WriteFile(temp.Path() / "filmbox", "x");
  // Making filmbox/AE fails because filmbox is a file, so the film is not taken.
  EXPECT_FALSE(DeliverFilm(JpegOutput(), temp.Path(), info, page).taken);
  fs::remove(temp.Path() / "filmbox");
  // A default Bitmap is refused before any file is made, so file stays empty.
  const FilmDelivery empty = DeliverFilm(JpegOutput(), temp.Path(), info, Bitmap());
  EXPECT_FALSE(empty.taken);
  EXPECT_NE(empty.where.find(" not written (empty page)"), std::string::npos) << empty.where;
  EXPECT_EQ(empty.file, "");
  // A film the PACS did not store stays in its folder, named in the log.
  {
    test_support::LogCapture log;
    TestStoreScpOptions refusing;
    // With reject set the scp refuses the films sent to it; below, a status makes the second scp
    // answer the store with that status instead.
    refusing.reject = true;
    const TestStoreScp rejecting(refusing);
    const FilmDelivery refused =
        DeliverFilm(PacsOutputOf(PacsOf(rejecting)), temp.Path(), info, page);
    EXPECT_FALSE(refused.taken);
    EXPECT_NE(refused.where.find(".jpg, not stored on the PACS \"TESTSCP\""), std::string::npos)
        << refused.where;
    // PacsOutputOf gives default SpoolSettings, under which nothing is queued to send again.
    EXPECT_EQ(refused.spooled, "") << "no spool is kept";
    TestStoreScpOptions failing;
    failing.status = 0xA700;
    const TestStoreScp out_of_resources(failing);
    // A new counter keeps the second film's name apart from the first's even when both fall within
    // the same second, so two files remain.
    info.job_number = 1;
    EXPECT_FALSE(
        DeliverFilm(PacsOutputOf(PacsOf(out_of_resources)), temp.Path(), info, page).taken);
    EXPECT_EQ(log.CountOf(", film not stored on the PACS, kept in " +
                          (temp.Path() / "filmbox" / "AE").string() + "/"),
              2u);
  }
  // The two refused PACS films are the only files; the blocked folder and the empty page left
  // none.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.Path() / "filmbox" / "AE"), {}), 2);
}

// The PACS output carries its PACS: a "PACS" film is written, then sent as
// written, and the file stays; the film's own file and the JPEG the history
// keeps to send it again come with the result.
TEST(SaveFilmFile, SaverSendsTheWrittenJpegToItsPacs) {
  TempFolder temp("filmfile_");
  const TestStoreScp scp;
  ASSERT_GT(scp.Port(), 0);
  FilmRequest info;
  info.calling_ae = "CT01";
  info.film_size_id = "14INX17IN";
  test_support::LogCapture log;
  const Bitmap page(12, 10, PixelFormat::pf8bit);
  ComposedFilm film;
  film.page = &page;
  film.service_folder = temp.Path().string();
  // keep_document asks for the JPEG bytes to come back in delivery.document, which must equal the
  // file on disk.
  film.keep_document = true;
  const FilmDelivery delivery = PacsOutputOf(PacsOf(scp)).DeliverPage(info, film);
  const std::string& where = delivery.where;
  EXPECT_TRUE(delivery.taken) << log.Text();
  // where starts with the film's own file path and then gives the PACS result.
  EXPECT_EQ(where.rfind("file " + delivery.file + ", stored on the PACS", 0), 0u) << where;
  EXPECT_EQ(delivery.document, test_support::ReadFile(delivery.file))
      << "the history keeps the JPEG sent";
  EXPECT_NE(where.find("file " + temp.Path().string() + "/filmbox/CT01/"), std::string::npos)
      << where;
  EXPECT_NE(where.find(".jpg, stored on the PACS \"TESTSCP\", study "), std::string::npos) << where;
  const std::vector<test_support::StoredObject> got = scp.Received();
  ASSERT_EQ(got.size(), 1u);
  // The object arrives under the output's own AE title; the peer's AE title and film size travel
  // inside the data set instead.
  EXPECT_EQ(got[0].calling_ae, "TARNWICK");
  // In the DICOM dictionary (0010,0010) is Patient's Name, (0008,0050) Accession Number and
  // (0028,0011) Columns, here the page width of 12.
  EXPECT_EQ(got[0].data->GetString(0x0010, 0x0010), "CT01");
  EXPECT_EQ(got[0].data->GetString(0x0008, 0x0050), "14INX17IN");
  EXPECT_EQ(got[0].data->GetUS(0x0028, 0x0011), 12);
  // Sending leaves the written file in place, so exactly one file remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.Path() / "filmbox" / "CT01"), {}), 1);
  EXPECT_TRUE(log.Has("INFO, SendToPACS, sent JPEG to TESTSCP succesfully, "));
}

}  // namespace
}  // namespace lumaxo
