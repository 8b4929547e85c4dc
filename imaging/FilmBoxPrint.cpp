// FilmBox::Print: composes a film box into a page raster and saves it as a
// film file or prints it on a printer.
#include <ctime>
#include <exception>
#include <memory>

#include "config/FilmPaperTable.h"
#include "config/PrintConfiguration.h"
#include "dicom/DicomStatus.h"
#include "imaging/FilmBox.h"
#include "imaging/FilmComposition.h"
#include "imaging/FilmPrinter.h"
#include "imaging/PageAnnotations.h"
#include "imaging/PrintJobCounter.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"

namespace lumaxo {

namespace {

using dicom_status::kPrintFailure;

int PaperCodeOfRule(int paper_index, const FilmPaperTable* table, const std::string& film_size) {
  static constexpr int kCodes[] = {0, 9, 1, 8, 3, 5, 11, 70, 63};
  if (paper_index == 0) return table != nullptr ? PaperForFilmSize(*table, film_size) : 0;
  if (paper_index > 0 && paper_index <= 8) return kCodes[paper_index];
  return 0;
}

std::string DocumentName(int job) {
  const std::tm local = LocalNow();
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%m%d%H%M%S", &local);
  return std::string("Lumaxo") + "_" + stamp + "_" + std::to_string(job);
}

}  // namespace

uint16_t FilmBox::Print(const std::string& printer) {
  if (printer == "DICOM") return 0;
  const std::string session = "S#" + std::to_string(settings_.association_number);
  if (LogAt(1)) {
    WriteLog("INFO, Starting Printing Process, Matrix: " + std::to_string(columns_) + ", " +
             std::to_string(rows_) + ", to " + printer);
  }
  const int orientation = film_orientation_ == "LANDSCAPE" ? 2 : 1;
  int colour_mode = colour_ ? 2 : 1;
  switch (settings_.rule.ColorPrinting) {
    case 1:
      colour_mode = 2;
      colour_ = true;
      break;
    case 2:
      colour_mode = 1;
      break;
    case 3:
      colour_mode = -1;
      break;
    default:
      break;
  }
  const int paper_code =
      PaperCodeOfRule(settings_.rule.PaperSize, settings_.paper_table.get(), film_size_id_);
  resolution_ = 300;
  const bool file_output = printer == "JPEG" || printer == "PACS" || printer == "PDF";
  const bool headers = settings_.configuration.EnableHeaders;
  if (columns_ <= 0 || rows_ <= 0) {
    WriteLog("ERROR, " + session + ", FilmBox::Print, film box has no image positions");
    return kPrintFailure;
  }

  int hdpi = 300, vdpi = 300, page_width = 0, page_height = 0;
  std::unique_ptr<FilmPrinter> device;
  if (file_output) {
    page_width = 799 * columns_;
    page_height = 800 * rows_;
    if (columns_ * rows_ == 1 && !image_boxes_.empty() && image_boxes_[0]->columns_ > page_width &&
        image_boxes_[0]->rows_ > page_height) {
      page_width = image_boxes_[0]->columns_;
      page_height = image_boxes_[0]->rows_;
    }
  } else {
    int status = 0;
    static const FilmPaperTable kNoTable;
    device = FilmPrinter::Open(printer, orientation, paper_code, colour_mode, settings_.copies,
                               settings_.paper_table != nullptr ? *settings_.paper_table : kNoTable,
                               &status);
    if (device == nullptr) return kPrintFailure;
    hdpi = device->Hdpi();
    vdpi = device->Vdpi();
    page_width = device->PageWidth();
    page_height = device->PageHeight();
  }

  const RasterSize size =
      ComputeRasterSize(page_width, page_height, hdpi, vdpi, headers && printer != "JPEG");
  raster_width_ = size.width;
  raster_height_ = size.height;
  border_colour_ = DensityColour(border_density_, settings_.rule.BorderColor);
  empty_image_colour_ = DensityColour(empty_image_density_, settings_.rule.EmptyImageColor);
  // The page size can come from the peer (a 1 x 1 film takes its image's size).
  const long file_page_height = static_cast<long>(raster_height_) * 110 / 100;
  if (raster_width_ <= 0 || raster_height_ <= 0 ||
      static_cast<long>(raster_width_) * file_page_height > kMaxFilmPixels) {
    WriteLog("ERROR, " + session + ", FilmBox::Print, page of " + std::to_string(raster_width_) +
             "x" + std::to_string(raster_height_) + " pixels is empty or larger than " +
             std::to_string(kMaxFilmPixels) + " pixels");
    return kPrintFailure;
  }

  if (!settings_.configuration.Calibration) {
    try {
      if (!InitPrint(*this, columns_ * rows_, hdpi, vdpi)) {
        WriteLog("ERROR: Failed to Init and load matrix bitmaps");
        return kPrintFailure;
      }
    } catch (const std::exception& e) {
      WriteLog("ERROR, " + session + ", Exception in function InitPrint: " + e.what());
      return kPrintFailure;
    }
    if (LogAt(1)) {
      WriteLog("INFO, Printed Image size: width=" + std::to_string(raster_width_) +
               ", height=" + std::to_string(raster_height_) + ", Selected DPI=300");
    }
  }

  auto raster = std::make_unique<Bitmap>();
  bool made = false;
  if (colour_mode == 2) {
    made = NewRgbBitmap(raster.get(), raster_width_, raster_height_, border_colour_);
    colour_ = true;
    if (LogAt(1)) WriteLog("INFO, " + session + ", Printing RGB Image");
  } else {
    made = NewGreyBitmap(raster.get(), raster_width_, raster_height_, border_colour_);
    colour_ = false;
    if (LogAt(1)) WriteLog("INFO, " + session + ", Printing Grayscale Image");
  }
  if (LogAt(1)) {
    WriteLog(border_colour_ == kWhite ? "INFO, BorderColor=clWhite" : "INFO, BorderColor=clBlack");
  }
  if (!made) {
    WriteLog("ERROR, " + session + ", Creating raster image, Exception: out of memory");
    return kPrintFailure;
  }

  try {
    if (settings_.configuration.Calibration) {
      DrawCalibrationSheet(*this, *raster);
    } else {
      DrawImage(*this, *raster, raster_width_, raster_height_, columns_, rows_);
      if (LogAt(1)) WriteLog("INFO, " + session + ", Created Raster Image");
    }
  } catch (const std::exception& e) {
    WriteLog("ERROR, " + session + ", Creating raster image, Exception: " + e.what());
    return kPrintFailure;
  }

  int status = -1;
  if (LogAt(1)) {
    WriteLog("INFO, hdpi=" + std::to_string(hdpi) + ", vdpi=" + std::to_string(vdpi) +
             ", PageWidth=" + std::to_string(page_width) +
             ", PageHeight=" + std::to_string(page_height));
  }
  const int job = AdvancePrintJobCounter();

  bool saved = true;
  if (file_output) {
    FilmPageInfo info;
    info.calling_ae = settings_.calling_ae_title;
    info.film_size_id = film_size_id_;
    info.film_session_label = settings_.film_session_label;
    info.association_number = settings_.association_number;
    info.job_number = job;
    info.colour = colour_;
    saved = false;
    if (!output_.save_page) {
      WriteLog("ERROR, " + session + ", FilmBox::Print, no film file writer is installed");
    } else if (headers) {
      Bitmap file_page;
      if (BuildFilePage(*this, *raster, page_width, page_height, output_.service_folder,
                        &file_page)) {
        saved = output_.save_page(output_, info, file_page, printer);
      }
    } else {
      saved = output_.save_page(output_, info, *raster, printer);
    }
    if (saved) status = 0;
  } else {
    status = device->PrintPage(*raster, DocumentName(job), settings_.configuration,
                               output_.service_folder);
  }
  raster.reset();

  if (status != 0) WriteLog("ERROR: Status = " + std::to_string(status));
  // A film that could not be written or submitted was not delivered: the SCU must hear so.
  if (!saved || status != 0) return kPrintFailure;
  if (LogAt(1)) WriteLog("INFO, Image printed OK, returning back");
  return 0;
}

}  // namespace lumaxo
