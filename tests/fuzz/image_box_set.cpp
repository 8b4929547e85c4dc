// Feeds arbitrary bytes, as P-DATA PDUs on an accepted print association
// (context 1, implicit VR little endian), through the whole road of an image
// box N-SET: message reassembly with the header check and memory budget,
// decoding with shared large values, ImageBox::SetConsuming into 8-bit pixels, and the
// fit into a cell. Every message decoded is taken as an image box's data set.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dicom/DcmObj.h"
#include "dicom/Uid.h"
#include "imaging/FilmComposition.h"
#include "imaging/ImageBox.h"
#include "imaging/PixelConversion.h"
#include "net/PDU_Service.h"
#include "platform/Log.h"
#include "platform/MemoryBudget.h"
#include "tests/fuzz/FuzzPeer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool configured = [] {
    lumaxo::CloseLog();
    lumaxo::SetLogLevel(1);
    // Small enough that the fuzzer reaches the budget refusal too.
    lumaxo::MemoryBudget::SetLimit(256 * 1024);
    return true;
  }();
  (void)configured;
  if (size > 512 * 1024) size = 512 * 1024;

  lumaxo::fuzzing::FuzzPeer peer(data, size);
  {
    lumaxo::PDU_Service pdu;
    lumaxo::PresentationContextAccept accepted;
    accepted.SetID(1);
    accepted.SetResult(lumaxo::PresentationContextAccept::kAcceptance);
    accepted.SetAbstractSyntax("1.2.840.10008.5.1.1.9");
    accepted.SetTransferSyntax(lumaxo::kImplicitVRLittleEndian);
    pdu.AcceptedContexts().push_back(accepted);
    pdu.Link().GetSocket().AdoptDataSocket(peer.TakeOtherEnd());
    pdu.Link().GetSocket().SetTimeOut(1);
    pdu.SetImageLimit(static_cast<uint64_t>(lumaxo::kMaxFilmPixels));
    lumaxo::ImageBox box("1.2.3");
    for (int i = 0; i < 8; ++i) {
      lumaxo::DcmObj set;
      if (!pdu.Read(set)) {
        if (pdu.Refusal() == lumaxo::PDataTF::Refusal::kNone) break;
        continue;
      }
      box.SetConsuming(set);
      if (!box.pixels_.empty()) {
        std::vector<uint8_t> cell(64 * 48 * box.Samples(), 255);
        lumaxo::FitImage(box.pixels_.data(), box.columns_, box.rows_, cell.data(), 64, 48, box.rgb_,
                         255);
      }
    }
  }
  return 0;
}
