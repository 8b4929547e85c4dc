/*
 * Sizes the page a film is composed on: either a file page with a fixed size per cell, or the page
 * of an opened CUPS queue. Also supplies the failing DeliverLayout default for outputs that take
 * no modality layout.
 */
#include "imaging/Output.h"

#include "config/FilmPaperTable.h"
#include "config/PrintConfiguration.h"
#include "imaging/FilmBox.h"
#include "platform/Log.h"
#include "platform/PrinterDevice.h"

namespace lumaxo {

FilmPage FilePageOf(const FilmBox& box) {
  FilmPage page;
  // Each cell gets 799 x 800 pixels, so a film of 2 columns and 3 rows gets a 1598 x 2400 page.
  page.width = 799 * box.columns_;
  page.height = 800 * box.rows_;
  // Only a 1 x 1 film grows to its image, and only when the image is larger in both directions. A
  // 2000 x 2500 image gives a 2000 x 2500 page; a 2000 x 600 image keeps 799 x 800.
  if (box.columns_ * box.rows_ == 1 && !box.image_boxes_.empty() &&
      box.image_boxes_[0]->columns_ > page.width && box.image_boxes_[0]->rows_ > page.height) {
    page.width = box.image_boxes_[0]->columns_;
    page.height = box.image_boxes_[0]->rows_;
  }
  return page;
}

bool OpenQueuePage(const FilmBox& box, const std::string& queue, int colour_mode, FilmPage* page) {
  const FilmSettings& settings = box.settings_;
  const int orientation =
      box.film_orientation_ == "LANDSCAPE" ? device_mode::kLandscape : device_mode::kPortrait;
  const int paper_code =
      RulePaperCode(settings.rule.PaperSize, settings.paper_table.get(), box.film_size_id_);
  // Lets Open take a table reference when the settings hold no paper table.
  static const FilmPaperTable kNoTable;
  page->device =
      FilmPrinter::Open(queue, orientation, paper_code, colour_mode, settings.copies,
                        settings.paper_table != nullptr ? *settings.paper_table : kNoTable);
  // On failure the page keeps its earlier dpi and size.
  if (page->device == nullptr) return false;
  page->hdpi = page->device->Hdpi();
  page->vdpi = page->device->Vdpi();
  page->width = page->device->PageWidth();
  page->height = page->device->PageHeight();
  return true;
}

FilmDelivery Output::DeliverLayout(const FilmLayout& layout) const {
  WriteLog("ERROR, S#" + std::to_string(layout.info.association_number) +
           ", FilmBox::Print, the output " + Name() + " takes no film layout");
  // Left with taken false, so the film counts as not delivered.
  FilmDelivery delivery;
  delivery.where = "not sent (no film layout sender)";
  return delivery;
}

}  // namespace lumaxo
