/*
 * Looks up entries of kPaperSizes by position, by printer paper code or by PWG media name; the
 * searches run in table order, so the first matching entry wins.
 */
#include "platform/PaperSizes.h"

namespace lumaxo {

const PaperSize* PaperOfIndex(int paper_index) {
  if (paper_index < 0 || paper_index >= kPaperIndexCount) return nullptr;
  return &kPaperSizes[paper_index];
}

const PaperSize* PaperOfCode(int code) {
  for (const PaperSize& paper : kPaperSizes) {
    if (paper.code == code) return &paper;
  }
  return nullptr;
}

int PaperCodeOfMedia(std::string_view media) {
  for (const PaperSize& paper : kPaperSizes) {
    // The null check skips the defined paper, which has no media name to compare.
    if (paper.pwg_media != nullptr && media == paper.pwg_media) return paper.code;
  }
  return 0;
}

}  // namespace lumaxo
