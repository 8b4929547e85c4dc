#include "output/PdfWriter.h"

#include <cstdio>
#include <string>

#include "platform/JpegCodec.h"

namespace lumaxo {

namespace {

// Appends lines and objects while recording each object's byte offset.
class PdfBuilder {
 public:
  void Line(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back('\n');
  }
  void Raw(const uint8_t* data, size_t size) { bytes_.insert(bytes_.end(), data, data + size); }
  void Raw(const std::string& text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  // Starts the next object and returns its number.
  int BeginObject() {
    offsets_.push_back(bytes_.size());
    const int number = static_cast<int>(offsets_.size());
    Line(std::to_string(number) + " 0 obj");
    return number;
  }
  void EndObject() { Line("endobj"); }
  size_t Size() const { return bytes_.size(); }
  void Finish() {
    const size_t xref = bytes_.size();
    const int count = static_cast<int>(offsets_.size()) + 1;
    Line("xref");
    Line("0 " + std::to_string(count));
    Line("0000000000 65535 f ");
    char entry[32];
    for (size_t offset : offsets_) {
      std::snprintf(entry, sizeof entry, "%010d 00000 n ", static_cast<int>(offset));
      Line(entry);
    }
    Line("trailer");
    Line("<<");
    Line("/Size " + std::to_string(count));
    Line("/Root 1 0 R");
    Line(">>");
    Line("startxref");
    Line(std::to_string(xref));
    Line("%%EOF");
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<size_t> offsets_;
};

}  // namespace

std::vector<uint8_t> WritePdf(const std::vector<uint8_t>& jpeg, int width, int height,
                              bool colour) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  PdfBuilder pdf;
  pdf.Line("%PDF-1.2");

  pdf.BeginObject();
  for (const char* line : {"<<", "/Type /Catalog", "/Pages 2 0 R", ">>"}) pdf.Line(line);
  pdf.EndObject();

  pdf.BeginObject();
  for (const char* line : {"<<", "/Type /Pages", "/Kids [ 3 0 R ]", "/Count 1", ">>"})
    pdf.Line(line);
  pdf.EndObject();

  pdf.BeginObject();
  for (const char* line : {"<<", "/Type /Page", "/Parent 2 0 R", "/Resources", "<<",
                           "/XObject << /Im0 4 0 R >>", "/ProcSet [ /PDF /ImageC ]", ">>"}) {
    pdf.Line(line);
  }
  pdf.Line("/MediaBox [ 0 0 " + w + " " + h + " ]");
  pdf.Line("/Contents 5 0 R");
  pdf.Line(">>");
  pdf.EndObject();

  pdf.BeginObject();
  for (const char* line : {"<<", "/Type /XObject", "/Subtype /Image", "/Name /Im0"}) pdf.Line(line);
  pdf.Line("/Width " + w);
  pdf.Line("/Height " + h);
  pdf.Line("/BitsPerComponent 8");
  pdf.Line("/Filter [/DCTDecode]");
  pdf.Line(colour ? "/ColorSpace /DeviceRGB" : "/ColorSpace /DeviceGray");
  pdf.Line("/Length " + std::to_string(jpeg.size()) + " >>");
  pdf.Line("stream");
  pdf.Raw(jpeg.data(), jpeg.size());
  pdf.Line("endstream");
  pdf.EndObject();

  const int content = pdf.BeginObject();
  pdf.Line("<< /Length " + std::to_string(content + 1) + " 0 R >>");
  pdf.Line("stream");
  const size_t start = pdf.Size();
  pdf.Line("q");
  pdf.Line(w + " 0 0 " + h + " 0 0 cm");
  pdf.Line("/Im0 Do");
  pdf.Line("Q");
  const size_t length = pdf.Size() - start;
  pdf.Line("endstream");
  pdf.EndObject();

  pdf.BeginObject();
  pdf.Line(std::to_string(length));
  pdf.EndObject();

  pdf.Finish();
  return pdf.Take();
}

bool JpegToPdf(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* target) {
  target->clear();
  JpegInfo info;
  if (!ReadJpegInfo(jpeg.data(), jpeg.size(), &info, nullptr)) return false;
  *target = WritePdf(jpeg, info.width, info.height, info.components != 1);
  return true;
}

}  // namespace lumaxo
