#include "scp/ImageBoxHandler.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "config/OutputKind.h"
#include "config/PrintConfiguration.h"
#include "dicom/DicomStatus.h"
#include "imaging/FilmBox.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

using namespace dicom_status;

std::string Dec(int value) { return std::to_string(value); }

// Keeps a copy of `dataset` (every value copied: the received pixels are
// consumed afterwards) in `image_box`, counted against the memory budget.
// 0, or 0x0110 (logged) when the budget cannot hold it.
uint16_t KeepOriginalImage(const DcmObj& dataset, ImageBox* image_box) {
  size_t bytes = 0;
  for (int i = 0; i < dataset.Count(); ++i) {
    const int32_t length = dataset.GetTag(i)->length();
    bytes += 64 + (length > 0 ? static_cast<size_t>(length) : 0);
  }
  image_box->original_.reset();
  image_box->original_share_.Release();
  if (!image_box->original_share_.Grow(bytes)) {
    WriteLog(
        "ERROR, N-SET, the memory budget cannot hold the image box as sent for the film "
        "printer (" +
        Dec(static_cast<int>(bytes >> 10)) + " KB)");
    return kProcessingFailure;
  }
  auto copy = std::make_shared<DcmObj>();
  copy->SetTransferSyntax(dataset.transferSyntax());
  copy->SetExplicitVR(dataset.explicitVR());
  copy->SetBigEndian(dataset.bigEndian());
  for (int i = 0; i < dataset.Count(); ++i) {
    const DcmTag& tag = *dataset.GetTag(i);
    copy->AddTag(DcmTag(tag.group(), tag.element(), tag.vr(), tag.length(), tag.data()));
  }
  image_box->original_ = std::move(copy);
  return kSuccess;
}

// Whether a film of `film_box` printed on `printer` goes to the film printer
// too: FilmBox::Print forwards the layout to every such output of the rule,
// not only to the rule's own printer.
bool ReachesFilmPrinter(const FilmBox& film_box, const std::string& printer) {
  for (const std::string& output :
       OutputsOfRule(film_box.settings_.configuration, film_box.settings_.rule.AETitle, printer)) {
    if (OutputOf(output) == OutputKind::kDicomPrint) return true;
  }
  return false;
}

}  // namespace

uint16_t ImageBoxHandler::Set(const std::string& instance_uid) {
  uint16_t status = kNoSuchObjectInstance;
  const auto& film_boxes = association_.film_session.film_boxes_;
  if (LogAt(1)) {
    WriteLog("INFO, N-SET Start, Filmboxes: " + Dec(static_cast<int>(film_boxes.size())));
  }
  const auto [film_box, image_box] = association_.film_session.FindImageBox(instance_uid);
  if (image_box != nullptr) {
    if (LogAt(2)) {
      WriteLog("INFO, N-SET, PrinterName: " + association_.film_session.Printer());
      WriteLog("INFO, N-SET , Imageboxes: " + Dec(static_cast<int>(film_box->image_boxes_.size())));
      WriteLog("INFO, N-SET, SOPInstanceUID: " + image_box->sop_instance_uid_);
    }
    if (association_.recorder) {
      // The LUTs are recorded with the image boxes, not applied to them.
      std::shared_ptr<const PresentationLUT> own_lut;
      std::string lut_uid;
      status = association_.PresentationLutsOn() ? luts_.Referenced(&own_lut, &lut_uid) : kSuccess;
      if (status == kSuccess) {
        status = association_.recorder->SetImageBox(
            association_.dataset, film_box->sop_instance_uid_, instance_uid, lut_uid, own_lut);
      }
    } else {
      // The image box's own presentation LUT wins over its film box's.
      std::shared_ptr<const PresentationLUT> lut = film_box->presentation_lut_;
      std::optional<GreyMap> grey_map;
      status = kSuccess;
      if (association_.PresentationLutsOn()) {
        status = luts_.Referenced(&lut);
        bool replaced = false;
        if (status == kSuccess && lut) {
          grey_map = lut->MapFor(film_box->Densities(&replaced), film_box->OutputCurve());
        }
      }
      // A film printer taking the original layout gets the data set as sent:
      // a copy of its own, before the pixels are consumed.
      if (status == kSuccess && film_box->settings_.configuration.DicomPrintOriginalLayout &&
          ReachesFilmPrinter(*film_box, association_.film_session.Printer())) {
        status = KeepOriginalImage(association_.dataset, image_box);
      }
      // Printed, the request's pixels move into the image box: they need not
      // stay beside the image box's until the answer clears it.
      if (status == kSuccess) {
        status = image_box->SetConsuming(association_.dataset, grey_map ? &*grey_map : nullptr);
      }
      // An image box answered with a failure is not forwarded either.
      if (status != kSuccess) {
        image_box->original_.reset();
        image_box->original_share_.Release();
      }
    }
  }
  if (status != kSuccess) {
    WriteLog("ERROR: Set Image Box: " + Dec(status));
    if (status == kNoSuchObjectInstance) {
      WriteLog("ERROR, FilmBoxes->Count=" + Dec(static_cast<int>(film_boxes.size())) +
               ", SOPInstanceUID=" + instance_uid);
    }
  } else if (LogAt(1)) {
    WriteLog("INFO, Successful Set Image Box");
  }
  return status;
}

}  // namespace lumaxo
