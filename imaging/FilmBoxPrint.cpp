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
#include "config/PrintConfiguration.h"
#include "dicom/DicomStatus.h"
#include "imaging/FilmBox.h"
#include "imaging/FilmComposition.h"
#include "imaging/FilmOutcome.h"
#include "imaging/FilmPrinter.h"
#include "imaging/FilmRecord.h"
#include "imaging/FilmRequest.h"
#include "imaging/Output.h"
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
// the raster, and what `output` says its delivery adds. 0 when the raster is
// refused anyway (ComposeRaster says why).
size_t PrintBytes(const FilmBox& box, const FilmPage& page, int colour_mode, const Output& output,
                  bool headers, bool band) {
  const RasterSize size = ComputeRasterSize(page.width, page.height, page.hdpi, page.vdpi, band);
  const long file_page_height = static_cast<long>(size.height) * 110 / 100;
  if (size.width <= 0 || size.height <= 0 ||
      static_cast<long>(size.width) * file_page_height > kMaxFilmPixels) {
    return 0;
  }
  const size_t bpp = colour_mode == device_mode::kColour ? 3 : 1;
  PageBytes bytes;
  bytes.raster = static_cast<size_t>(size.width) * size.height * bpp;
  bytes.file_page =
      headers && output.FilePage() ? static_cast<size_t>(size.width) * file_page_height * bpp : 0;
  bytes.page = bytes.file_page != 0 ? bytes.file_page : bytes.raster;
  bytes.colour = bpp == 3;
  bytes.record_pictures = box.output_.record_pictures;
  const bool calibration = box.settings_.configuration.Calibration;
  const long cells = calibration
                         ? 0
                         : CellBytesFor(box, box.columns_ * box.rows_, size.width, size.height,
                                        page.hdpi, page.vdpi, colour_mode != device_mode::kColour);
  return static_cast<size_t>(cells) + bytes.raster + output.DeliveryBytes(bytes);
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

// What the modality asked of the film, filled once for every output it goes to.
FilmRequest RequestOf(const FilmBox& box) {
  FilmRequest request;
  request.calling_ae = box.settings_.calling_ae_title;
  request.called_ae = box.settings_.called_ae_title;
  request.rule = box.settings_.rule.AETitle;
  request.film_size_id = box.film_size_id_;
  request.film_session_label = box.settings_.film_session_label;
  request.association_number = box.settings_.association_number;
  request.copies = box.settings_.copies;
  request.print_priority = box.settings_.print_priority;
  request.medium_type = box.settings_.medium_type;
  request.film_destination = box.settings_.film_destination;
  request.film_orientation = box.film_orientation_;
  return request;
}

// FilmBox::Print of one output up to the outcome line; `*delivery` gets where
// the film went, and when the film is recorded `*thumbnail` the composed page
// made small and the delivery's document what printing it again takes.
uint16_t PrintFilm(FilmBox& box, const Output& output, FilmRequest request, FilmDelivery* delivery,
                   Bitmap* thumbnail) {
  const FilmSettings& settings = box.settings_;
  if (LogAt(1)) {
    WriteLog("INFO, Starting Printing Process, Matrix: " + std::to_string(box.columns_) + ", " +
             std::to_string(box.rows_) + ", to " + output.Name());
  }
  const int colour_mode = ChooseColourMode(box);
  const bool headers = settings.configuration.EnableHeaders;
  if (box.columns_ <= 0 || box.rows_ <= 0) {
    WriteLog("ERROR, " + SessionOf(box) + ", FilmBox::Print, film box has no image positions");
    delivery->where = "not composed (no image positions)";
    return kPrintFailure;
  }

  FilmPage page;
  if (!output.TakePage(box, colour_mode, &page, &delivery->where)) return kPrintFailure;

  const bool band = headers && output.HeaderBand();
  // A film is composed whole within the memory budget or not at all: one that
  // cannot get its share, even after waiting for other films to finish, is
  // answered as not printed.
  box.cells_share_.Release();
  BudgetReservation share;
  const size_t need = PrintBytes(box, page, colour_mode, output, headers, band);
  if (!share.GrowWaiting(need, kBudgetWait)) {
    WriteLog("ERROR, " + SessionOf(box) + ", FilmBox::Print, composing the film takes " +
             std::to_string((need + (1 << 20) - 1) >> 20) + " MB, more than the memory budget of " +
             std::to_string(MemoryBudget::Limit() >> 20) + " MB for all associations gives (" +
             std::to_string(MemoryBudget::Held() >> 20) + " MB held); the film is not printed");
    delivery->where = "not composed (memory budget)";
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
    delivery->where = "not composed";
    return kPrintFailure;
  }

  if (LogAt(1)) {
    WriteLog("INFO, hdpi=" + std::to_string(page.hdpi) + ", vdpi=" + std::to_string(page.vdpi) +
             ", PageWidth=" + std::to_string(page.width) +
             ", PageHeight=" + std::to_string(page.height));
  }
  box.cups_job_id_ = 0;
  request.job_number = AdvancePrintJobCounter();
  ComposedFilm film;
  film.page = raster.get();
  film.device = page.device.get();
  film.configuration = &settings.configuration;
  film.service_folder = box.output_.service_folder;
  film.title = DocumentName(request.job_number, settings.calling_ae_title);
  film.keep_document = box.output_.record_pictures;
  Bitmap file_page;
  bool composed = true;
  if (page.device == nullptr && headers && output.FilePage()) {
    composed = BuildFilePage(box, *raster, page.width, page.height, box.output_.service_folder,
                             &file_page);
    film.page = &file_page;
  }
  if (composed) *delivery = output.DeliverPage(request, film);
  file_page = Bitmap();
  if (box.output_.record_pictures) *thumbnail = MakeThumbnail(*raster, kPreviewLongSide);
  raster.reset();
  keep_cells();
  box.cups_job_id_ = delivery->cups_job_id;

  // A film that could not be written or submitted was not delivered: the SCU must hear so.
  if (!delivery->taken) {
    WriteLog("ERROR: Status = " +
             std::to_string(page.device != nullptr ? static_cast<int>(kPrintFailure) : -1));
    return kPrintFailure;
  }
  if (LogAt(1)) WriteLog("INFO, Image printed OK, returning back");
  return 0;
}

// Hands the film box as the SCU laid it out to an output that takes it so (a
// film printer taking the original layout).
uint16_t ForwardLayout(const FilmBox& box, const Output& output, FilmRequest request,
                       FilmDelivery* delivery) {
  FilmLayout layout;
  request.job_number = AdvancePrintJobCounter();
  layout.info = std::move(request);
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
  *delivery = output.DeliverLayout(layout);
  return delivery->taken ? 0 : kPrintFailure;
}

// Hands the film's record to the job history, when one is kept.
void RecordFilm(const FilmBox& box, const Output* output, const std::string& printer,
                const FilmDelivery& delivery, uint16_t status, const Bitmap& thumbnail,
                std::chrono::steady_clock::time_point started) {
  if (!box.output_.record_film) return;
  FilmRecord record;
  record.settings = &box.settings_;
  record.film_size_id = box.film_size_id_;
  record.display_format = box.image_display_format_;
  record.orientation = box.film_orientation_;
  record.image_boxes = static_cast<int>(box.image_boxes_.size());
  record.status = status;
  record.where = delivery.where;
  record.file = delivery.file;
  record.spooled = delivery.spooled;
  if (printer != box.settings_.rule.Printer) record.output = printer;
  record.queue = output != nullptr ? output->Queue() : "";
  if (!record.queue.empty()) record.cups_job_id = status == 0 ? box.cups_job_id_ : 0;
  record.thumbnail = &thumbnail;
  record.document = &delivery.document;
  record.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  box.output_.record_film(record);
}

}  // namespace

uint16_t FilmBox::Print(const std::string& printer) {
  const OutputResolver* resolver = output_.outputs.get();
  // A film recorded as it arrived (the "DICOM" record) is not printed: the
  // recorder writes its line.
  if (resolver != nullptr && resolver->For(printer)->RecordedOnArrival()) return 0;
  const std::vector<std::string> outputs =
      OutputsOfRule(settings_.configuration, settings_.rule.AETitle, printer);
  const FilmRequest request = RequestOf(*this);
  // Each output composes the film for its own page, from what the film box
  // was made with, and gets its own line and record; the CUPS job followed is
  // the rule's own printer's.
  const bool created_colour = colour_;
  int own_job = 0;
  uint16_t status = 0;
  std::string failed;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::string& name = outputs[i];
    const std::string named = outputs.size() > 1 ? name : "";
    colour_ = created_colour;
    cups_job_id_ = 0;
    const auto started = std::chrono::steady_clock::now();
    const std::shared_ptr<const Output> output =
        resolver != nullptr ? resolver->For(name) : nullptr;
    FilmDelivery delivery;
    Bitmap thumbnail;
    uint16_t film_status = kPrintFailure;
    try {
      if (output == nullptr) {
        WriteLog("ERROR, " + SessionOf(*this) + ", FilmBox::Print, no outputs are installed");
      } else if (output->TakesLayout()) {
        film_status = ForwardLayout(*this, *output, request, &delivery);
      } else {
        film_status = PrintFilm(*this, *output, request, &delivery, &thumbnail);
      }
    } catch (...) {
      // The caller logs what went wrong; the film's line and record must still be written.
      LogFilmOutcome(settings_, delivery.where, kPrintFailure, named, sop_instance_uid_,
                     output.get());
      RecordFilm(*this, output.get(), name, delivery, kPrintFailure, thumbnail, started);
      throw;
    }
    LogFilmOutcome(settings_, delivery.where, film_status, named, sop_instance_uid_, output.get());
    RecordFilm(*this, output.get(), name, delivery, film_status, thumbnail, started);
    if (i == 0) own_job = cups_job_id_;
    if (film_status != 0) {
      if (status == 0) status = film_status;
      failed += (failed.empty() ? "" : ", ") + name;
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
