/*
 * Builds one PDF page in memory. DrawImage deflates each bitmap and writes it at once as an image
 * object, and DrawText appends clipped Helvetica text operators to content_. Finish then writes
 * the font, content, page, pages and catalog objects and the cross-reference. Text is turned into
 * WinAnsi bytes, measured with the Helvetica widths for alignment and escaped as a literal.
 * Callers give top-down coordinates, and these are flipped with height_ as they are written.
 */
#include "platform/PdfCanvas.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace lumaxo {
namespace {

// Helvetica advance widths (1/1000 em) of WinAnsi codes 32 to 255.
constexpr short kHelveticaWidths[224] = {
    278,  278, 355, 556, 556,  889, 667, 191, 333, 333, 389, 584,  278, 333,  278,  278,  556, 556,
    556,  556, 556, 556, 556,  556, 556, 556, 278, 278, 584, 584,  584, 556,  1015, 667,  667, 722,
    722,  667, 611, 778, 722,  278, 500, 667, 556, 833, 722, 778,  667, 778,  722,  667,  611, 722,
    667,  944, 667, 667, 611,  278, 278, 278, 469, 556, 333, 556,  556, 500,  556,  556,  278, 556,
    556,  222, 222, 500, 222,  833, 556, 556, 556, 556, 333, 500,  278, 556,  500,  722,  500, 500,
    500,  334, 260, 334, 584,  0,   556, 0,   222, 556, 333, 1000, 556, 556,  333,  1000, 667, 333,
    1000, 0,   611, 0,   0,    222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500,  333,  944, 0,
    500,  667, 278, 333, 556,  556, 556, 556, 260, 556, 333, 737,  370, 556,  584,  333,  737, 333,
    400,  584, 333, 333, 333,  556, 537, 278, 333, 333, 365, 556,  834, 834,  834,  611,  667, 667,
    667,  667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278,  278, 278,  722,  722,  778, 778,
    778,  778, 778, 584, 778,  722, 722, 722, 722, 667, 667, 611,  556, 556,  556,  556,  556, 556,
    889,  500, 556, 556, 556,  556, 278, 278, 278, 278, 556, 556,  556, 556,  556,  556,  556, 584,
    611,  556, 556, 556, 556,  500, 556, 500,
};

// Windows-1252 codes 0x80 to 0x9F and the Unicode characters they stand for;
// 0 marks the codes that encoding leaves undefined.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes UTF-8; false when `text` is not valid UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included).
bool DecodeUtf8(const std::string& text, std::u32string* out) {
  // Cleared first so that a reused buffer holds only this text's characters.
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int extra;
    char32_t cp;
    // The lead byte gives the count of continuation bytes and its payload bits: 0xC3 matches
    // 110xxxxx, so one byte follows and cp starts at 0x03.
    if (c < 0x80) {
      extra = 0, cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      // A continuation byte with no lead byte (0x80 to 0xBF), and any byte from 0xF8 up, ends
      // decoding.
      return false;
    }
    // Every continuation byte must lie inside the text: a lone 0xC3 as the last byte gives i + 1
    // == size and fails.
    if (i + extra >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // kMin rejects overlong forms: C0 80 decodes to 0 with one extra byte, below 0x80, so it
    // fails.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out->push_back(cp);
    i += extra + 1;
  }
  return true;
}

// ASCII printables and 0xA0 to 0xFF keep their value, since WinAnsi matches Latin-1 there. The
// 0x80 to 0x9F bytes are found by searching kCp1252High, and anything else, control characters and
// U+007F included, becomes '?'.
char WinAnsiFor(char32_t cp) {
  if (cp == '\t') return ' ';
  if (cp >= 0x20 && cp < 0x7F) return static_cast<char>(cp);
  if (cp >= 0xA0 && cp <= 0xFF) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i) {
    // The zero test stops code point 0 from matching an undefined slot.
    if (kCp1252High[i] != 0 && kCp1252High[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Three decimals are printed and then trimmed. %.3f always writes a point, so the zero loop stops
// there: 12.500 gives 12.5 and 100.000 gives 100.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  // Trim trailing zeros so that the content stays short and readable.
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  // -0.0004 prints as -0.000, trims to -0 and is written as 0.
  if (s == "-0") s = "0";
  return s;
}

}  // namespace

// PdfObjects starts with the version line and a binary comment line, as given.
PdfCanvas::PdfCanvas(double width, double height)
    : width_(width), height_(height), pdf_("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") {}

// Writes the next numbered object and returns its number for references. A stream is added when
// there are bytes or the dictionary declares /Length, so that an empty content stream is still
// written as a stream.
int PdfCanvas::AddObject(const std::string& dictionary, const std::string& stream) {
  const int number = pdf_.BeginObject();
  pdf_.Append(dictionary);
  if (!stream.empty() || dictionary.find("/Length") != std::string::npos) {
    pdf_.Append("\nstream\n");
    pdf_.Append(stream);
    pdf_.Append("\nendstream");
  }
  pdf_.Append("\n");
  pdf_.EndObject();
  return number;
}

bool PdfCanvas::DrawImage(const Bitmap& bitmap, double x, double y, double width, double height) {
  // The negated comparisons also reject NaN sizes.
  if (bitmap.Empty() || !(width > 0) || !(height > 0)) return false;
  // Any format other than pf8bit is read as three bytes per pixel, swapped below from BGR.
  const bool grey = bitmap.Format() == PixelFormat::pf8bit;
  const int colors = grey ? 1 : 3;
  const size_t row_bytes = bitmap.RowBytes();

  // PNG "Up" prediction per row: film pages are smooth from row to row, so
  // this compresses far better than plain deflate at no loss.
  z_stream z{};
  // The fastest level: on a noisy 2400 x 3400 colour film it is ten times
  // faster than the default for about a tenth more bytes.
  if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) return false;
  std::string compressed;
  // row holds the filter byte and then the differenced bytes. previous starts at zero, so the
  // first row is written as it is.
  std::vector<unsigned char> row(row_bytes + 1), previous(row_bytes, 0), current(row_bytes);
  unsigned char chunk[65536];
  bool ok = true;
  for (int r = 0; r < bitmap.Height() && ok; ++r) {
    const uint8_t* src = bitmap.ScanLine(r);
    if (grey) {
      std::memcpy(current.data(), src, row_bytes);
    } else {
      for (size_t i = 0; i + 2 < row_bytes; i += 3) {  // BGR to RGB
        current[i] = src[i + 2];
        current[i + 1] = src[i + 1];
        current[i + 2] = src[i];
      }
    }
    // Filter 2 is PNG Up: each byte becomes its difference from the byte above, modulo 256, so 198
    // below 200 gives 254.
    row[0] = 2;
    for (size_t i = 0; i < row_bytes; ++i) row[i + 1] = current[i] - previous[i];
    // The undifferenced row becomes the one above for the next row.
    previous.swap(current);
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    // Finishing only on the last row keeps the whole image one deflate stream.
    const int flush = r + 1 == bitmap.Height() ? Z_FINISH : Z_NO_FLUSH;
    int result;
    // Deflate is called again while the chunk fills, or while finishing until Z_STREAM_END, so
    // each row's input and all pending output are taken.
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      result = deflate(&z, flush);
      if (result == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      compressed.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  }
  // Frees zlib's state on both success and failure.
  deflateEnd(&z);
  if (!ok) return false;

  // Predictor 15 tells readers that a PNG filter byte starts each row; /Colors and /Columns give
  // the row length as width times colours.
  const std::string dictionary =
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(bitmap.Width()) + " /Height " +
      std::to_string(bitmap.Height()) + " /ColorSpace " + (grey ? "/DeviceGray" : "/DeviceRGB") +
      " /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " +
      std::to_string(colors) + " /BitsPerComponent 8 /Columns " + std::to_string(bitmap.Width()) +
      " >> /Length " + std::to_string(compressed.size()) + " >>";
  const int number = AddObject(dictionary, compressed);
  // Kept so that Finish lists the image in the page's XObject resources under the same /Im name.
  images_.push_back(number);
  // cm stretches the image's unit square to width by height. PDF y grows upwards, so the bottom
  // edge is height_ - y - height: on an 842-point page, an image at y 100 with height 200 sits at
  // 542.
  content_ += "q " + Number(width) + " 0 0 " + Number(height) + " " + Number(x) + " " +
              Number(height_ - y - height) + " cm /Im" + std::to_string(number) + " Do Q\n";
  return true;
}

void PdfCanvas::DrawText(const std::string& text, double left, double top, double right,
                         double bottom, double size, TextAlign align) {
  const std::string encoded = ToWinAnsi(text);
  // Units are 1/1000 em: a width of 2500 at size 10 is 25 points.
  const double text_width = HelveticaWidth(encoded) * size / 1000.0;
  double x = left;
  // Text 25 points wide in a rectangle from 0 to 100 starts at 37.5 when centred and at 75 when
  // right-aligned; wider text is clipped.
  if (align == TextAlign::kCenter) x = left + (right - left - text_width) / 2;
  if (align == TextAlign::kRight) x = right - text_width;
  // Centre the line's cell (ascent 0.905, descent 0.212 of the size, as the
  // usual sans-serif screen fonts) in the rectangle.
  const double baseline = (top + bottom) / 2 + (0.905 - 0.212) / 2 * size;
  // re W n clips to the rectangle, whose lower-left corner is flipped to height_ - bottom, and q/Q
  // limit the clip to this line; 0 g fills black.
  content_ += "q " + Number(left) + " " + Number(height_ - bottom) + " " + Number(right - left) +
              " " + Number(bottom - top) + " re W n BT 0 g /F1 " + Number(size) + " Tf " +
              Number(x) + " " + Number(height_ - baseline) + " Td " + Literal(encoded) +
              " Tj ET Q\n";
}

std::string PdfCanvas::Finish() {
  // Font and content go first so that their numbers are known. The page takes the next number
  // (XrefSize) and the pages object the one after, so the page can name its parent before that
  // parent is written.
  const int font = AddObject(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", "");
  const int content = AddObject("<< /Length " + std::to_string(content_.size()) + " >>", content_);
  const int page_number = pdf_.XrefSize();
  const int pages_number = page_number + 1;
  std::string xobjects;
  for (int image : images_) {
    xobjects += " /Im" + std::to_string(image) + " " + std::to_string(image) + " 0 R";
  }
  AddObject("<< /Type /Page /Parent " + std::to_string(pages_number) + " 0 R /MediaBox [0 0 " +
                Number(width_) + " " + Number(height_) + "] /Resources << /Font << /F1 " +
                std::to_string(font) + " 0 R >>" +
                (xobjects.empty() ? "" : " /XObject <<" + xobjects + " >>") + " >> /Contents " +
                std::to_string(content) + " 0 R >>",
            "");
  AddObject("<< /Type /Pages /Kids [" + std::to_string(page_number) + " 0 R] /Count 1 >>", "");
  const int catalog =
      AddObject("<< /Type /Catalog /Pages " + std::to_string(pages_number) + " 0 R >>", "");
  content_.clear();
  images_.clear();
  // /Size counts every object plus object 0; pdf_ is moved out here.
  return pdf_.Finish("<< /Size " + std::to_string(pdf_.XrefSize()) + " /Root " +
                     std::to_string(catalog) + " 0 R >>");
}

std::string PdfCanvas::ToWinAnsi(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::u32string decoded;
  if (DecodeUtf8(text, &decoded)) {
    for (char32_t cp : decoded) out += WinAnsiFor(cp);
    return out;
  }
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Bytes 0x80 to 0x9F are kept when Windows-1252 defines them, since WinAnsiFor would treat
    // them as control code points and give '?'.
    if (b >= 0x80 && b < 0xA0) {
      out += kCp1252High[b - 0x80] != 0 ? c : '?';
    } else {
      out += WinAnsiFor(b);
    }
  }
  return out;
}

std::string PdfCanvas::Literal(const std::string& bytes) {
  std::string out = "(";
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b >= 0x7F) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", b);
      out += octal;
    } else {
      out += c;
    }
  }
  out += ')';
  return out;
}

int PdfCanvas::HelveticaWidth(const std::string& winAnsi) {
  int width = 0;
  for (char c : winAnsi) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Bytes below 32 add no width.
    if (b >= 32) width += kHelveticaWidths[b - 32];
  }
  return width;
}

}  // namespace lumaxo
