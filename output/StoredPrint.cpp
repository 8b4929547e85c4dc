/*
 * Builds a Stored Print file for one film box, together with the Hardcopy Image files it refers
 * to. The constructor starts the data set in the request's VR style, with a series UID made from
 * the study UID and empty patient and study fields. SetFilmBox adds the film box's attributes,
 * ReferPresentationLut records LUTs by image box or for the film box, and AddImageBox keeps one
 * image per image box, charged against the shared memory budget. SaveFiles writes every image file
 * and then the Stored Print that lists them. If any step fails, it removes the image files it
 * newly created.
 */
#include "output/StoredPrint.h"

#include <exception>
#include <filesystem>
#include <new>
#include <utility>

#include "config/VersionText.h"
#include "dicom/DicomStatus.h"
#include "dicom/PrintSopClasses.h"
#include "dicom/Uid.h"
#include "platform/ExecutablePath.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/WholeFile.h"

namespace lumaxo {
namespace {

const std::string& ServiceVersion() {
  // The version is worked out once from the executable's path, on first use; initialising a
  // function-local static is thread-safe.
  static const std::string version = GetVersionString(ExecutablePath());
  return version;
}

// `set` packed as one item (FFFE,E000).
DcmTag Item(const DcmObj& set) {
  DcmTag item;
  item.PackObj(0xFFFE, 0xE000, set);
  return item;
}

// Sets built inside a Stored Print take its VR style.
void StyleLike(const DcmObj& model, DcmObj* set) {
  // Nested sets copy both the VR flag and the transfer syntax, so every item is encoded the same
  // way as the outer set.
  set->SetExplicitVR(model.explicitVR());
  set->SetTransferSyntax(model.transferSyntax());
}

// `items` packed as the sequence (`group`,`element`) appended to `set`.
void AddSequence(DcmObj* set, uint16_t group, uint16_t element, const DcmObj& items) {
  DcmTag sequence;
  sequence.PackObj(group, element, items);
  set->AddTag(std::move(sequence));
}

// Appends the Referenced Presentation LUT Sequence (2050,0500) naming `uid`.
void AddLutReference(DcmObj* item, const std::string& uid) {
  // The reference item names the Presentation LUT SOP class and `uid`. It goes into one item of
  // sequence (2050,0500), which is appended to `item`.
  DcmObj reference;
  StyleLike(*item, &reference);
  reference.AddString(0x0008, 0x1150, kPresentationLutSopClass);
  reference.AddString(0x0008, 0x1155, uid);
  DcmObj items;
  StyleLike(*item, &items);
  items.AddTag(Item(reference));
  AddSequence(item, 0x2050, 0x0500, items);
}

}  // namespace

StoredPrint::StoredPrint(const DcmObj& film_box_request, const std::string& image_dir,
                         const std::string& study_uid, const std::string& sop_instance_uid)
    : image_dir_(image_dir),
      study_uid_(study_uid),
      series_uid_(study_uid + ".10"),
      sop_instance_uid_(sop_instance_uid) {
  data_set_.SetExplicitVR(film_box_request.explicitVR());
  // Only the request's VR flag is used here, so the byte order is always little endian.
  data_set_.SetTransferSyntax(film_box_request.explicitVR() ? kExplicitVRLittleEndian
                                                            : kImplicitVRLittleEndian);
  const std::tm now = LocalNow();
  data_set_.AddString(0x0008, 0x0012, DicomDate(now));
  data_set_.AddString(0x0008, 0x0013, DicomTime(now));
  data_set_.AddString(0x0008, 0x0016, kStoredPrintStorage);
  data_set_.AddString(0x0008, 0x0018, sop_instance_uid_);
  // Study Date, Study Time and Accession Number are present but empty, as are the patient fields
  // below.
  for (uint16_t element : {0x0020, 0x0030, 0x0050}) data_set_.AddString(0x0008, element, "");
  data_set_.AddString(0x0008, 0x0060, "HC");
  data_set_.AddString(0x0008, 0x0070, "VELKORASOFT");
  for (uint16_t element : {0x0010, 0x0020, 0x0030, 0x0040})
    data_set_.AddString(0x0010, element, "");
  data_set_.AddString(0x0018, 0x1000, InstallationId());
  data_set_.AddString(0x0018, 0x1020, ServiceVersion());
  data_set_.AddString(0x0020, 0x000D, study_uid_);
  data_set_.AddString(0x0020, 0x000E, series_uid_);
  for (uint16_t element : {0x0010, 0x0011, 0x0013, 0x0020})
    data_set_.AddString(0x0020, element, "");
}

StoredPrint::~StoredPrint() = default;

void StoredPrint::SetFilmBox(const DcmObj& film_box_request) {
  DcmObj content;
  StyleLike(data_set_, &content);
  // Only film box attributes (group 2010) are copied. Sequences, empty elements and
  // undefined-length elements are skipped.
  for (int i = 0; i < film_box_request.Count(); ++i) {
    const DcmTag& element = *film_box_request.GetTag(i);
    if (element.group() != 0x2010 || element.vr() == "SQ") continue;
    if (element.length() == 0 || element.length() == kUndefinedLength) continue;
    DcmTag copy = element;
    copy.SetNesting(0);
    content.AddTag(std::move(copy));
  }
  // The film box LUT reference appears only if ReferPresentationLut was called for the film box
  // before this call.
  if (!film_box_lut_uid_.empty()) AddLutReference(&content, film_box_lut_uid_);
  DcmObj items;
  StyleLike(data_set_, &items);
  items.AddTag(Item(content));
  DcmTag sequence;
  sequence.PackObj(0x2130, 0x0030, items);
  data_set_.AddTag(std::move(sequence));
}

void StoredPrint::ReferPresentationLut(const std::string& image_box_uid, const std::string& lut_uid,
                                       std::shared_ptr<const PresentationLUT> lut) {
  // A null LUT or an empty LUT UID is ignored. An empty image box UID means the film box level. A
  // later call for the same box overwrites the UID, but luts_ keeps the first LUT object held for
  // each UID.
  if (!lut || lut_uid.empty()) return;
  if (image_box_uid.empty()) {
    film_box_lut_uid_ = lut_uid;
  } else {
    image_box_lut_uids_[image_box_uid] = lut_uid;
  }
  for (const auto& held : luts_) {
    if (held.first == lut_uid) return;
  }
  luts_.emplace_back(lut_uid, std::move(lut));
}

int StoredPrint::AddImageBox(const DcmObj& image_box_set, const std::string& image_box_uid) {
  // Empty UIDs return -1. A UID that is present but malformed returns a DICOM status instead.
  if (study_uid_.empty()) {
    WriteLog("ERROR, StoredPrint::AddImageBox, StudyInstanceUID is empty");
    return -1;
  }
  if (series_uid_.empty()) {
    WriteLog("ERROR, StoredPrint::AddImageBox, SeriesInstanceUID is empty");
    return -1;
  }
  if (image_box_uid.empty()) {
    WriteLog("ERROR, StoredPrint::AddImageBox, SOPInstanceUID is empty");
    return -1;
  }
  if (!IsValidUid(image_box_uid)) {
    WriteLog("ERROR, StoredPrint::AddImageBox, SOPInstanceUID is not a valid UID: " +
             Printable(image_box_uid));
    return dicom_status::kInvalidObjectInstance;
  }
  // The image's elements share the bytes of the request they came in: all of
  // them stay until the file is written, counted against the memory budget.
  size_t bytes = 0;
  for (int i = 0; i < image_box_set.Count(); ++i) {
    const int32_t length = image_box_set.GetTag(i)->length();
    // Negative lengths are not counted in the bytes charged.
    if (length > 0) bytes += static_cast<size_t>(length);
  }
  auto image =
      std::make_unique<HardcopyImage>(image_box_set, study_uid_, series_uid_, image_box_uid);
  // When the budget cannot grow, the new image is dropped and a processing-failure status is
  // returned.
  if (!image->Share().Grow(bytes)) {
    WriteLog("ERROR, StoredPrint::AddImageBox, the memory budget of " +
             std::to_string(MemoryBudget::Limit() >> 20) + " MB for all associations (" +
             std::to_string(MemoryBudget::Held() >> 20) + " MB held) cannot hold " +
             std::to_string(bytes) + " more bytes");
    return dicom_status::kProcessingFailure;
  }
  // An image box set again holds its new image only: one file, one reference.
  for (auto& held : images_) {
    // The old image for the same UID is replaced and freed here, so it is never written.
    if (held->sopInstanceUid() == image_box_uid) {
      held = std::move(image);
      return 0;
    }
  }
  images_.push_back(std::move(image));
  return 0;
}

void StoredPrint::AddReferencedImage(DcmObj* item, const std::string& called_ae_title,
                                     const std::string& image_uid) const {
  DcmObj reference;
  StyleLike(data_set_, &reference);
  // The reference carries the called AE title as the retrieve AE, the Hardcopy Grayscale class, an
  // empty patient ID, and the study and series of this print.
  reference.AddString(0x0008, 0x0054, called_ae_title);
  reference.AddString(0x0008, 0x1150, kHardcopyGrayscaleImageStorage);
  reference.AddString(0x0008, 0x1155, image_uid);
  reference.AddString(0x0010, 0x0020, "");
  reference.AddString(0x0020, 0x000D, study_uid_);
  reference.AddString(0x0020, 0x000E, series_uid_);
  DcmObj items;
  StyleLike(data_set_, &items);
  items.AddTag(Item(reference));
  DcmTag sequence;
  sequence.PackObj(0x0008, 0x1140, items);
  item->AddTag(std::move(sequence));
}

bool StoredPrint::WriteFiles(const std::string& called_ae_title, std::string* error,
                             std::vector<std::string>* created) {
  // Every UID of a file name was checked when it came in; this keeps a path
  // from ever holding anything else.
  if (!IsValidUid(study_uid_) || !IsValidUid(sop_instance_uid_)) {
    *error = "invalid UID in a file name";
    return false;
  }
  const std::string folder = Folder();
  if (!CreateFolders(folder, error)) return false;
  DcmObj contents;
  StyleLike(data_set_, &contents);
  for (const auto& image : images_) {
    if (!IsValidUid(image->sopInstanceUid())) {
      *error = "invalid UID in a file name";
      return false;
    }
    const std::string name = folder + "/HG." + image->sopInstanceUid();
    std::error_code ignored;
    // Existence is checked before saving, so that `created` lists only files this call made. Files
    // that already existed are never removed on failure.
    const bool existed = std::filesystem::exists(name, ignored);
    // SaveFile logs why a file could not be written.
    if (!image->dataSet().SaveFile(name, image->dataSet().GetString(0x0008, 0x0016),
                                   image->sopInstanceUid())) {
      *error = "cannot write " + name;
      return false;
    }
    // One an earlier Stored Print refers to stays whatever becomes of this one.
    if (!existed) created->push_back(name);
    DcmObj item;
    StyleLike(data_set_, &item);
    item.AddString(0x0008, 0x0018, image->sopInstanceUid());
    AddReferencedImage(&item, called_ae_title, image->sopInstanceUid());
    // The image box position is written as US into the item that refers to this image.
    item.AddTag(DcmTag(0x2020, 0x0010, "US", image->imageBoxPosition()));
    const auto lut = image_box_lut_uids_.find(image->sopInstanceUid());
    if (lut != image_box_lut_uids_.end()) AddLutReference(&item, lut->second);
    contents.AddTag(Item(item));
  }
  // The content sequence is appended to data_set_ itself, before it is saved below.
  AddSequence(&data_set_, 0x2130, 0x0040, contents);
  if (!luts_.empty()) {
    DcmObj luts;
    StyleLike(data_set_, &luts);
    // Each LUT item holds its UID plus whatever the LUT's Describe adds.
    for (const auto& [uid, lut] : luts_) {
      DcmObj item;
      StyleLike(data_set_, &item);
      item.AddString(0x0008, 0x0018, uid);
      lut->Describe(&item);
      luts.AddTag(Item(item));
    }
    AddSequence(&data_set_, 0x2130, 0x0080, luts);
  }
  // The Stored Print file is written last, after all the images it refers to.
  const std::string name = folder + "/SP." + sop_instance_uid_;
  if (!data_set_.SaveFile(name, data_set_.GetString(0x0008, 0x0016), sop_instance_uid_)) {
    *error = "cannot write " + name;
    return false;
  }
  return true;
}

bool StoredPrint::SaveFiles(const std::string& called_ae_title) {
  std::string error;
  std::vector<std::string> created;
  // std::bad_alloc is caught first because it is also a std::exception; any other exception's
  // message becomes the error.
  try {
    if (WriteFiles(called_ae_title, &error, &created)) return true;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& e) {
    error = e.what();
  }
  WriteLog("ERROR, StoredPrint::SaveFiles, Saving to Folder DICOM, " + error);
  // The film failed: Hardcopy Images that no Stored Print refers to go too.
  int removed = 0;
  for (const std::string& name : created) {
    std::error_code ignored;
    // Files that fail to be removed are left in place and are not counted.
    removed += std::filesystem::remove(name, ignored) ? 1 : 0;
  }
  if (removed > 0) {
    WriteLog("WARNING, StoredPrint::SaveFiles, removed " + std::to_string(removed) +
             " Hardcopy Image files of the failed film " + sop_instance_uid_);
  }
  return false;
}

}  // namespace lumaxo
