// The film-to-paper table (section "PAPER" of "lumaxo.ini") and the list of
// paper sizes with their printer paper codes.
//
// Fields hold paper indexes (0 "A4" ... 7 "A3+", 8 "DEFINED"); field names are
// upper camel case, public. Read at start and at each reload, and a table once
// read is never changed (a reload makes a new one): a const table may be shared
// by any number of threads. All functions are thread-safe.
#ifndef LUMAXO_CONFIG_FILMPAPERTABLE_H_
#define LUMAXO_CONFIG_FILMPAPERTABLE_H_

#include <cstdint>
#include <string>

#include "platform/PaperSizes.h"

namespace lumaxo {

struct FilmPaperTable {
  int32_t Paper14x17 = 0;    // key 14INX17IN
  int32_t Paper14x14 = 0;    // key 14INX14IN
  int32_t Paper11x14 = 0;    // key 11INX14IN
  int32_t Paper10x12 = 0;    // key 10INX12IN
  int32_t Paper8x10 = 0;     // key 8INX11IN (sic: film size 8INX10IN)
  int32_t DefaultPaper = 0;  // key DEFAULT: any other film size
  int32_t DefWidth = 0;      // millimetres of the "DEFINED" paper
  int32_t DefHeight = 0;
};

// Reads the eight keys of section "PAPER" from the file at `path`, each with
// default 0 (missing file, key or malformed number). Never fails.
void ReadFilmPaperTable(FilmPaperTable& table, const std::string& path);

// Writes the eight keys in decimal into section "PAPER" of the file at `path`
// (created when missing), keeping every other line. False when it cannot be written.
bool WriteFilmPaperTable(const FilmPaperTable& table, const std::string& path);

// The printer paper code of a paper index (platform/PaperSizes.h: 0 A4 9, 1 LETTER 1,
// 2 A3 8, 3 TABLOID 3, 4 LEGAL 5, 5 A5 11, 6 A6 70, 7 A3+ 63, 8 DEFINED 215); any
// other index 0.
int32_t PaperCode(int32_t paper_index);

// The printer paper code for a Film Size ID (compared byte for byte): the five
// film sizes of the table, "A3" and "A4" fixed, anything else the default paper.
int32_t PaperForFilmSize(const FilmPaperTable& table, const std::string& film_size_id);

// The printer paper code of a printing rule's paper choice (PrintingRule::PaperSize):
// 0 CLIENT takes the film size through `table` (0, the printer's own paper, when
// `table` is null); 1 ... 8 are paper indexes 0 ... 7 (A4 ... A3+); anything else 0.
int32_t RulePaperCode(int32_t rule_paper, const FilmPaperTable* table,
                      const std::string& film_size_id);

}  // namespace lumaxo

#endif  // LUMAXO_CONFIG_FILMPAPERTABLE_H_
