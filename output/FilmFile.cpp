#include "output/FilmFile.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>

#include "config/OutputKind.h"
#include "output/FilmSpool.h"
#include "output/PdfWriter.h"
#include "platform/JpegCodec.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "platform/WholeFile.h"

namespace lumaxo {

namespace {

constexpr size_t kMaxComponentBytes = 64;

// Compresses the page into a block whose first `*length` bytes are the JPEG.
bool Encode(const uint8_t* raw, int width, int height, bool colour, Block* jpeg, size_t* length,
            std::string* error) {
  if (!CompressJpeg(width, height, colour ? 3 : 1, raw, 90, jpeg, length, nullptr)) {
    *error = "JPEG compression failed";
    return false;
  }
  return true;
}

// Writes `page` as the file `name` of format `format` in
// <service_folder>/filmbox/<safe calling AE>/; false with the reason in *error.
// `*path` is the file's path once the folder exists.
bool WriteFilmPage(const std::string& service_folder, const std::string& calling_ae,
                   const Bitmap& page, const std::string& name, const std::string& format,
                   std::string* path, std::string* error, std::string* jpeg_copy) {
  if (page.Empty()) {
    *error = "empty page";
    return false;
  }
  const bool colour = page.Format() == PixelFormat::pf24bit;
  std::vector<uint8_t> storage;
  const uint8_t* raw = RawPageRows(page, &storage);
  const std::filesystem::path folder =
      std::filesystem::path(service_folder) / "filmbox" / SafePathComponent(calling_ae, "UNKNOWN");
  if (!CreateFolders(folder.string(), error)) {
    return false;
  }
  *path = (folder / name).string();
  switch (OutputOf(format)) {
    case OutputKind::kJpeg:
      return WriteJpegFile(*path, raw, page.Width(), page.Height(), colour, error);
    case OutputKind::kPacs: {
      Block jpeg;
      size_t length = 0;
      if (!Encode(raw, page.Width(), page.Height(), colour, &jpeg, &length, error) ||
          !WriteWholeFile(*path, jpeg.Data(), length, error)) {
        return false;
      }
      if (jpeg_copy != nullptr) {
        // The history's copy must not cost the film: without memory it is not kept.
        try {
          jpeg_copy->assign(reinterpret_cast<const char*>(jpeg.Data()), length);
        } catch (const std::bad_alloc&) {
          jpeg_copy->clear();
        }
      }
      return true;
    }
    case OutputKind::kPdf:
      return WritePdfFile(*path, raw, page.Width(), page.Height(), colour, error);
    default:
      *error = "unknown output format " + format;
      return false;
  }
}

}  // namespace

std::string SafePathComponent(const std::string& text, const std::string& if_empty) {
  std::string safe;
  for (unsigned char ch : text) {
    if (safe.size() >= kMaxComponentBytes) break;
    safe.push_back(ch < 0x20 || ch == 0x7F || ch == '/' || ch == '\\' ? '_'
                                                                      : static_cast<char>(ch));
  }
  if (safe.empty()) return if_empty;
  if (safe.find_first_not_of('.') == std::string::npos) safe.assign(safe.size(), '_');
  return safe;
}

std::string FilmFileName(const std::tm& local_time, const std::string& film_size_id,
                         const std::string& film_session_label, int job_number,
                         const std::string& format) {
  const std::string stamp = FormatLocalTime(local_time, "yy.mm.dd_hh.nn.ss");
  char job[16];
  std::snprintf(job, sizeof job, "%03d", job_number);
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
  if (!CompressJpeg(width, height, components, raw, 90, &bytes, nullptr)) return false;
  *jpeg = std::move(bytes);
  return true;
}

bool WriteJpegFile(const std::string& path, const uint8_t* raw, int width, int height, bool colour,
                   std::string* error) {
  std::string ignored;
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
  const auto [before, after] = PdfFileAround(length, width, height, colour);
  return WriteWholeFileUncached(
      path, {{before.data(), before.size()}, {jpeg.Data(), length}, {after.data(), after.size()}},
      error);
}

bool SaveFilmFile(const FilmOutput& output, const FilmPageInfo& info, const Bitmap& page,
                  const std::string& format, const PacsDestination& pacs, std::string* where,
                  std::string* kept) {
  if (kept != nullptr) kept->clear();
  const std::string session = "S#" + std::to_string(info.association_number);
  const std::tm local = LocalNow();
  const std::string name =
      FilmFileName(local, info.film_size_id, info.film_session_label, info.job_number, format);
  std::string path;
  std::string error;
  bool written = false;
  try {
    written = WriteFilmPage(output.service_folder, info.calling_ae, page, name, format, &path,
                            &error, info.document);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& e) {
    error = e.what();  // a file system call that could not report through its error code
  }
  if (!written) {
    if (where != nullptr) *where = "file " + name + " not written (" + error + ")";
    WriteLog("ERROR, " + session + ", Saving File: " + name + ", " + error);
    WriteLog("INFO, " + session + ", image parameters: Width=" + std::to_string(page.Width()) +
             ", Heigth=" + std::to_string(page.Height()));
    return false;
  }
  if (LogAt(1)) WriteLog("INFO, " + session + ", Print Job FileName: " + name);
  if (where != nullptr) *where = "file " + path;
  if (OutputOf(format) == OutputKind::kPacs) {
    std::string outcome;
    const bool stored = SendToPACS(path, info.calling_ae, info.film_size_id, pacs, &outcome);
    if (where != nullptr) *where += ", " + outcome;
    if (stored) return true;
    // The film is not lost: the operator finds it here and can send it by hand.
    WriteLog("ERROR, " + session + ", film not stored on the PACS, kept in " + path);
    if (kept != nullptr) *kept = path;
    return false;
  }
  return true;
}

ForwardedFilm ForwardedFilmOf(const FilmPageInfo& info, const Bitmap& page) {
  ForwardedFilm film;
  film.width = page.Width();
  film.height = page.Height();
  film.colour = page.Format() == PixelFormat::pf24bit;
  if (!page.Empty()) {
    std::vector<uint8_t> storage;
    const uint8_t* raw = RawPageRows(page, &storage);
    if (!storage.empty()) {
      film.pixels = std::move(storage);
    } else {
      film.pixels.assign(raw, raw + page.RowBytes() * page.Height());
    }
  }
  film.copies = info.copies;
  film.print_priority = info.print_priority;
  film.medium_type = info.medium_type;
  film.film_destination = info.film_destination;
  film.film_session_label = info.film_session_label;
  film.film_size_id = info.film_size_id;
  film.film_orientation = info.film_orientation;
  return film;
}

OutputRoutes OutputRoutes::From(const PrintConfiguration& config) {
  OutputRoutes routes;
  routes.pacs = PacsDestination::From(config);
  routes.film_printer = FilmPrinterDestination::From(config);
  routes.pacs_spool = config.PacsSpool;
  routes.film_printer_spool = config.DicomPrintSpool;
  return routes;
}

namespace {

bool SendFilmPage(const FilmOutput& output, const FilmPageInfo& info, const Bitmap& page,
                  const FilmPrinterDestination& printer, const SpoolSettings& spool,
                  std::string* where) {
  const std::string session = "S#" + std::to_string(info.association_number);
  std::string outcome;
  bool printed = false;
  try {
    const ForwardedFilm film = ForwardedFilmOf(info, page);
    if (info.document != nullptr) {
      // The history's copy must not cost the film: without memory it is not kept.
      try {
        *info.document = PrinterFilmEntry(info, film);
      } catch (const std::bad_alloc&) {
        info.document->clear();
      }
    }
    printed = SendToFilmPrinter(film, printer, &outcome);
    if (!printed && spool.Spool) {
      printed = SpoolPrinterFilm(output.service_folder, spool, info, film, &outcome);
    }
  } catch (const std::bad_alloc&) {
    outcome = "not printed by the film printer \"" + printer.aet + "\" (out of memory)";
    WriteLog("ERROR, " + session + ", SendToFilmPrinter, out of memory");
  }
  if (where != nullptr) *where = outcome;
  return printed;
}

}  // namespace

FilmPageSaver FilmOutputSaver(const OutputRoutes& routes) {
  return [routes](const FilmOutput& output, const FilmPageInfo& info, const Bitmap& page,
                  const std::string& format, std::string* where) {
    if (OutputOf(format) == OutputKind::kDicomPrint) {
      return SendFilmPage(output, info, page, routes.film_printer, routes.film_printer_spool,
                          where);
    }
    std::string kept;
    if (SaveFilmFile(output, info, page, format, routes.pacs, where, &kept)) return true;
    if (kept.empty() || !routes.pacs_spool.Spool) return false;
    return SpoolPacsFilm(output.service_folder, routes.pacs_spool, info, kept, where);
  };
}

FilmLayoutSender FilmLayoutForwarder(const FilmPrinterDestination& printer) {
  return [printer](const FilmOutput&, const FilmLayout& layout, std::string* where) {
    return SendLayoutToFilmPrinter(layout, printer, where);
  };
}

FilmPageSaver FilmFileSaver(const PacsDestination& pacs) {
  OutputRoutes routes;
  routes.pacs = pacs;
  return FilmOutputSaver(routes);
}

}  // namespace lumaxo
