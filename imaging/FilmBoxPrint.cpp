// FilmBox::Print: composes a film box into a page raster and saves it as a
// film file or prints it on a printer.
#include <cctype>
#include <chrono>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "config/FilmPaperTable.h"
#include "config/OutputKind.h"
#include "config/PrintConfiguration.h"
#include "dicom/DicomStatus.h"
#include "imaging/FilmBox.h"
#include "imaging/FilmComposition.h"
#include "imaging/FilmOutcome.h"
#include "imaging/FilmPrinter.h"
#include "imaging/FilmRecord.h"
#include "imaging/PageAnnotations.h"
#include "imaging/PrintJobCounter.h"
#include "platform/Canvas.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "platform/MemoryBudget.h"
#include "platform/PrinterDevice.h"

namespace lumaxo {

namespace {

using dicom_status::kPrintFailure;

// The CUPS job title: time, job number and the calling AE title, so that a
// queue's job list says which modality each film came from. The title is a
// peer's text: only letters, digits, '-' and '.' of it are kept.
std::string DocumentName(int job, const std::string& calling_ae) {
  const std::string stamp = FormatLocalTime(LocalNow(), "mmddhhnnss");
  std::string name = std::string("Lumaxo") + "_" + stamp + "_" + std::to_string(job);
  std::string caller;
  for (const char c : calling_ae) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') caller += c;
  }
  if (!caller.empty()) name += "_" + caller;
  return name;
}

std::string SessionOf(const FilmBox& box) {
  return "S#" + std::to_string(box.settings_.association_number);
}

// The colour mode FilmPrinter::Open takes (device_mode::kMonochrome, kColour or
// kColourByDriver) for the rule's colour choice: as the film box was created
// (0), colour (1), grey (2) or the driver's (3). A rule for colour makes the
// film box colour.
int ChooseColourMode(FilmBox& box) {
  switch (box.settings_.rule.ColorPrinting) {
    case 1:
      box.colour_ = true;
      return device_mode::kColour;
    case 2:
      return device_mode::kMonochrome;
    case 3:
      return device_mode::kColourByDriver;
    default:
      return box.colour_ ? device_mode::kColour : device_mode::kMonochrome;
  }
}

// The page a film is laid out on: pixels per inch and size, and for a printer
// the open printer that takes it.
struct FilmPage {
  int hdpi = 300;
  int vdpi = 300;
  int width = 0;
  int height = 0;
  std::unique_ptr<FilmPrinter> device;  // null for a file output
};

// A file page of 799 x 800 pixels per cell, or the image's own size for a 1 x 1
// film whose image is larger.
FilmPage FilePage(const FilmBox& box) {
  FilmPage page;
  page.width = 799 * box.columns_;
  page.height = 800 * box.rows_;
  if (box.columns_ * box.rows_ == 1 && !box.image_boxes_.empty() &&
      box.image_boxes_[0]->columns_ > page.width && box.image_boxes_[0]->rows_ > page.height) {
    page.width = box.image_boxes_[0]->columns_;
    page.height = box.image_boxes_[0]->rows_;
  }
  return page;
}

// Opens `printer` with the film's orientation, the rule's paper, `colour_mode`
// and the copies, and takes its page. False when it cannot be opened (logged by
// FilmPrinter::Open).
bool OpenPrinterPage(const FilmBox& box, const std::string& printer, int colour_mode,
                     FilmPage* page) {
  const FilmSettings& settings = box.settings_;
  const int orientation =
      box.film_orientation_ == "LANDSCAPE" ? device_mode::kLandscape : device_mode::kPortrait;
  const int paper_code =
      RulePaperCode(settings.rule.PaperSize, settings.paper_table.get(), box.film_size_id_);
  static const FilmPaperTable kNoTable;
  page->device =
      FilmPrinter::Open(printer, orientation, paper_code, colour_mode, settings.copies,
                        settings.paper_table != nullptr ? *settings.paper_table : kNoTable);
  if (page->device == nullptr) return false;
  page->hdpi = page->device->Hdpi();
  page->vdpi = page->device->Vdpi();
  page->width = page->device->PageWidth();
  page->height = page->device->PageHeight();
  return true;
}

// Sizes the raster for `page` (leaving room for a header and footer band when
// `band`), takes the border and empty image colours, makes the image boxes'
// cells and draws the film, or the calibration sheet, in grey or colour as
// `colour_mode` says. Null, logged, when the raster is empty or too large, a
// cell cannot be made or drawing fails.
std::unique_ptr<Bitmap> ComposeRaster(FilmBox& box, const FilmPage& page, int colour_mode,
                                      bool band) {
  const std::string session = SessionOf(box);
  const bool calibration = box.settings_.configuration.Calibration;
  const RasterSize size = ComputeRasterSize(page.width, page.height, page.hdpi, page.vdpi, band);
  box.raster_width_ = size.width;
  box.raster_height_ = size.height;
  // Annotation text takes its bands off the images' height; the film keeps
  // its size.
  AnnotationBands bands = AnnotationBandsOf(box, size.width);
  if (bands.top + bands.bottom >= size.height) bands = AnnotationBands{};
  box.raster_height_ -= bands.top + bands.bottom;
  box.border_colour_ = DensityColour(box.border_density_, box.settings_.rule.BorderColor);
  box.empty_image_colour_ =
      DensityColour(box.empty_image_density_, box.settings_.rule.EmptyImageColor);
  // The page size can come from the peer (a 1 x 1 film takes its image's size).
  const long file_page_height = static_cast<long>(box.raster_height_) * 110 / 100;
  if (box.raster_width_ <= 0 || box.raster_height_ <= 0 ||
      static_cast<long>(box.raster_width_) * file_page_height > kMaxFilmPixels) {
    WriteLog("ERROR, " + session + ", FilmBox::Print, page of " +
             std::to_string(box.raster_width_) + "x" + std::to_string(box.raster_height_) +
             " pixels is empty or larger than " + std::to_string(kMaxFilmPixels) + " pixels");
    return nullptr;
  }

  if (!calibration) {
    try {
      if (!InitPrint(box, box.columns_ * box.rows_, page.hdpi, page.vdpi,
                     colour_mode != device_mode::kColour)) {
        WriteLog("ERROR: Failed to Init and load matrix bitmaps");
        return nullptr;
      }
    } catch (const std::exception& e) {
      WriteLog("ERROR, " + session + ", Exception in function InitPrint: " + e.what());
      return nullptr;
    }
    if (LogAt(1)) {
      WriteLog("INFO, Printed Image size: width=" + std::to_string(box.raster_width_) +
               ", height=" + std::to_string(box.raster_height_) + ", Selected DPI=300");
    }
  }

  auto raster = std::make_unique<Bitmap>();
  bool made = false;
  if (colour_mode == device_mode::kColour) {
    made = NewRgbBitmap(raster.get(), box.raster_width_, box.raster_height_, box.border_colour_);
    box.colour_ = true;
    if (LogAt(1)) WriteLog("INFO, " + session + ", Printing RGB Image");
  } else {
    // Only what the cells leave is filled with the border: the page is
    // written once.
    made =
        calibration
            ? NewGreyBitmap(raster.get(), box.raster_width_, box.raster_height_, box.border_colour_)
            : NewGreyPageAroundCells(box, raster.get(), box.raster_width_, box.raster_height_,
                                     box.columns_, box.rows_, box.border_colour_);
    box.colour_ = false;
    if (LogAt(1)) WriteLog("INFO, " + session + ", Printing Grayscale Image");
  }
  if (LogAt(1)) {
    WriteLog(box.border_colour_ == kWhite ? "INFO, BorderColor=clWhite"
                                          : "INFO, BorderColor=clBlack");
  }
  if (!made) {
    WriteLog("ERROR, " + session + ", Creating raster image, Exception: out of memory");
    return nullptr;
  }

  try {
    if (calibration) {
      DrawCalibrationSheet(box, *raster);
    } else {
      DrawImage(box, *raster, box.raster_width_, box.raster_height_, box.columns_, box.rows_);
      if (LogAt(1)) WriteLog("INFO, " + session + ", Created Raster Image");
    }
  } catch (const std::exception& e) {
    WriteLog("ERROR, " + session + ", Creating raster image, Exception: " + e.what());
    return nullptr;
  }
  if (bands.line > 0) {
    auto film = std::make_unique<Bitmap>();
    const bool film_made =
        box.colour_ ? NewRgbBitmap(film.get(), size.width, size.height, box.border_colour_)
                    : NewGreyBitmap(film.get(), size.width, size.height, box.border_colour_);
    if (!film_made) {
      WriteLog("ERROR, " + session + ", Creating raster image, Exception: out of memory");
      return nullptr;
    }
    CopyBitmapInto(film.get(), 0, bands.top, *raster);
    DrawAnnotations(box, bands, film.get());
    box.raster_height_ = size.height;
    raster = std::move(film);
  }
  return raster;
}

// How long a film waits for other films being composed to give back the
// memory budget it needs.
constexpr std::chrono::seconds kBudgetWait{60};

// The most bytes composing and delivering the film takes at once: the cells,
// the raster, and for a file the file page with its bands, its colour rows
// turned to RGB, the JPEG and the PDF or DICOM object holding it (and the film
// decoded again for a PACS taking it uncompressed); for a printer the PDF
// document made of the raster and its copy. 0 when the raster is refused
// anyway (ComposeRaster says why).
size_t PrintBytes(const FilmBox& box, const FilmPage& page, int colour_mode, OutputKind kind,
                  bool headers, bool band) {
  const RasterSize size = ComputeRasterSize(page.width, page.height, page.hdpi, page.vdpi, band);
  const long file_page_height = static_cast<long>(size.height) * 110 / 100;
  if (size.width <= 0 || size.height <= 0 ||
      static_cast<long>(size.width) * file_page_height > kMaxFilmPixels) {
    return 0;
  }
  const size_t bpp = colour_mode == device_mode::kColour ? 3 : 1;
  const size_t raster = static_cast<size_t>(size.width) * size.height * bpp;
  size_t delivery = 2 * raster;
  if (IsFileOutput(kind)) {
    const size_t file_page = headers ? static_cast<size_t>(size.width) * file_page_height * bpp : 0;
    const size_t page_bytes = headers ? file_page : raster;
    const size_t jpeg = page_bytes * 3 / 4 + 65536;
    delivery = file_page + (bpp == 3 ? page_bytes : 0) + jpeg;
    if (kind == OutputKind::kPdf || kind == OutputKind::kPacs) delivery += jpeg;
    if (kind == OutputKind::kPacs) delivery += page_bytes;
    // The history's copy of the JPEG sent, to send it again.
    if (kind == OutputKind::kPacs && box.output_.record_pictures) delivery += jpeg;
    // The page's rows taken for a film printer, and their copy in the image
    // box data set sent (and in the history's copy, to send it again).
    if (kind == OutputKind::kDicomPrint) {
      delivery += (box.output_.record_pictures ? 3 : 2) * page_bytes;
    }
  }
  const bool calibration = box.settings_.configuration.Calibration;
  const long cells = calibration
                         ? 0
                         : CellBytesFor(box, box.columns_ * box.rows_, size.width, size.height,
                                        page.hdpi, page.vdpi, colour_mode != device_mode::kColour);
  return static_cast<size_t>(cells) + raster + delivery;
}

// The cells a printed film keeps until it is printed again or deleted.
size_t CellBytes(const FilmBox& box) {
  size_t bytes = 0;
  for (const auto& image_box : box.image_boxes_) {
    bytes +=
        image_box->cell_bitmap_.RowBytes() * static_cast<size_t>(image_box->cell_bitmap_.Height());
  }
  return bytes;
}

// Hands the raster, on a file page with header and footer when `headers`, to
// the output record's saver for a file output. 0 when saved, -1 otherwise
// (the saver logs why); `*where` gets what the saver says of it, and
// `*document` (when not null) what sending the film again takes.
int SaveFilmPage(const FilmBox& box, const std::string& format, const FilmPage& page,
                 const Bitmap& raster, bool headers, int job, std::string* where,
                 std::string* document) {
  const FilmOutput& output = box.output_;
  FilmPageInfo info;
  info.calling_ae = box.settings_.calling_ae_title;
  info.called_ae = box.settings_.called_ae_title;
  info.rule = box.settings_.rule.AETitle;
  info.film_size_id = box.film_size_id_;
  info.film_session_label = box.settings_.film_session_label;
  info.association_number = box.settings_.association_number;
  info.job_number = job;
  info.copies = box.settings_.copies;
  info.print_priority = box.settings_.print_priority;
  info.medium_type = box.settings_.medium_type;
  info.film_destination = box.settings_.film_destination;
  info.film_orientation = box.film_orientation_;
  info.document = document;
  bool saved = false;
  if (!output.save_page) {
    WriteLog("ERROR, " + SessionOf(box) + ", FilmBox::Print, no film file writer is installed");
  } else if (headers) {
    Bitmap file_page;
    if (BuildFilePage(box, raster, page.width, page.height, output.service_folder, &file_page)) {
      saved = output.save_page(output, info, file_page, format, where);
    }
  } else {
    saved = output.save_page(output, info, raster, format, where);
  }
  return saved ? 0 : -1;
}

// FilmBox::Print up to the outcome line; `*where` gets where the film went,
// and when the film is recorded `*thumbnail` the composed page made small and
// `*document` what printing it again takes: the document a CUPS queue was
// given, the JPEG a PACS was sent, the film a film printer was sent.
uint16_t PrintFilm(FilmBox& box, const std::string& printer, std::string* where, Bitmap* thumbnail,
                   std::string* document) {
  const OutputKind kind = OutputOf(printer);
  const FilmSettings& settings = box.settings_;
  if (LogAt(1)) {
    WriteLog("INFO, Starting Printing Process, Matrix: " + std::to_string(box.columns_) + ", " +
             std::to_string(box.rows_) + ", to " + printer);
  }
  const int colour_mode = ChooseColourMode(box);
  const bool file_output = IsFileOutput(kind);
  const bool headers = settings.configuration.EnableHeaders;
  if (box.columns_ <= 0 || box.rows_ <= 0) {
    WriteLog("ERROR, " + SessionOf(box) + ", FilmBox::Print, film box has no image positions");
    *where = "not composed (no image positions)";
    return kPrintFailure;
  }

  FilmPage page;
  if (file_output) {
    page = FilePage(box);
  } else if (!OpenPrinterPage(box, printer, colour_mode, &page)) {
    *where = "CUPS queue \"" + printer + "\" could not be opened";
    return kPrintFailure;
  }

  const bool band = headers && kind != OutputKind::kJpeg;
  // A film is composed whole within the memory budget or not at all: one that
  // cannot get its share, even after waiting for other films to finish, is
  // answered as not printed.
  box.cells_share_.Release();
  BudgetReservation share;
  const size_t need = PrintBytes(box, page, colour_mode, kind, headers, band);
  if (!share.GrowWaiting(need, kBudgetWait)) {
    WriteLog("ERROR, " + SessionOf(box) + ", FilmBox::Print, composing the film takes " +
             std::to_string((need + (1 << 20) - 1) >> 20) + " MB, more than the memory budget of " +
             std::to_string(MemoryBudget::Limit() >> 20) + " MB for all associations gives (" +
             std::to_string(MemoryBudget::Held() >> 20) + " MB held); the film is not printed");
    *where = "not composed (memory budget)";
    return kPrintFailure;
  }
  std::unique_ptr<Bitmap> raster = ComposeRaster(box, page, colour_mode, band);
  // The cells stay with the film box, counted against the budget, until it
  // is printed again or deleted; without room for them they go.
  auto keep_cells = [&box, &share] {
    share.Release();
    if (!box.cells_share_.Grow(CellBytes(box))) {
      for (auto& image_box : box.image_boxes_) image_box->cell_bitmap_ = Bitmap();
    }
  };
  if (raster == nullptr) {
    keep_cells();
    *where = "not composed";
    return kPrintFailure;
  }

  if (LogAt(1)) {
    WriteLog("INFO, hdpi=" + std::to_string(page.hdpi) + ", vdpi=" + std::to_string(page.vdpi) +
             ", PageWidth=" + std::to_string(page.width) +
             ", PageHeight=" + std::to_string(page.height));
  }
  box.cups_job_id_ = 0;
  const int job = AdvancePrintJobCounter();
  const int status =
      file_output ? SaveFilmPage(box, printer, page, *raster, headers, job, where,
                                 box.output_.record_pictures ? document : nullptr)
                  : page.device->PrintPage(*raster, DocumentName(job, settings.calling_ae_title),
                                           settings.configuration, box.output_.service_folder);
  // A JPEG or PDF film's page stays in its file, where the history makes its
  // pictures from when they are first looked at: the film's job is spared
  // making one that may never be.
  const bool page_kept = status == 0 && (kind == OutputKind::kJpeg || kind == OutputKind::kPdf);
  if (box.output_.record_pictures && !page_kept) *thumbnail = MakeThumbnail(*raster);
  raster.reset();
  keep_cells();
  if (!file_output) {
    if (status == 0) box.cups_job_id_ = page.device->LastJobId();
    if (status == 0 && box.output_.record_pictures) {
      *document = page.device->Device().TakeLastDocument();
    }
    *where = "CUPS queue \"" + printer + "\" " +
             (status == 0 ? "job " + std::to_string(box.cups_job_id_) : "refused the job");
  }

  // A film that could not be written or submitted was not delivered: the SCU must hear so.
  if (status != 0) {
    WriteLog("ERROR: Status = " + std::to_string(status));
    return kPrintFailure;
  }
  if (LogAt(1)) WriteLog("INFO, Image printed OK, returning back");
  return 0;
}

// Hands the film box as the SCU laid it out to the output record's layout
// sender (a film printer taking the original layout).
uint16_t ForwardLayout(const FilmBox& box, std::string* where) {
  const FilmOutput& output = box.output_;
  FilmLayout layout;
  layout.info.calling_ae = box.settings_.calling_ae_title;
  layout.info.film_size_id = box.film_size_id_;
  layout.info.film_session_label = box.settings_.film_session_label;
  layout.info.association_number = box.settings_.association_number;
  layout.info.job_number = AdvancePrintJobCounter();
  layout.info.copies = box.settings_.copies;
  layout.info.print_priority = box.settings_.print_priority;
  layout.info.medium_type = box.settings_.medium_type;
  layout.info.film_destination = box.settings_.film_destination;
  layout.info.film_orientation = box.film_orientation_;
  layout.colour = box.colour_;
  layout.image_display_format = box.image_display_format_;
  layout.magnification_type = box.magnification_type_;
  layout.border_density = box.border_density_;
  layout.empty_image_density = box.empty_image_density_;
  layout.min_density = box.min_density_;
  layout.max_density = box.max_density_;
  for (size_t i = 0; i < box.image_boxes_.size(); ++i) {
    if (box.image_boxes_[i]->original_) {
      layout.images.emplace_back(static_cast<int>(i) + 1, box.image_boxes_[i]->original_);
    }
  }
  if (!output.send_layout) {
    WriteLog("ERROR, " + SessionOf(box) + ", FilmBox::Print, no film layout sender is installed");
    *where = "not sent (no film layout sender)";
    return kPrintFailure;
  }
  return output.send_layout(output, layout, where) ? 0 : kPrintFailure;
}

// Hands the film's record to the job history, when one is kept.
void RecordFilm(const FilmBox& box, const std::string& printer, const std::string& where,
                uint16_t status, const Bitmap& thumbnail, const std::string& document,
                std::chrono::steady_clock::time_point started) {
  if (!box.output_.record_film) return;
  FilmRecord record;
  record.settings = &box.settings_;
  record.film_size_id = box.film_size_id_;
  record.display_format = box.image_display_format_;
  record.orientation = box.film_orientation_;
  record.image_boxes = static_cast<int>(box.image_boxes_.size());
  record.status = status;
  record.where = where;
  if (printer != box.settings_.rule.Printer) record.output = printer;
  if (!IsFileOutput(OutputOf(printer))) {
    record.queue = printer;
    record.cups_job_id = status == 0 ? box.cups_job_id_ : 0;
  }
  record.thumbnail = &thumbnail;
  record.document = &document;
  record.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  box.output_.record_film(record);
}

}  // namespace

uint16_t FilmBox::Print(const std::string& printer) {
  // A "DICOM" film is recorded, not printed: the recorder writes its line.
  if (OutputOf(printer) == OutputKind::kDicom) return 0;
  const std::vector<std::string> outputs =
      OutputsOfRule(settings_.configuration, settings_.rule.AETitle, printer);
  // Each output composes the film for its own page, from what the film box
  // was made with, and gets its own line and record; the CUPS job followed is
  // the rule's own printer's.
  const bool created_colour = colour_;
  int own_job = 0;
  uint16_t status = 0;
  std::string failed;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::string& output = outputs[i];
    const std::string named = outputs.size() > 1 ? output : "";
    colour_ = created_colour;
    const auto started = std::chrono::steady_clock::now();
    std::string where;
    Bitmap thumbnail;
    std::string document;
    uint16_t film_status = kPrintFailure;
    try {
      film_status = OutputOf(output) == OutputKind::kDicomPrint &&
                            settings_.configuration.DicomPrintOriginalLayout
                        ? ForwardLayout(*this, &where)
                        : PrintFilm(*this, output, &where, &thumbnail, &document);
    } catch (...) {
      // The caller logs what went wrong; the film's line and record must still be written.
      LogFilmOutcome(settings_, where, kPrintFailure, named, sop_instance_uid_);
      RecordFilm(*this, output, where, kPrintFailure, thumbnail, document, started);
      throw;
    }
    LogFilmOutcome(settings_, where, film_status, named, sop_instance_uid_);
    RecordFilm(*this, output, where, film_status, thumbnail, document, started);
    if (i == 0) own_job = cups_job_id_;
    if (film_status != 0) {
      if (status == 0) status = film_status;
      failed += (failed.empty() ? "" : ", ") + output;
    }
  }
  cups_job_id_ = own_job;
  if (outputs.size() > 1 && !failed.empty()) {
    WriteLog("ERROR, " + SessionOf(*this) + ", the film did not reach every output of rule \"" +
             settings_.rule.AETitle + "\": failed " + failed);
  }
  return status;
}

}  // namespace lumaxo
