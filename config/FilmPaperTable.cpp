/*
 * Moves the PAPER section's eight paper indexes between the file and a FilmPaperTable, and turns
 * film sizes and rule paper choices into printer paper codes. Every lookup ends in PaperCode, so
 * an index that PaperOfIndex does not know gives 0 rather than failing.
 */
#include "config/FilmPaperTable.h"

#include "platform/IniFile.h"

namespace lumaxo {
namespace {
const char kPaper[] = "PAPER";
}  // namespace

void ReadFilmPaperTable(FilmPaperTable& table, const std::string& path) {
  const IniFile ini(path);
  // A missing key reads as 0, which PaperCode turns into the A4 code.
  table.Paper14x17 = ini.ReadInteger(kPaper, "14INX17IN", 0);
  table.Paper14x14 = ini.ReadInteger(kPaper, "14INX14IN", 0);
  table.Paper11x14 = ini.ReadInteger(kPaper, "11INX14IN", 0);
  table.Paper10x12 = ini.ReadInteger(kPaper, "10INX12IN", 0);
  table.Paper8x10 = ini.ReadInteger(kPaper, "8INX11IN", 0);
  table.DefaultPaper = ini.ReadInteger(kPaper, "DEFAULT", 0);
  table.DefWidth = ini.ReadInteger(kPaper, "DefWidth", 0);
  table.DefHeight = ini.ReadInteger(kPaper, "DefHeight", 0);
}

bool WriteFilmPaperTable(const FilmPaperTable& table, const std::string& path) {
  IniFile ini(path);
  ini.WriteInteger(kPaper, "14INX17IN", table.Paper14x17);
  ini.WriteInteger(kPaper, "14INX14IN", table.Paper14x14);
  ini.WriteInteger(kPaper, "11INX14IN", table.Paper11x14);
  ini.WriteInteger(kPaper, "10INX12IN", table.Paper10x12);
  ini.WriteInteger(kPaper, "8INX11IN", table.Paper8x10);
  ini.WriteInteger(kPaper, "DEFAULT", table.DefaultPaper);
  ini.WriteInteger(kPaper, "DefWidth", table.DefWidth);
  ini.WriteInteger(kPaper, "DefHeight", table.DefHeight);
  return ini.UpdateFile();
}

int32_t PaperCode(int32_t paper_index) {
  const PaperSize* paper = PaperOfIndex(paper_index);
  return paper != nullptr ? paper->code : 0;
}

int32_t PaperForFilmSize(const FilmPaperTable& table, const std::string& film_size_id) {
  if (film_size_id == "14INX17IN") return PaperCode(table.Paper14x17);
  if (film_size_id == "14INX14IN") return PaperCode(table.Paper14x14);
  if (film_size_id == "11INX14IN") return PaperCode(table.Paper11x14);
  if (film_size_id == "10INX12IN") return PaperCode(table.Paper10x12);
  if (film_size_id == "8INX10IN") return PaperCode(table.Paper8x10);
  // A3 and A4 film sizes ignore the table and use the fixed paper indexes 2 and 0.
  if (film_size_id == "A3") return PaperCode(2);
  if (film_size_id == "A4") return PaperCode(0);
  // Any unlisted Film Size ID, an empty one included, falls to the paper of the DEFAULT key.
  return PaperCode(table.DefaultPaper);
}

int32_t RulePaperCode(int32_t rule_paper, const FilmPaperTable* table,
                      const std::string& film_size_id) {
  if (rule_paper == 0) return table != nullptr ? PaperForFilmSize(*table, film_size_id) : 0;
  // The rule's list has no DEFINED paper: its indexes stop at A3+.
  if (rule_paper > 0 && rule_paper < kPaperIndexCount) return PaperCode(rule_paper - 1);
  return 0;
}

}  // namespace lumaxo
