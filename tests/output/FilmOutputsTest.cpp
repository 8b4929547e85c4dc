// The service's outputs as FilmBox::Print, the spool and the console meet
// them: which output a printer field names, how the audit names where a film
// went, and a film kept in the spool read back as it was asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "imaging/FilmBox.h"
#include "imaging/ImageBox.h"
#include "output/FilmPrinterOutput.h"
#include "output/FilmSpool.h"
#include "output/Outputs.h"
#include "platform/AuditTrail.h"
#include "tests/support/TestStoreScp.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using test_support::TempFolder;
using test_support::TestStoreScp;
using test_support::UdpCollector;

// Destinations that refuse every connection: a film sent there is not taken.
PrintConfiguration Unreachable() {
  PrintConfiguration config;
  const std::string port = std::to_string(test_support::FreeLoopbackPort());
  config.PacsAET = "ARCHIVE";
  config.PacsIP = "127.0.0.1";
  config.PacsPort = port;
  config.DicomPrintAET = "LASER7";
  config.DicomPrintIP = "127.0.0.1";
  config.DicomPrintPort = port;
  return config;
}

// A 1 x 1 film of a 4 x 4 image for `printer`, going to the service's outputs
// of `config` with its files under `folder`.
void FillFilm(FilmBox* film, const PrintConfiguration& config, const std::string& printer,
              const std::filesystem::path& folder) {
  film->settings_.configuration = config;
  film->settings_.rule.Printer = printer;
  film->settings_.rule.AETitle = "MAMMO";
  film->settings_.rule.Gamma = 9;
  film->settings_.rule.Contrast = 10;
  film->settings_.calling_ae_title = "CT01";
  film->settings_.called_ae_title = "MAMMO";
  film->output_.service_folder = folder.string();
  film->output_.outputs = ServiceOutputs::From(config, folder.string());
  film->columns_ = 1;
  film->rows_ = 1;
  film->film_size_id_ = "8INX10IN";
  film->sop_instance_uid_ = "1.2.3.9";
  auto image = std::make_unique<ImageBox>("1.2.3.9.1");
  image->columns_ = 4;
  image->rows_ = 4;
  image->bits_stored_ = 8;
  image->pixels_.assign(16, 100);
  film->image_boxes_.push_back(std::move(image));
}

TEST(FilmOutputsTest, EachPrinterFieldNamesItsOutput) {
  const ServiceOutputs outputs(OutputRoutes::From(Unreachable()), "/srv/lumaxo/");
  const struct {
    const char* printer;
    const char* queue;  // the CUPS queue its history row names
    const char* again;  // the console's button for a kept film
    bool recorded;
    const char* kept;       // the ending of the history's kept copy
    bool on_queue;          // printed on a CUPS queue
    const char* described;  // the state page's words, the queue being "idle"
    const char* peer;       // the role of the peer echoed; "" for none
  } cases[] = {
      {"JPEG", "", "", false, ".pdf", false, "file output", ""},
      {"PDF", "", "", false, ".pdf", false, "file output", ""},
      {"DICOM", "", "", true, ".pdf", false, "file output", ""},
      {"PACS", "", "Send again to the PACS ARCHIVE", false, ".jpg", false, "PACS ARCHIVE", "PACS"},
      {"DICOMPRINT", "", "Print again on the film printer LASER7", false, ".film", false,
       "film printer LASER7", "film printer"},
      {"Laser_2", "Laser_2", "Print again on Laser_2", false, ".pdf", true, "CUPS queue: idle", ""},
      // Only the exact names are outputs; anything else is a queue's name.
      {"pdf", "pdf", "Print again on pdf", false, ".pdf", true, "CUPS queue: idle", ""},
      // A rule without a printer goes to the default queue.
      {"", "", "", false, ".pdf", true, "CUPS queue: idle", ""},
  };
  for (const auto& c : cases) {
    const std::shared_ptr<const DeliveringOutput> output = outputs.Delivering(c.printer);
    ASSERT_NE(output, nullptr) << c.printer;
    EXPECT_EQ(output->Name(), c.printer);
    EXPECT_EQ(output->Queue(), c.queue) << c.printer;
    EXPECT_EQ(output->AgainLabel(c.printer), c.again) << c.printer;
    EXPECT_EQ(output->RecordedOnArrival(), c.recorded) << c.printer;
    EXPECT_EQ(outputs.For(c.printer)->Name(), c.printer);
    EXPECT_STREQ(output->KeptExtension(), c.kept) << c.printer;
    EXPECT_EQ(UnroutedOutputs().Delivering(c.printer)->KeptExtension(), output->KeptExtension());
    EXPECT_EQ(output->PrintsOnQueue(), c.on_queue) << c.printer;
    EXPECT_EQ(output->Describe("idle"), c.described) << c.printer;
    const std::optional<EchoedPeer> peer = output->Peer();
    EXPECT_EQ(peer ? peer->role : "", c.peer) << c.printer;
  }
  // The spool's retrier goes through the outputs that keep one, PACS first.
  const auto spooling = outputs.Spooling();
  ASSERT_EQ(spooling.size(), 2u);
  EXPECT_EQ(spooling[0]->Name(), "PACS");
  EXPECT_EQ(spooling[1]->Name(), "DICOMPRINT");
}

// The console echoes each peer at the address its films go to, over TLS
// exactly when the settings ask for it, even when the TLS files cannot be
// read (the echo then fails, which is what the console must show).
TEST(FilmOutputsTest, EachPeerIsEchoedWhereItsFilmsGo) {
  for (const bool pacs_tls : {false, true}) {
    SCOPED_TRACE(pacs_tls ? "PACS over TLS" : "PACS without TLS");
    PrintConfiguration config = Unreachable();
    config.PacsTLS = pacs_tls;
    config.PacsIP = "127.0.0.2";
    config.PacsTlsCertificate = "/nonexistent/cert.pem";
    const auto outputs = ServiceOutputs::From(config, "");
    const std::optional<EchoedPeer> pacs = outputs->Delivering("PACS")->Peer();
    ASSERT_TRUE(pacs);
    EXPECT_EQ(pacs->aet, "ARCHIVE");
    EXPECT_EQ(pacs->host, "127.0.0.2");
    EXPECT_EQ(pacs->port, config.PacsPort);
    EXPECT_EQ(pacs->tls, pacs_tls);
    const std::optional<EchoedPeer> printer = outputs->Delivering("DICOMPRINT")->Peer();
    ASSERT_TRUE(printer);
    EXPECT_EQ(printer->aet, "LASER7");
    EXPECT_EQ(printer->host, "127.0.0.1");
    EXPECT_EQ(printer->port, config.DicomPrintPort);
    EXPECT_FALSE(printer->tls);
  }
}

// A film's audit message names the destination it was sent to: a network
// export to the peer's AE title and address for the PACS and the film
// printer, composed or in its original layout, a file for a file output.
TEST(FilmOutputsTest, TheAuditNamesWhereEachOutputSentTheFilm) {
  const struct {
    const char* printer;
    bool original_layout;
    const char* media;  // the destination's role (and its media for a file or film)
    const char* user;
  } cases[] = {
      {"JPEG", false, "csd-code=\"110037\"", "JPEG"},
      {"PACS", false, "csd-code=\"110152\"", "ARCHIVE"},
      {"DICOMPRINT", false, "csd-code=\"110152\"", "LASER7"},
      {"DICOMPRINT", true, "csd-code=\"110152\"", "LASER7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.printer) + (c.original_layout ? " original layout" : ""));
    TempFolder temp("film_outputs_");
    PrintConfiguration config = Unreachable();
    config.DicomPrintOriginalLayout = c.original_layout;
    FilmBox film;
    FillFilm(&film, config, c.printer, temp.Path());

    UdpCollector collector;
    ASSERT_TRUE(SetAuditCollector("127.0.0.1", std::to_string(collector.Port())));
    const uint16_t status = film.Print(c.printer);
    SetAuditCollector("", "");
    EXPECT_EQ(status == 0, std::string(c.printer) == "JPEG");
    const std::string message = collector.Next();
    EXPECT_NE(message.find(c.media), std::string::npos) << message;
    EXPECT_NE(message.find("UserID=\"" + std::string(c.user) + "\""), std::string::npos) << message;
    if (std::string(c.printer) != "JPEG") {
      EXPECT_NE(message.find("NetworkAccessPointID=\"127.0.0.1\""), std::string::npos) << message;
      EXPECT_EQ(message.find("UserID=\"" + std::string(c.printer) + "\""), std::string::npos)
          << "named as if it were a CUPS queue\n"
          << message;
    }
  }
}

// The film's record names the film's own file and the spool file keeping it,
// for the history to keep without reading them out of the outcome text.
TEST(FilmOutputsTest, TheFilmsRecordNamesItsFileAndItsSpoolFile) {
  const struct {
    const char* printer;
    bool file;     // a film file is written
    bool spooled;  // the film is kept for a later try
  } cases[] = {
      {"JPEG", true, false},
      {"PDF", true, false},
      {"PACS", true, true},
      {"DICOMPRINT", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printer);
    TempFolder temp("film_outputs_");
    PrintConfiguration config = Unreachable();
    config.PacsSpool.Spool = true;
    config.DicomPrintSpool.Spool = true;
    FilmBox film;
    FillFilm(&film, config, c.printer, temp.Path());
    FilmRecord kept;
    film.output_.record_film = [&kept](const FilmRecord& record) { kept = record; };
    ASSERT_EQ(film.Print(c.printer), 0) << "a spooled film counts as taken";
    EXPECT_EQ(!kept.file.empty(), c.file) << kept.file;
    if (c.file) {
      EXPECT_TRUE(std::filesystem::is_regular_file(kept.file)) << kept.file;
      EXPECT_EQ(kept.where.rfind("file " + kept.file, 0), 0u) << kept.where;
    }
    EXPECT_EQ(!kept.spooled.empty(), c.spooled) << kept.spooled;
    if (c.spooled) {
      EXPECT_TRUE(std::filesystem::is_regular_file(kept.spooled)) << kept.spooled;
      EXPECT_NE(kept.where.find(", queued as " + kept.spooled), std::string::npos) << kept.where;
    }
  }
}

// A film the film printer did not take is kept in the spool; read back, it is
// the same film with the same wishes, and a try of it goes through the same
// delivery (not queued again).
TEST(FilmOutputsTest, ASpooledFilmReadsBackAsItWasAskedFor) {
  TempFolder temp("film_outputs_");
  PrintConfiguration config = Unreachable();
  config.DicomPrintSpool.Spool = true;
  const ServiceOutputs outputs(OutputRoutes::From(config), temp.Path().string());
  const std::shared_ptr<const DeliveringOutput> printer = outputs.Delivering("DICOMPRINT");
  FilmRequest request;
  request.calling_ae = "CT01";
  request.called_ae = "MAMMO";
  request.rule = "MAMMO";
  request.film_size_id = "14INX17IN";
  request.film_session_label = "left\nright";
  request.association_number = 12;
  request.copies = 2;
  request.medium_type = "BLUE FILM";
  request.film_orientation = "LANDSCAPE";
  Bitmap page(6, 4, PixelFormat::pf8bit);
  page.Fill(0x404040);
  ComposedFilm film;
  film.page = &page;
  film.service_folder = temp.Path().string();
  film.keep_document = true;
  const FilmDelivery first = printer->DeliverPage(request, film);
  EXPECT_TRUE(first.taken) << "kept for a later try counts as taken: " << first.where;
  ASSERT_FALSE(first.spooled.empty()) << first.where;
  EXPECT_NE(first.where.find(", queued as " + first.spooled), std::string::npos) << first.where;
  EXPECT_EQ(first.spooled.rfind(SpoolFolder(temp.Path().string(), "DICOMPRINT"), 0), 0u);
  EXPECT_FALSE(first.document.empty()) << "the history keeps the film to print it again";

  // What the retrier does with the file.
  SpoolHeader header;
  std::string body;
  ASSERT_TRUE(ParseSpooled(test_support::ReadFile(first.spooled), &header, &body));
  const FilmRequest back = RequestOfSpooled(header);
  EXPECT_EQ(back.calling_ae, "CT01");
  EXPECT_EQ(back.called_ae, "MAMMO");
  EXPECT_EQ(back.rule, "MAMMO");
  EXPECT_EQ(back.association_number, 12);
  EXPECT_EQ(back.copies, 2);
  EXPECT_EQ(back.medium_type, "BLUE FILM");
  EXPECT_EQ(back.film_orientation, "LANDSCAPE");
  FilmDocument document;
  ASSERT_TRUE(printer->ReadSpooled(header, &body, first.spooled, &document));
  EXPECT_EQ(document.film.width, 6);
  EXPECT_EQ(document.film.height, 4);
  EXPECT_EQ(document.film.pixels, std::vector<uint8_t>(24, 0x40));
  EXPECT_EQ(document.film.film_session_label, "left\nright");

  const FilmDelivery retry = Deliver(*printer, back, document, DeliveryOptions());
  EXPECT_FALSE(retry.taken);
  EXPECT_EQ(retry.spooled, "");
  EXPECT_EQ(retry.where.rfind("not printed by the film printer \"LASER7\"", 0), 0u) << retry.where;
}

// The retrier sends to the destinations it was handed, and after a reload to
// the new ones: a film kept while the PACS was down reaches the PACS the
// settings name now, once.
TEST(FilmOutputsTest, TheRetrierSendsToTheDestinationsOfTheLastReload) {
  TempFolder temp("film_outputs_");
  const TestStoreScp scp;
  ASSERT_GT(scp.Port(), 0);
  OutputRoutes down = OutputRoutes::From(Unreachable());
  down.pacs.format = 1;
  down.pacs_spool.Spool = true;
  down.pacs_spool.RetrySeconds = 1;
  OutputRoutes up = down;
  up.pacs.aet = "TESTSCP";
  up.pacs.port = scp.PortText();
  test_support::LogCapture log;
  const auto before = std::make_shared<const ServiceOutputs>(down, temp.Path().string());
  FilmRequest request;
  request.calling_ae = "CT01";
  request.film_size_id = "14INX17IN";
  request.association_number = 3;
  Bitmap page(8, 6, PixelFormat::pf8bit);
  page.Fill(0x202020);
  ComposedFilm film;
  film.page = &page;
  film.service_folder = temp.Path().string();
  const FilmDelivery queued = before->Delivering("PACS")->DeliverPage(request, film);
  ASSERT_FALSE(queued.spooled.empty()) << queued.where;

  FilmSpoolRetrier retrier(before, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!log.Has("WARNING, Spool, PACS film " + queued.spooled + " try 1: not stored") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(log.Has("try 1: not stored on the PACS \"ARCHIVE\"")) << log.Text();
  retrier.Reconfigure(std::make_shared<const ServiceOutputs>(up, temp.Path().string()), nullptr);
  while (!log.Has(" taken on try ") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(log.Has("INFO, Spool, PACS film " + queued.spooled + " (S#3, CT01) taken on try "))
      << log.Text();
  EXPECT_EQ(scp.Received().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(queued.spooled));
}

}  // namespace
}  // namespace lumaxo
