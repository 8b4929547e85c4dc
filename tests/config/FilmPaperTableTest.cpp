/*
 * Checks how paper codes are chosen. PaperCode maps an index to a code, and RulePaperCode maps a
 * rule number to one, with rule 0 deferring to the table's film-size entry. ReadFilmPaperTable
 * with PaperForFilmSize maps a film size through an INI [PAPER] section. Each file test writes a
 * pid-named temporary INI, reads it back and removes it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/FilmPaperTable.h"

namespace lumaxo {
namespace {

std::string TempPath() {
  return (std::filesystem::temp_directory_path() /
          ("lumaxo_paper_" + std::to_string(::getpid()) + ".ini"))
      .string();
}

TEST(FilmPaperTableTest, PaperCodes) {
  const int32_t want[] = {9, 1, 8, 3, 5, 11, 70, 63, 215};
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(PaperCode(i), want[i]) << i;
  EXPECT_EQ(PaperCode(-1), 0);
  EXPECT_EQ(PaperCode(9), 0);
}

// A rule's paper list starts with CLIENT (the film size decides) and has no DEFINED.
TEST(FilmPaperTableTest, RulePaperCodes) {
  FilmPaperTable table;
  table.Paper14x17 = 2;
  // Rule 0 uses the film size: 14INX17IN selects Paper14x17 = 2, and PaperCode(2) is 8. With no
  // table the result is 0.
  EXPECT_EQ(RulePaperCode(0, &table, "14INX17IN"), 8);
  EXPECT_EQ(RulePaperCode(0, nullptr, "14INX17IN"), 0);
  // Rules 1 to 8 give PaperCode(rule - 1), e.g. rule 3 gives PaperCode(2) = 8. Rule 9 gives 0
  // although PaperCode(8) exists.
  const int32_t want[] = {0, 9, 1, 8, 3, 5, 11, 70, 63, 0};
  for (int32_t rule = 1; rule < 10; ++rule) {
    EXPECT_EQ(RulePaperCode(rule, &table, "14INX17IN"), want[rule]) << rule;
  }
  EXPECT_EQ(RulePaperCode(-1, &table, "14INX17IN"), 0);
}

TEST(FilmPaperTableTest, FilmSizesFromFile) {
  const std::string path = TempPath();
  struct Case {
    const char* paper_section;
    const char* film;
    int32_t code;
  };
  // With no [PAPER] keys, or with DEFAULT=x, the index is 0, so films give PaperCode(0) = 9.
  // DEFAULT=12 is out of range and gives 0. The key 8INX11IN=2 fills the 8INX10IN slot, giving
  // PaperCode(2) = 8.
  const Case cases[] = {
      {"", "14INX17IN", 9},
      {"", "8INX10IN", 9},
      {"", "", 9},
      {"8INX11IN=2\n", "8INX10IN", 8},
      {"8INX11IN=2\n", "8INX11IN", 9},
      {"8inx11in=1\nDEFAULT=3\n", "8INX11IN", 3},
      {"14INX17IN=1\n14INX14IN=2\n11INX14IN=3\n10INX12IN=4\n", "14INX17IN", 1},
      {"14INX17IN=1\n14INX14IN=2\n11INX14IN=3\n10INX12IN=4\n", "14INX14IN", 8},
      {"14INX17IN=1\n14INX14IN=2\n11INX14IN=3\n10INX12IN=4\n", "11INX14IN", 3},
      {"14INX17IN=1\n14INX14IN=2\n11INX14IN=3\n10INX12IN=4\n", "10INX12IN", 5},
      {"DEFAULT=1\n", "A3", 8},
      {"DEFAULT=1\n", "A4", 9},
      {"DEFAULT=1\n", "a4", 1},
      {"DEFAULT=8\nDefWidth=320\nDefHeight=450\n", "24CMX30CM", 215},
      {"DEFAULT=12\n", "24CMX30CM", 0},
      {"DEFAULT=x\n", "24CMX30CM", 9},
  };
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary) << "[LUMAXO]\nPort=104\n[PAPER]\n" << c.paper_section;
    FilmPaperTable table;
    table.DefaultPaper = 5;  // must be overwritten by the read
    ReadFilmPaperTable(table, path);
    EXPECT_EQ(PaperForFilmSize(table, c.film), c.code) << c.paper_section << " / " << c.film;
  }
  std::filesystem::remove(path);
}

TEST(FilmPaperTableTest, WriteThenReadGivesSameNumbers) {
  const std::string path = TempPath();
  std::ofstream(path, std::ios::binary) << "[LUMAXO]\nPort=4242\n";
  const FilmPaperTable out{1, 2, 3, 4, 5, 8, 320, 450};
  ASSERT_TRUE(WriteFilmPaperTable(out, path));
  FilmPaperTable in;
  ReadFilmPaperTable(in, path);
  EXPECT_EQ(in.Paper14x17, 1);
  EXPECT_EQ(in.Paper14x14, 2);
  EXPECT_EQ(in.Paper11x14, 3);
  EXPECT_EQ(in.Paper10x12, 4);
  EXPECT_EQ(in.Paper8x10, 5);
  EXPECT_EQ(in.DefaultPaper, 8);
  EXPECT_EQ(in.DefWidth, 320);
  EXPECT_EQ(in.DefHeight, 450);
  // Line two must still be Port=4242, so writing adds the table to the existing file instead of
  // replacing it.
  std::ifstream file(path);
  std::string first;
  std::getline(file, first);
  std::string second;
  std::getline(file, second);
  EXPECT_EQ(second, "Port=4242");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace lumaxo
