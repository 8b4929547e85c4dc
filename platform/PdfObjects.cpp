/*
 * Appends PDF bytes to out_ and records each object's offset as it begins; Finish turns these
 * offsets into the cross-reference table. A run marked outside counts in Size, so later offsets
 * stay right once the caller writes that run between FinishAround's two halves.
 */
#include "platform/PdfObjects.h"

#include <cstdio>
#include <utility>

namespace lumaxo {

int PdfObjects::BeginObject() {
  // The offset is taken before "N 0 obj", where the cross-reference entry must point.
  offsets_.push_back(Size());
  const int number = static_cast<int>(offsets_.size());
  out_ += std::to_string(number) + " 0 obj\n";
  return number;
}

void PdfObjects::AppendOutside(size_t size) {
  outside_at_ = out_.size();
  outside_size_ = size;
}

std::pair<std::string, std::string> PdfObjects::FinishAround(std::string_view trailer_dictionary) {
  const size_t at = outside_at_;
  std::string whole = Finish(trailer_dictionary);
  // With no run marked, at is 0 and all bytes are in the second half.
  std::string after = whole.substr(at);
  whole.resize(at);
  return {std::move(whole), std::move(after)};
}

std::string PdfObjects::Finish(std::string_view trailer_dictionary) {
  const size_t xref = Size();
  // Entry 0 heads the free list; object N's entry follows on line N.
  out_ += "xref\n0 " + std::to_string(XrefSize()) + "\n0000000000 65535 f \n";
  char entry[32];
  for (size_t offset : offsets_) {
    // Ten digits, as the format requires.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out_ += entry;
  }
  out_ += "trailer\n";
  out_ += trailer_dictionary;
  out_ += "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  offsets_.clear();
  return std::move(out_);
}

}  // namespace lumaxo
