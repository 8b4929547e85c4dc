/*
 * Keeps the Presentation LUTs that an association's SCU created, keyed by SOP Instance UID, and
 * resolves references to them. Create reads a LUT from the association's data set and stores it
 * under the request's UID or one it makes. Delete drops it from the map. Referenced looks up the
 * first UID of the Referenced Presentation LUT Sequence for the film box and image box handlers.
 */
#include "scp/PresentationLutHandler.h"

#include <unistd.h>

#include <atomic>
#include <ctime>

#include "dicom/DicomStatus.h"
#include "dicom/Uid.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

using namespace dicom_status;

// A Presentation LUT UID: the root, the start time of the process and its id,
// and a process-wide count.
std::string NewPresentationLutUid() {
  // Static, so one count runs across every association of the process; the prefix is built once,
  // on the first call.
  static std::atomic<uint32_t> counter{0};
  static const std::string prefix = [] {
    const std::string stamp = FormatLocalTime(LocalNow(), "yyyymmddhhnnss");
    return std::string(kUidRoot) + ".23." + stamp + "." + std::to_string(getpid()) + ".";
  }();
  return prefix + std::to_string(++counter);
}

}  // namespace

uint16_t PresentationLutHandler::Create(std::string& instance_uid) {
  auto lut = std::make_shared<PresentationLUT>();
  const uint16_t status = lut->Read(association_.dataset);
  if (status != kSuccess) {
    WriteLog("ERROR, Create Presentation LUT: " + std::to_string(status));
    association_.dataset.Clear();
    return status;
  }
  if (instance_uid.empty()) instance_uid = NewPresentationLutUid();
  // A UID the SCU reuses replaces the LUT stored under it.
  luts_[instance_uid] = std::move(lut);
  if (LogAt(1)) WriteLog("INFO, Successful Create Presentation LUT " + instance_uid);
  return kSuccess;
}

uint16_t PresentationLutHandler::Delete(const std::string& instance_uid) {
  if (luts_.erase(instance_uid) == 0) {
    WriteLog("ERROR, Delete Presentation LUT: " + std::to_string(kNoSuchObjectInstance) +
             ", SOPInstanceUID=" + instance_uid);
    return kNoSuchObjectInstance;
  }
  if (LogAt(1)) WriteLog("INFO, Successful Delete Presentation LUT");
  return kSuccess;
}

uint16_t PresentationLutHandler::Referenced(std::shared_ptr<const PresentationLUT>* lut,
                                            std::string* referred) {
  const std::string uid = FirstReferencedUid(association_.dataset, 0x2050, 0x0500);
  if (referred != nullptr) *referred = uid;
  if (uid.empty()) return kSuccess;
  const auto found = luts_.find(uid);
  if (found == luts_.end()) {
    WriteLog("ERROR, Referenced Presentation LUT " + uid +
             " does not exist: " + std::to_string(kNoSuchObjectInstance));
    return kNoSuchObjectInstance;
  }
  *lut = found->second;
  return kSuccess;
}

}  // namespace lumaxo
