// The byte layer of the PDF files this system writes (the printer page and
// the film file page): a header, numbered indirect objects whose offsets are
// recorded as they are written, then the cross-reference table, trailer,
// startxref and "%%EOF". What goes inside the objects is the caller's.
//
// Not thread-safe; one owner.
#ifndef LUMAXO_PLATFORM_PDFOBJECTS_H_
#define LUMAXO_PLATFORM_PDFOBJECTS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumaxo {

class PdfObjects {
 public:
  // Starts the file with `header` ("%PDF-1.x\n" and any comment lines), as given.
  explicit PdfObjects(std::string_view header) : out_(header) {}

  // Starts the next object: records its offset, writes "N 0 obj\n" and returns N
  // (1 for the first).
  int BeginObject();
  // Appends bytes to the object being written.
  void Append(std::string_view bytes) { out_.append(bytes); }
  // Ends the object: "endobj\n" (the caller ends its last line first).
  void EndObject() { out_ += "endobj\n"; }

  // Marks `size` bytes that the caller places here when it writes the file
  // (a large image, not copied in); they count in every offset after them.
  // At most one such run per file.
  void AppendOutside(size_t size);

  // Makes room for `bytes` of the file's own (not those outside), so that it
  // grows without copying.
  void Reserve(size_t bytes) { out_.reserve(bytes); }
  // Bytes written so far, those outside included.
  size_t Size() const { return out_.size() + outside_size_; }
  // The /Size entry the trailer needs: the objects written plus object 0.
  int XrefSize() const { return static_cast<int>(offsets_.size()) + 1; }

  // Appends the cross-reference table, "trailer\n" + `trailer_dictionary` +
  // "\n", startxref and "%%EOF\n", and returns the whole file (for a file with
  // a run outside, see FinishAround). Spent afterwards.
  std::string Finish(std::string_view trailer_dictionary);
  // Finish for a file with a run outside: its bytes before and after that run.
  std::pair<std::string, std::string> FinishAround(std::string_view trailer_dictionary);

 private:
  std::string out_;
  size_t outside_at_ = 0;  // where in out_ the run outside goes
  size_t outside_size_ = 0;
  std::vector<size_t> offsets_;  // byte offset of object i + 1
};

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_PDFOBJECTS_H_
