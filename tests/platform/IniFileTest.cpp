/*
 * Tests IniFile's reading and writing against a temporary file named by process id. Each test
 * writes raw text through Put, builds an IniFile on the path, and checks ReadString, ReadInteger
 * or ReadBool against a fallback. Writing tests call the Write methods, then UpdateFile, and
 * compare the exact bytes through Get. The fixture removes the file before and after each test, so
 * every test starts with no file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time from sharing one
    // file.
    path_ = (std::filesystem::temp_directory_path() /
             ("lumaxo_ini_" + std::to_string(::getpid()) + ".ini"))
                .string();
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }
  void Put(const std::string& text) { test_support::WriteFile(path_, text); }
  std::string Get() { return test_support::ReadFile(path_); }
  std::string path_;
};

TEST_F(IniFileTest, ReadsStringsLikeProfileFunctions) {
  // Section names match without regard to case and with spaces trimmed, so "[ lumaxo ]" answers
  // "LUMAXO". Keys and values are trimmed, and one pair of matching quotes is stripped. An
  // unmatched quote, as in Q4, stays. The first Dup wins. The second [LUMAXO] section is never
  // reached, so Later gives the fallback.
  Put("; comment\r\n[Other]\r\nKey=other\r\n[ lumaxo ]\r\n  PORT  =  105  \r\nQ1=\"quoted\"\r\n"
      "Q2='single'\r\nQ3=\"\"twice\"\"\r\nQ4=\"open\r\nDup=first\r\nDup=second\r\nNoEquals\r\n"
      "Empty=\r\n[LUMAXO]\r\nLater=x\r\n");
  const IniFile ini(path_);
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  };
  // Key exists only in [Other], so asking for it under LUMAXO must give the fallback.
  const Case cases[] = {
      {"LUMAXO", "Port", "105"},     {"Lumaxo", "port", "105"},      {"OTHER", "KEY", "other"},
      {"LUMAXO", "Q1", "quoted"},    {"LUMAXO", "Q2", "single"},     {"LUMAXO", "Q3", "\"twice\""},
      {"LUMAXO", "Q4", "\"open"},    {"LUMAXO", "Dup", "first"},     {"LUMAXO", "Empty", ""},
      {"LUMAXO", "NoEquals", "<d>"}, {"LUMAXO", "Key", "<d>"},       {"LUMAXO", "Later", "<d>"},
      {"Missing", "Port", "<d>"},    {"LUMAXO", "; comment", "<d>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<d>"), c.want) << c.section << "/" << c.key;
  }
}

TEST_F(IniFileTest, ByteOrderMarkOfWindowsEditorsKeepsTheFirstSection) {
  Put("\xEF\xBB\xBF[LUMAXO]\r\nPort=11112\r\n");
  const IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("LUMAXO", "Port", "104"), "11112");
}

TEST_F(IniFileTest, IntegersAndBools) {
  struct Case {
    const char* text;
    int32_t want;  // with fallback 7
    bool flag;     // ReadBool with fallback false
  };
  // Hex wraps to 32 bits, so 0xFFFFFFFF gives -1. Decimal past INT32_MAX and hex past 32 bits give
  // the fallback. ReadBool is true only when an integer parses to a nonzero value, so the text
  // "true" gives false.
  const Case cases[] = {
      {"12", 12, true},          {"-3", -3, true},         {"+4", 4, true},
      {"0x2", 2, true},          {"0X1f", 31, true},       {"$10", 16, true},
      {"0xFFFFFFFF", -1, true},  {"0", 0, false},          {"abc", 7, false},
      {"true", 7, false},        {"", 7, false},           {"0x", 7, false},
      {"12a", 7, false},         {"2147483648", 7, false}, {"-2147483648", INT32_MIN, true},
      {"0x100000000", 7, false},
  };
  for (const Case& c : cases) {
    Put(std::string("[S]\nV=") + c.text + "\n");
    const IniFile ini(path_);
    EXPECT_EQ(ini.ReadInteger("S", "V", 7), c.want) << c.text;
    EXPECT_EQ(ini.ReadBool("S", "V", false), c.flag) << c.text;
  }
}

TEST_F(IniFileTest, MissingOrUnreadableFileGivesDefaults) {
  EXPECT_EQ(IniFile(path_).ReadString("S", "K", "d"), "d");
  // A directory at the path cannot be read as a file.
  std::filesystem::create_directory(path_);
  EXPECT_EQ(IniFile(path_).ReadInteger("S", "K", 5), 5);
  std::filesystem::remove(path_);
  // Root ignores permission bits, so the unreadable-file case runs only for other users.
  if (::geteuid() != 0) {
    Put("[S]\nK=1\n");
    std::filesystem::permissions(path_, std::filesystem::perms::none);
    EXPECT_EQ(IniFile(path_).ReadInteger("S", "K", 5), 5);
  }
}

TEST_F(IniFileTest, WritingKeepsEverythingElse) {
  Put("; keep me\r\n[PAPER]\r\nA4=1\r\n\r\n[Main]\r\nport=1\r\nUnknown=z\r\n\r\n[Tail]\r\nT=1");
  IniFile ini(path_);
  ini.WriteString("MAIN", "Port", "104");  // existing key, other case
  ini.WriteInteger("Main", "New", -2);     // new key in existing section
  ini.WriteBool("Added", "Flag", true);    // new section
  ASSERT_TRUE(ini.UpdateFile());
  // The existing key keeps its own spelling "port". The new key goes after the section's last key,
  // before the blank line. The new section is appended at the end. Added lines use the file's CRLF
  // endings, and the unterminated last line gains one.
  EXPECT_EQ(Get(),
            "; keep me\r\n[PAPER]\r\nA4=1\r\n\r\n[Main]\r\nport=104\r\nUnknown=z\r\nNew=-2\r\n\r\n"
            "[Tail]\r\nT=1\r\n[Added]\r\nFlag=1\r\n");
}

TEST_F(IniFileTest, WrittenValuesReadBackUnchanged) {
  const std::string values[] = {"plain", "  padded  ", "\"quoted\"", "'x'",
                                "",      "a=b",        "\"",         std::string(5000, 'v')};
  IniFile ini(path_);
  for (size_t i = 0; i < std::size(values); ++i) {
    ini.WriteString("S", "K" + std::to_string(i), values[i]);
  }
  ini.WriteString("S", "Lines", "one\r\ntwo\nthree");
  ASSERT_TRUE(ini.UpdateFile());
  const IniFile back(path_);
  for (size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(back.ReadString("S", "K" + std::to_string(i), "<d>"), values[i]) << i;
  }
  // A value never spills into other lines (no injected keys).
  EXPECT_EQ(back.ReadString("S", "Lines", ""), "one  two three");
}

TEST_F(IniFileTest, CreatesMissingFileAndReportsRefusedWrite) {
  IniFile ini(path_);
  ini.WriteString("S", "K", "v");
  ASSERT_TRUE(ini.UpdateFile());
  // A file created from nothing uses plain "\n" line endings.
  EXPECT_EQ(Get(), "[S]\nK=v\n");
  // The parent directory does not exist, so UpdateFile must return false.
  IniFile bad(path_ + ".missing-dir/x.ini");
  bad.WriteString("S", "K", "v");
  EXPECT_FALSE(bad.UpdateFile());
}

}  // namespace
}  // namespace lumaxo
