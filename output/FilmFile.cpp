/*
 * Turns a composed film page into a JPEG or PDF file under the calling AE's folder and builds the
 * file's name. WriteFilmFile makes the name from the local time and the request, then
 * WriteFilmPage creates the folder, gets encoder-ready rows from RawPageRows and hands them to
 * WritePdfFile or WriteJpegFile. When the caller wants the JPEG bytes back, it uses the local
 * Encode with WriteWholeFile instead. Each step reports failure as text in one error string, which
 * WriteFilmFile logs and turns into the caller's `where`. Allocation and file system exceptions
 * are caught there and treated like any other failure.
 */
#include "output/FilmFile.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>

#include "config/OutputKind.h"
#include "output/PdfWriter.h"
#include "platform/JpegCodec.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "platform/WholeFile.h"

namespace lumaxo {

namespace {

// Longest text SafePathComponent keeps: a 70-byte AE title keeps only its first 64 bytes.
constexpr size_t kMaxComponentBytes = 64;

// Compresses the page into a block whose first `*length` bytes are the JPEG.
bool Encode(const uint8_t* raw, int width, int height, bool colour, Block* jpeg, size_t* length,
            std::string* error) {
  // Quality 90, with 3 components for red, green, blue rows and 1 for grey; the codec sets
  // `*length`, which bounds the useful part of `jpeg`.
  if (!CompressJpeg(width, height, colour ? 3 : 1, raw, 90, jpeg, length, nullptr)) {
    *error = "JPEG compression failed";
    return false;
  }
  return true;
}

// Writes `page` as the file `name` of format `format` in
// <service_folder>/filmbox/<safe calling AE>/; false with the reason in *error.
// `*path` is the file's path once the folder exists. With `jpeg` the JPEG
// written stays there too (and the file stays in the page cache: it is sent).
bool WriteFilmPage(const std::string& service_folder, const std::string& calling_ae,
                   const Bitmap& page, const std::string& name, FilmFileFormat format,
                   std::string* path, std::string* error, std::vector<uint8_t>* jpeg_copy) {
  if (page.Empty()) {
    *error = "empty page";
    return false;
  }
  // Only 24-bit pages are encoded as colour; every other format is treated as one grey component.
  const bool colour = page.Format() == PixelFormat::pf24bit;
  std::vector<uint8_t> storage;
  // `storage` must outlive `raw`, because for a colour page `raw` points into it.
  const uint8_t* raw = RawPageRows(page, &storage);
  const std::filesystem::path folder =
      std::filesystem::path(service_folder) / "filmbox" / SafePathComponent(calling_ae, "UNKNOWN");
  if (!CreateFolders(folder.string(), error)) {
    return false;
  }
  *path = (folder / name).string();
  // A PDF never yields a JPEG copy, even when `jpeg_copy` is given.
  if (format == FilmFileFormat::kPdf) {
    return WritePdfFile(*path, raw, page.Width(), page.Height(), colour, error);
  }
  if (jpeg_copy == nullptr) {
    return WriteJpegFile(*path, raw, page.Width(), page.Height(), colour, error);
  }
  Block jpeg;
  size_t length = 0;
  if (!Encode(raw, page.Width(), page.Height(), colour, &jpeg, &length, error) ||
      !WriteWholeFile(*path, jpeg.Data(), length, error)) {
    return false;
  }
  // The copy is made only after the file is written, so a failed write leaves `*jpeg_copy` as it
  // was.
  jpeg_copy->assign(jpeg.Data(), jpeg.Data() + length);
  return true;
}

}  // namespace

// Each byte is judged alone, so multi-byte UTF-8 passes unchanged, but the 64-byte cut can end
// inside a character.
std::string SafePathComponent(const std::string& text, const std::string& if_empty) {
  std::string safe;
  for (unsigned char ch : text) {
    if (safe.size() >= kMaxComponentBytes) break;
    safe.push_back(ch < 0x20 || ch == 0x7F || ch == '/' || ch == '\\' ? '_'
                                                                      : static_cast<char>(ch));
  }
  // Empty only when `text` was empty, since every byte kept is either itself or '_'.
  if (safe.empty()) return if_empty;
  // A name of only dots such as "." or ".." would name the folder itself or its parent; ".."
  // becomes "__" and keeps its length.
  if (safe.find_first_not_of('.') == std::string::npos) safe.assign(safe.size(), '_');
  return safe;
}

std::string FilmFileName(const std::tm& local_time, const std::string& film_size_id,
                         const std::string& film_session_label, int job_number,
                         const std::string& format) {
  const std::string stamp = FormatLocalTime(local_time, "yy.mm.dd_hh.nn.ss");
  char job[16];
  // Zero-padded to at least three digits: job 7 gives "007" and job 1234 stays "1234"; 16 bytes
  // hold any int with its sign.
  std::snprintf(job, sizeof job, "%03d", job_number);
  // Only the extension depends on `format`, through OutputOf: any format not mapped to the PDF
  // kind gets ".jpg".
  return std::string(stamp) + "_" + SafePathComponent(film_size_id, "") + "_" +
         SafePathComponent(film_session_label, "") + "_" + job +
         (OutputOf(format) == OutputKind::kPdf ? ".pdf" : ".jpg");
}

const uint8_t* RawPageRows(const Bitmap& page, std::vector<uint8_t>* storage) {
  if (page.Empty()) return nullptr;
  // Grey rows are tightly packed grey levels already.
  if (page.Format() == PixelFormat::pf8bit) return page.ScanLine(0);
  // Colour rows are stored blue, green, red; the encoder takes red, green, blue.
  const int width = page.Width();
  // The copy keeps the page's row stride, so each row starts RowBytes apart; a pixel stored as 10,
  // 20, 30 is written as 30, 20, 10.
  storage->resize(page.RowBytes() * page.Height());
  for (int y = 0; y < page.Height(); ++y) {
    const uint8_t* src = page.ScanLine(y);
    uint8_t* dst = storage->data() + page.RowBytes() * y;
    for (int x = 0; x < width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return storage->data();
}

bool EncodeJpeg(int width, int height, int components, const uint8_t* raw,
                std::vector<uint8_t>* jpeg) {
  std::vector<uint8_t> bytes;
  // Encodes into a local vector so that `*jpeg` is replaced only on success.
  if (!CompressJpeg(width, height, components, raw, 90, &bytes, nullptr)) return false;
  *jpeg = std::move(bytes);
  return true;
}

bool WriteJpegFile(const std::string& path, const uint8_t* raw, int width, int height, bool colour,
                   std::string* error) {
  std::string ignored;
  // A null `error` is pointed at a local string so that Encode and the writer can always store a
  // reason.
  if (error == nullptr) error = &ignored;
  Block jpeg;
  size_t length = 0;
  return Encode(raw, width, height, colour, &jpeg, &length, error) &&
         WriteWholeFileUncached(path, jpeg.Data(), length, error);
}

bool WritePdfFile(const std::string& path, const uint8_t* raw, int width, int height, bool colour,
                  std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  Block jpeg;
  size_t length = 0;
  if (!Encode(raw, width, height, colour, &jpeg, &length, error)) return false;
  // PdfFileAround supplies the PDF bytes before and after an image stream of this JPEG's length;
  // the three pieces go to the writer as separate spans, with no joined copy built here.
  const auto [before, after] = PdfFileAround(length, width, height, colour);
  return WriteWholeFileUncached(
      path, {{before.data(), before.size()}, {jpeg.Data(), length}, {after.data(), after.size()}},
      error);
}

bool WriteFilmFile(const std::string& service_folder, const FilmRequest& request,
                   const Bitmap& page, FilmFileFormat format, std::string* path, std::string* where,
                   std::vector<uint8_t>* jpeg) {
  // Every log line carries the association as S#<number>, so one association's lines can be found
  // together.
  const std::string session = "S#" + std::to_string(request.association_number);
  const std::tm local = LocalNow();
  const std::string name =
      FilmFileName(local, request.film_size_id, request.film_session_label, request.job_number,
                   format == FilmFileFormat::kPdf ? "PDF" : "JPEG");
  std::string error;
  bool written = false;
  // WriteFilmPage reports ordinary failures through `error`; the catches give allocation and file
  // system exceptions a reason in the same form.
  try {
    written =
        WriteFilmPage(service_folder, request.calling_ae, page, name, format, path, &error, jpeg);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& e) {
    error = e.what();  // a file system call that could not report through its error code
  }
  if (!written) {
    if (where != nullptr) *where = "file " + name + " not written (" + error + ")";
    WriteLog("ERROR, " + session + ", Saving File: " + name + ", " + error);
    // The page size goes to the log with every failure, whatever its cause.
    WriteLog("INFO, " + session + ", image parameters: Width=" + std::to_string(page.Width()) +
             ", Heigth=" + std::to_string(page.Height()));
    return false;
  }
  // The success line is written only when LogAt(1) allows it.
  if (LogAt(1)) WriteLog("INFO, " + session + ", Print Job FileName: " + name);
  return true;
}

}  // namespace lumaxo
