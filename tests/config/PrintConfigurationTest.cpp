/*
 * Tests reading and writing a PrintConfiguration through an INI file. ReadConfiguration sets every
 * field from the file or from its default, replacing out-of-range numbers by the default, and
 * WriteConfiguration rewrites known keys while keeping the others. OutputsOfRule lists a rule's
 * outputs. The fixture gives each test a pid-named temporary path, removed before and after, with
 * Put and Get moving the exact bytes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/PrintConfiguration.h"
#include "platform/ExecutablePath.h"

namespace lumaxo {
namespace {

class PrintConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("lumaxo_cfg_" + std::to_string(::getpid()) + ".ini"))
                .string();
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }
  void Put(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Get() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path_;
};

TEST_F(PrintConfigurationTest, MissingFileGivesDefaults) {
  PrintConfiguration c;
  // Non-default starting values show that reading a missing file resets fields rather than leaving
  // them as they were.
  c.Port = "junk";
  c.LogLevel = 9;
  ReadConfiguration(c, path_);
  EXPECT_EQ(c.Port, "104");
  EXPECT_EQ(c.LogLevel, 0);
  EXPECT_EQ(c.AETIndex, 0);
  EXPECT_EQ(c.Header, "DICOM Print Server");
  EXPECT_EQ(c.Footer, "Not for Diagnostic Use");
  EXPECT_EQ(c.HeaderPos, 1);
  EXPECT_EQ(c.FooterPos, 1);
  EXPECT_FALSE(c.Calibration || c.PresentationLUT || c.ScaleBar || c.EnableHeaders);
  EXPECT_FALSE(c.StandardPrintResponses || c.AnnotationBoxes);
  // The image folder default is relative to the test binary's own folder, hence built from
  // ExecutableFolder.
  EXPECT_EQ(c.ImageDir, ExecutableFolder() + "imagebox/");
  EXPECT_EQ(c.PacsAET, "VELKORAPACS");
  EXPECT_EQ(c.PacsIP, "localhost");
  EXPECT_EQ(c.PacsPort, "11112");
  EXPECT_EQ(c.PacsFormat, 0);
}

TEST_F(PrintConfigurationTest, ValuesAsOperatorsWriteThem) {
  struct Case {
    const char* line;  // in section LUMAXO
    const char* field;
    std::string want;
  };
  // Renders a named field as text so one case table can cover fields of several types.
  auto field = [](const PrintConfiguration& c, const std::string& name) -> std::string {
    if (name == "LogLevel") return std::to_string(c.LogLevel);
    if (name == "ScaleBar") return c.ScaleBar ? "true" : "false";
    if (name == "StandardPrintResponses") return c.StandardPrintResponses ? "true" : "false";
    if (name == "AnnotationBoxes") return c.AnnotationBoxes ? "true" : "false";
    if (name == "AETIndex") return std::to_string(c.AETIndex);
    if (name == "ImageDir") return c.ImageDir;
    if (name == "Port") return c.Port;
    if (name == "Header") return c.Header;
    if (name == "MaxFilmBoxes") return std::to_string(c.MaxFilmBoxes);
    if (name == "MaxFilmBoxesPerAssociation") return std::to_string(c.MaxFilmBoxesPerAssociation);
    if (name == "MaxLogMBPerDay") return std::to_string(c.MaxLogMBPerDay);
    if (name == "LogMinFreeMB") return std::to_string(c.LogMinFreeMB);
    if (name == "PrintJobTimeout") return std::to_string(c.PrintJobTimeout);
    return "?";
  };
  // LogLevel takes 0x2 and $3 as numbers and text without one as 0. Booleans are read as numbers,
  // so ScaleBar=2 is true and ScaleBar=true is false. Keys ignore case, and values are trimmed
  // unless quoted. ImageDir gains a trailing slash, and an empty one takes the default. Zero is
  // kept for the two log sizes but gives the default for the film-box caps and the time-out.
  const Case cases[] = {
      {"LogLevel=abc", "LogLevel", "0"},
      {"LogLevel=0x2", "LogLevel", "2"},
      {"LogLevel=$3", "LogLevel", "3"},
      {"ScaleBar=2", "ScaleBar", "true"},
      {"ScaleBar=true", "ScaleBar", "false"},
      {"StandardPrintResponses=1", "StandardPrintResponses", "true"},
      {"AnnotationBoxes=1", "AnnotationBoxes", "true"},
      {"AETIndex=-1", "AETIndex", "-1"},
      {"ImageDir=", "ImageDir", ExecutableFolder() + "imagebox/"},
      {"ImageDir=/data/img", "ImageDir", "/data/img/"},
      {"port = 4242 ", "Port", "4242"},
      {"HEADER=\" Ward 3 \"", "Header", " Ward 3 "},
      // The bounds against peers: a value that would lift a cap gives the default.
      {"Unrelated=1", "MaxFilmBoxes", "64"},
      {"MaxFilmBoxes=8", "MaxFilmBoxes", "8"},
      {"MaxFilmBoxes=0", "MaxFilmBoxes", "64"},
      {"MaxFilmBoxes=-3", "MaxFilmBoxes", "64"},
      {"Unrelated=1", "MaxFilmBoxesPerAssociation", "1024"},
      {"MaxFilmBoxesPerAssociation=0", "MaxFilmBoxesPerAssociation", "1024"},
      {"Unrelated=1", "MaxLogMBPerDay", "256"},
      {"MaxLogMBPerDay=0", "MaxLogMBPerDay", "0"},
      {"MaxLogMBPerDay=-1", "MaxLogMBPerDay", "256"},
      {"Unrelated=1", "LogMinFreeMB", "100"},
      {"LogMinFreeMB=0", "LogMinFreeMB", "0"},
      {"Other=1", "PrintJobTimeout", "120"},
      {"PrintJobTimeout=30", "PrintJobTimeout", "30"},
      {"PrintJobTimeout=0", "PrintJobTimeout", "120"},  // no time-out is not a choice
  };
  for (const Case& c : cases) {
    // The lower-case section name and CR LF line ends apply to every case. So each case also
    // checks that sections match in any case and that no CR ends up in a value.
    Put(std::string("[lumaxo]\r\n") + c.line + "\r\n");
    PrintConfiguration config;
    ReadConfiguration(config, path_);
    EXPECT_EQ(field(config, c.field), c.want) << c.line;
  }
}

// The per-output settings set by hand: the spools of [PACS] and [DICOMPRINT]
// (out-of-range numbers give the defaults), the film printer, and the further
// outputs of rules, whose rule's own printer always comes first.
TEST_F(PrintConfigurationTest, SpoolsFilmPrinterAndFurtherOutputs) {
  // RetryHours=0 and SpoolMaxMB=-3 are out of range and read as 24 and 1024, while RetrySeconds=5
  // stays. [DICOMPRINT] has no Spool or RetrySeconds key, so its spool is off and its RetrySeconds
  // is 30.
  Put("[PACS]\nSpool=1\nRetryHours=0\nRetrySeconds=5\nSpoolMaxMB=-3\n"
      "[DICOMPRINT]\nAET=LASER1\nIP=10.0.0.9\nPORT=2104\nRetryHours=48\n"
      "[OUTPUTS]\nctfilm = PDF, PACS ,,film_queue\nMR=DICOM,JPEG,MR\nEMPTY=\n");
  PrintConfiguration c;
  ReadConfiguration(c, path_);
  EXPECT_TRUE(c.PacsSpool.Spool);
  EXPECT_EQ(c.PacsSpool.RetryHours, 24);
  EXPECT_EQ(c.PacsSpool.RetrySeconds, 5);
  EXPECT_EQ(c.PacsSpool.SpoolMaxMB, 1024);
  EXPECT_FALSE(c.DicomPrintSpool.Spool);
  EXPECT_EQ(c.DicomPrintSpool.RetryHours, 48);
  EXPECT_EQ(c.DicomPrintSpool.RetrySeconds, 30);
  EXPECT_EQ(c.DicomPrintAET, "LASER1");
  EXPECT_EQ(c.DicomPrintIP, "10.0.0.9");
  EXPECT_EQ(c.DicomPrintPort, "2104");

  // The CTFILM entry reads as PDF, PACS, film_queue once trimmed and with the empty field dropped.
  // The printer goes first and is not listed again, so printer PDF gives three outputs and
  // DICOMPRINT gives four.
  const struct {
    const char* title;
    const char* printer;
    std::vector<std::string> outputs;
  } cases[] = {
      {"CTFILM", "DICOMPRINT", {"DICOMPRINT", "PDF", "PACS", "film_queue"}},
      {"CTFILM", "PDF", {"PDF", "PACS", "film_queue"}},  // each output once
      {"MR", "MR", {"MR", "JPEG"}},                      // never a DICOM record
      {"EMPTY", "JPEG", {"JPEG"}},
      {"ctfilm", "JPEG", {"JPEG"}},  // rule titles are upper case
      {"OTHER", "JPEG", {"JPEG"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.title) + " " + k.printer);
    EXPECT_EQ(OutputsOfRule(c, k.title, k.printer), k.outputs);
  }
  // A default configuration has no [OUTPUTS] entries, so any rule gets only its printer.
  EXPECT_TRUE(OutputsOfRule(PrintConfiguration(), "CTFILM", "PDF") ==
              std::vector<std::string>{"PDF"});
}

TEST_F(PrintConfigurationTest, WriteKeepsPaperAndUnknownKeysAndReadsBack) {
  // The expected text below keeps [PAPER] and Future=keep where they were and rewrites Port in its
  // own line. It appends the other [LUMAXO] keys after Future, with booleans as 0 or 1, and adds
  // [PACS] at the end.
  Put("[PAPER]\n14INX17IN=2\n[LUMAXO]\nPort=1\nFuture=keep\n");
  PrintConfiguration out;
  out.Port = "4104";
  out.AETIndex = -1;
  out.LogLevel = 2;
  out.ScaleBar = true;
  out.Header = "Header";
  out.ImageDir = "/srv/img/";
  out.PacsAET = "PACS1";
  out.PacsFormat = 1;
  ASSERT_TRUE(WriteConfiguration(out, path_));
  EXPECT_EQ(Get(),
            "[PAPER]\n14INX17IN=2\n[LUMAXO]\nPort=4104\nFuture=keep\nAETIndex=-1\nLogLevel=2\n"
            "Calibration=0\nPresentationLUT=0\nScaleBar=1\nEnableHeaders=0\nHeader=Header\n"
            "Footer=Not for Diagnostic Use\nHeaderPos=1\nFooterPos=1\nImageDir=/srv/img/\n"
            "[PACS]\nAET=PACS1\nIP=localhost\nPORT=11112\nFormat=1\n");
  PrintConfiguration in;
  ReadConfiguration(in, path_);
  EXPECT_EQ(in.Port, out.Port);
  EXPECT_EQ(in.AETIndex, -1);
  EXPECT_EQ(in.LogLevel, 2);
  EXPECT_TRUE(in.ScaleBar);
  EXPECT_EQ(in.ImageDir, out.ImageDir);
  EXPECT_EQ(in.PacsAET, "PACS1");
  EXPECT_EQ(in.PacsFormat, 1);
}

}  // namespace
}  // namespace lumaxo
