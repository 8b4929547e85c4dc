// One Stored Print object: what an SCU asked to print on one film box of a
// "DICOM" printing rule, with the Hardcopy Images of its image boxes, written
// as an "SP." file and one "HG." file per image in the study folder.
//
// Owned by its StoredSession; used by one association thread only.
#ifndef LUMAXO_OUTPUT_STOREDPRINT_H_
#define LUMAXO_OUTPUT_STOREDPRINT_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dicom/DcmObj.h"
#include "imaging/PresentationLUT.h"
#include "output/HardcopyImage.h"

namespace lumaxo {

class StoredPrint {
 public:
  // A print of the film box `sop_instance_uid` (a valid UID) in the study
  // folder `image_dir` + `study_uid`. Its data set takes the VR style of
  // `film_box_request` and holds the attributes from Instance Creation Date to
  // Patient Orientation, dated now.
  StoredPrint(const DcmObj& film_box_request, const std::string& image_dir,
              const std::string& study_uid, const std::string& sop_instance_uid);
  StoredPrint(const StoredPrint&) = delete;
  StoredPrint& operator=(const StoredPrint&) = delete;
  ~StoredPrint();

  // Appends the Film Box Content Sequence: one item with every group 0x2010
  // element of the request that is not a sequence and has a value, in order,
  // and the film box's presentation LUT reference when one was set before.
  void SetFilmBox(const DcmObj& film_box_request);

  // The film box (`image_box_uid` empty) or one of its image boxes refers to
  // the presentation LUT `lut_uid`: the Stored Print lists each such LUT once
  // in its Presentation LUT Content Sequence (2130,0080), and the film box's or
  // image box's content item refers to it (2050,0500). Null `lut`: ignored.
  void ReferPresentationLut(const std::string& image_box_uid, const std::string& lut_uid,
                            std::shared_ptr<const PresentationLUT> lut);

  // Records the image box N-SET `image_box_set` as a new HardcopyImage (in
  // arrival order; one set again replaces its earlier image in place). Returns
  // 0; -1 (one ERROR line, nothing added) when the study, series or image box
  // UID is empty; dicom_status::kInvalidObjectInstance (ERROR line) when the image box UID is not
  // a valid UID, so that no peer text becomes part of a file name;
  // dicom_status::kProcessingFailure (ERROR line, nothing added) when the
  // memory budget cannot hold the request's bytes the image keeps.
  int AddImageBox(const DcmObj& image_box_set, const std::string& image_box_uid);

  // Writes an "HG." file per image, then the Image Box Content Sequence and the
  // "SP." file, creating the study folder with its parents. True when every
  // file was written whole. False after one "ERROR, StoredPrint::SaveFiles,
  // Saving to Folder DICOM, ..." line; the "HG." files it made are removed
  // then (one WARNING line), since no Stored Print refers to them.
  // Call once: the data set keeps the added sequence.
  bool SaveFiles(const std::string& called_ae_title);

  // Appends to `item` the Referenced Image Sequence (0008,1140) whose one item
  // refers to the Hardcopy Image `image_uid` of this print, retrievable from
  // `called_ae_title`. Items take this print's VR style.
  void AddReferencedImage(DcmObj* item, const std::string& called_ae_title,
                          const std::string& image_uid) const;

  // The study folder without a trailing "/".
  std::string Folder() const { return image_dir_ + study_uid_; }

  const std::string& studyUid() const { return study_uid_; }
  const std::string& seriesUid() const { return series_uid_; }
  const std::string& sopInstanceUid() const { return sop_instance_uid_; }
  const std::vector<std::unique_ptr<HardcopyImage>>& images() const { return images_; }
  DcmObj& dataSet() { return data_set_; }
  const DcmObj& dataSet() const { return data_set_; }

 private:
  // Adds each "HG." file it made (none of that name before) to *created.
  bool WriteFiles(const std::string& called_ae_title, std::string* error,
                  std::vector<std::string>* created);

  std::string image_dir_;
  std::string study_uid_;
  std::string series_uid_;
  std::string sop_instance_uid_;
  std::vector<std::unique_ptr<HardcopyImage>> images_;
  DcmObj data_set_;
  // The LUTs referred to, in order of first reference, and who refers to which.
  std::vector<std::pair<std::string, std::shared_ptr<const PresentationLUT>>> luts_;
  std::string film_box_lut_uid_;
  std::map<std::string, std::string> image_box_lut_uids_;
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_STOREDPRINT_H_
