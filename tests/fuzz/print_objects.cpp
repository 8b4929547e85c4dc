// libFuzzer target: an N-CREATE or N-SET data set from a peer, decoded in
// implicit VR little endian, given to PresentationLUT::Read, ImageBox::Set and
// FilmBox::Create, then, as for a "DICOM" rule, to StoredSession::SetFilmSession,
// AddFilmBox and StoredPrint::AddImageBox. The first byte picks the film box's colour and
// calibration flags, whether it generates its UID, and whether the stored
// print takes the peer's own UIDs (0008,0018) and (0008,1155).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dicom/BufData.h"
#include "dicom/DcmObj.h"
#include "dicom/Uid.h"
#include "imaging/FilmBox.h"
#include "imaging/ImageBox.h"
#include "imaging/PresentationLUT.h"
#include "output/StoredSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaxo;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  DcmObj set;
  BufData buffer(std::move(bytes), false);
  buffer.ReadOjb(&set);

  // A Presentation LUT N-CREATE: whatever it reads must map every grey.
  PresentationLUT lut;
  if (lut.Read(set) == 0) {
    const GreyMap map = lut.MapFor(OutputDensities("PDF"), OutputDensities("CUPS"));
    (void)map;
  }
  (void)FirstReferencedUid(set, 0x2050, 0x0500);

  ImageBox image("1.2.3");
  image.Set(set);
  if (!image.pixels_.empty()) {
    const size_t expected = size_t{image.rows_} * image.columns_ * (image.rgb_ ? 3 : 1);
    if (image.pixels_.size() != expected) __builtin_trap();
  }

  FilmBox box;
  box.colour_ = flags & 1;
  box.settings_.configuration.Calibration = flags & 2;
  box.Create(set, "1.2.3", (flags & 4) ? "" : "1.2.3.4");
  if (box.image_boxes_.size() > 40) __builtin_trap();
  // The response must still encode.
  BufData out(false);
  out.WriteObj(set);

  // Nothing is saved: the folder is never made.
  StoredSession session("/nonexistent-lumaxo-fuzz/");
  session.SetFilmSession(set);
  const bool peer_uids = flags & 8;
  const std::string film_box_uid = peer_uids ? set.GetString(0x0008, 0x0018) : "1.2.3.4";
  StoredPrint* print = session.AddFilmBox(set, film_box_uid, "CALLING", "CALLED", "DICOM");
  if (print == nullptr) {
    if (IsValidUid(film_box_uid)) __builtin_trap();
    return 0;
  }
  if (!IsValidUid(print->sopInstanceUid())) __builtin_trap();
  const std::string image_uid = peer_uids ? set.GetString(0x0008, 0x1155) : "1.2.3.4.1";
  const int added = print->AddImageBox(set, image_uid);
  if ((added == 0) != IsValidUid(image_uid)) __builtin_trap();
  for (const auto& hardcopy : print->images()) {
    // A Hardcopy Image must decode again as it was built (explicit VR).
    BufData encoded(false);
    encoded.WriteObj(hardcopy->dataSet());
    DcmObj again;
    again.SetExplicitVR(true);
    BufData decoder(encoded.TakeBytes(), false);
    if (!decoder.ReadOjb(&again) || again.Count() != hardcopy->dataSet().Count()) {
      __builtin_trap();
    }
    DcmObj item;
    item.SetExplicitVR(print->dataSet().explicitVR());
    print->AddReferencedImage(&item, "CALLED", hardcopy->sopInstanceUid());
  }
  BufData stored(false);
  stored.WriteObj(print->dataSet());
  return 0;
}
