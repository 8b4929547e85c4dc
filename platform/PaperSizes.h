// The paper sizes this system knows, once: the printer paper code (the Windows
// DEVMODE value kept in configuration files and log lines), the name log lines
// give it and the PWG media name printers list for it. The rules' and the
// film-to-paper table's paper indexes, the log names and the CUPS media are all
// read from this one table. Constant data: thread-safe.
#ifndef LUMAXO_PLATFORM_PAPERSIZES_H_
#define LUMAXO_PLATFORM_PAPERSIZES_H_

#include <string_view>

namespace lumaxo {

// DefWidth x DefHeight millimetres of the film-to-paper table.
inline constexpr int kPaperCodeDefined = 215;

struct PaperSize {
  int code;               // printer paper code
  const char* log_name;   // "A4", "LETTER", ...
  const char* pwg_media;  // null: no fixed media (the defined paper)
};

// Entries 0 to kPaperIndexCount - 1 are the paper indexes of the film-to-paper
// table (0 "A4" ... 7 "A3+", 8 "DEFINED"); the rest are codes a queue's own
// paper may have. Where two codes share a media, the earlier one is taken for it.
inline constexpr PaperSize kPaperSizes[] = {
    {9, "A4", "iso_a4_210x297mm"},           {1, "LETTER", "na_letter_8.5x11in"},
    {8, "A3", "iso_a3_297x420mm"},           {3, "TABLOID", "na_ledger_11x17in"},
    {5, "LEGAL", "na_legal_8.5x14in"},       {11, "A5", "iso_a5_148x210mm"},
    {70, "A6", "iso_a6_105x148mm"},          {63, "A3+", "na_super-b_13x19in"},
    {kPaperCodeDefined, "DEFINED", nullptr}, {16, "10X14", "na_10x14_10x14in"},
    {17, "11X17", "na_ledger_11x17in"},      {44, "9X11", "na_9x11_9x11in"},
    {45, "10X11", "na_10x11_10x11in"},       {46, "15X11", "na_11x15_11x15in"},
    {90, "12X11", "na_11x12_11x12in"},
};
inline constexpr int kPaperIndexCount = 9;

// The entry of a paper index (0 ... kPaperIndexCount - 1); null for any other.
const PaperSize* PaperOfIndex(int paper_index);
// The entry of a printer paper code; null when unknown.
const PaperSize* PaperOfCode(int code);
// The printer paper code of a PWG media name; 0 when none has it.
int PaperCodeOfMedia(std::string_view media);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_PAPERSIZES_H_
