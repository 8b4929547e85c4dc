/*
 * Wraps a JPEG in a single-page PDF without re-encoding it. PdfFileAround emits the catalog, page
 * tree, page, image XObject, content stream and its length object. It leaves a gap of the JPEG's
 * size and returns the text before and after that gap. PdfFileBytes and WritePdf put the JPEG into
 * the gap, and JpegToPdf first reads the JPEG's dimensions and component count.
 */
#include "output/PdfWriter.h"

#include <string>
#include <string_view>
#include <utility>

#include "platform/JpegCodec.h"
#include "platform/PdfObjects.h"

namespace lumaxo {

namespace {

// Writes the film page's objects a line at a time.
class LineWriter {
 public:
  explicit LineWriter(PdfObjects& pdf) : pdf_(pdf) {}
  void Line(std::string_view text) {
    pdf_.Append(text);
    pdf_.Append("\n");
  }

 private:
  PdfObjects& pdf_;
};

}  // namespace

std::pair<std::string, std::string> PdfFileAround(size_t size, int width, int height, bool colour) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  PdfObjects pdf("%PDF-1.2\n");
  pdf.Reserve(2048);  // the objects around the image take well under 2 KB
  LineWriter out(pdf);

  pdf.BeginObject();
  // The fixed references assume objects are numbered in the order begun, from 1: catalog 1, pages
  // 2, page 3, image 4, content 5, length 6.
  for (const char* line : {"<<", "/Type /Catalog", "/Pages 2 0 R", ">>"}) out.Line(line);
  pdf.EndObject();

  pdf.BeginObject();
  for (const char* line : {"<<", "/Type /Pages", "/Kids [ 3 0 R ]", "/Count 1", ">>"})
    out.Line(line);
  pdf.EndObject();

  pdf.BeginObject();
  for (const char* line : {"<<", "/Type /Page", "/Parent 2 0 R", "/Resources", "<<",
                           "/XObject << /Im0 4 0 R >>", "/ProcSet [ /PDF /ImageC ]", ">>"}) {
    out.Line(line);
  }
  out.Line("/MediaBox [ 0 0 " + w + " " + h + " ]");
  out.Line("/Contents 5 0 R");
  out.Line(">>");
  pdf.EndObject();

  pdf.BeginObject();
  for (const char* line : {"<<", "/Type /XObject", "/Subtype /Image", "/Name /Im0"}) out.Line(line);
  out.Line("/Width " + w);
  out.Line("/Height " + h);
  out.Line("/BitsPerComponent 8");
  out.Line("/Filter [/DCTDecode]");
  out.Line(colour ? "/ColorSpace /DeviceRGB" : "/ColorSpace /DeviceGray");
  out.Line("/Length " + std::to_string(size) + " >>");
  out.Line("stream");
  // Counts `size` bytes that the caller places here, so later offsets and the cross-reference stay
  // right even though the JPEG is not written into `pdf`.
  pdf.AppendOutside(size);
  out.Line("endstream");
  pdf.EndObject();

  const int content = pdf.BeginObject();
  // The length is an indirect reference to the next object because it is known only after the
  // stream has been written.
  out.Line("<< /Length " + std::to_string(content + 1) + " 0 R >>");
  out.Line("stream");
  const size_t start = pdf.Size();
  out.Line("q");
  out.Line(w + " 0 0 " + h + " 0 0 cm");
  out.Line("/Im0 Do");
  out.Line("Q");
  // Measured from after "stream" to before "endstream", so the count covers the four drawing lines
  // with their newlines.
  const size_t length = pdf.Size() - start;
  out.Line("endstream");
  pdf.EndObject();

  pdf.BeginObject();
  out.Line(std::to_string(length));
  pdf.EndObject();

  return pdf.FinishAround("<<\n/Size " + std::to_string(pdf.XrefSize()) + "\n/Root 1 0 R\n>>");
}

std::string PdfFileBytes(const uint8_t* jpeg, size_t size, int width, int height, bool colour) {
  const auto [before, after] = PdfFileAround(size, width, height, colour);
  std::string file;
  file.reserve(before.size() + size + after.size());
  file.append(before).append(reinterpret_cast<const char*>(jpeg), size).append(after);
  return file;
}

std::vector<uint8_t> WritePdf(const std::vector<uint8_t>& jpeg, int width, int height,
                              bool colour) {
  const std::string file = PdfFileBytes(jpeg.data(), jpeg.size(), width, height, colour);
  return std::vector<uint8_t>(file.begin(), file.end());
}

bool JpegToPdf(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* target) {
  target->clear();
  JpegInfo info;
  if (!ReadJpegInfo(jpeg.data(), jpeg.size(), &info, nullptr)) return false;
  *target = WritePdf(jpeg, info.width, info.height, info.components != 1);
  return true;
}

}  // namespace lumaxo
