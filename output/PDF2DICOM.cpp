/*
 * Builds an Encapsulated PDF data set for a film. It uses the study's identifying fields, dates
 * and times from one reading of the local clock, and UIDs derived from a per-study base. The PDF
 * bytes go in as an OB element. A process-wide atomic counter, stepped once per document, supplies
 * both the SOP instance UID suffix and the instance number, so concurrent callers never share a
 * step.
 */
#include "output/PDF2DICOM.h"

#include <atomic>

#include "dicom/Uid.h"
#include "dicom/VrText.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

std::atomic<int> g_pdf_instance_counter{0};

}  // namespace

int TakePdfInstanceCounter() {
  int value = g_pdf_instance_counter.load();
  // On failure compare_exchange_weak reloads `value`, so the loop retries until this thread's step
  // wins. The old value is returned. Example: when 98 is read, 98 is returned and 0 stored, so the
  // values cycle through 0..98.
  while (!g_pdf_instance_counter.compare_exchange_weak(value, (value + 1) % 99)) {
  }
  return value;
}

bool PDF2DICOM(const std::vector<uint8_t>& pdf, const DCMStudy& study, DcmObj* target,
               const std::string& film_size_id) {
  // The clock is read once so that every date and time element of the object agrees.
  const std::tm now = LocalNow();
  const std::string date = DicomDate(now);
  const std::string time = DicomTime(now);
  const std::string base = TidyUid(
      MakeUID(InstallationId(), study.patientId, study.studyUid, date, study.studyTime, "99"));
  const int counter = TakePdfInstanceCounter();
  // One ahead of the counter used in the UID: counter 0 gives instance 1, and counter 98 gives
  // instance 0.
  const int instance_number = (counter + 1) % 99;
  DcmObj& set = *target;
  set.Clear();
  AddFittedString(set, 0x0008, 0x0005, "ISO_IR 100");
  AddFittedString(set, 0x0008, 0x0012, date);
  AddFittedString(set, 0x0008, 0x0013, time);
  AddFittedString(set, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.104.1");
  // Example: counter 7 appends ".17" to the base.
  AddFittedString(set, 0x0008, 0x0018, base + ".1" + std::to_string(counter));
  AddFittedString(set, 0x0008, 0x0020, study.studyDate);
  AddFittedString(set, 0x0008, 0x0023, date);
  AddFittedString(set, 0x0008, 0x002A, date + time);
  AddFittedString(set, 0x0008, 0x0030, study.studyTime);
  AddFittedString(set, 0x0008, 0x0033, time);
  AddFittedString(set, 0x0008, 0x0050, study.accessionNumber);
  AddFittedString(set, 0x0008, 0x0060, "OT");
  AddFittedString(set, 0x0008, 0x0064, "WSD");
  AddFittedString(set, 0x0008, 0x0070, "");
  AddFittedString(set, 0x0008, 0x0080, study.institution);
  AddFittedString(set, 0x0008, 0x0090, study.referringPhysician);
  AddFittedString(set, 0x0008, 0x1030, study.studyDescription);
  AddFittedString(set, 0x0008, 0x103E, "PDF Print");
  AddFittedString(set, 0x0010, 0x0010, study.patientName);
  AddFittedString(set, 0x0010, 0x0020, study.patientId);
  AddFittedString(set, 0x0010, 0x0030, study.birthDate);
  AddFittedString(set, 0x0010, 0x0040, study.sex);
  AddFittedString(set, 0x0020, 0x000D, study.studyUid);
  AddFittedString(set, 0x0020, 0x000E, base + ".200");
  AddFittedString(set, 0x0020, 0x0010, study.studyId);
  AddFittedString(set, 0x0020, 0x0011, "200");
  AddFittedString(set, 0x0020, 0x0013, std::to_string(instance_number));
  set.SetTransferSyntax(kExplicitVRLittleEndian);
  set.SetExplicitVR(true);
  // Checked only after the header elements are written, so a false return still leaves `target`
  // holding them.
  if (pdf.empty()) {
    WriteLog("ERROR, PDF2DICOM, Stream size is zero");
    return false;
  }
  AddFittedString(set, 0x0028, 0x0301, "YES");
  set.AddTag(DcmTag(0x0040, 0xA043, "SQ", 0, nullptr));
  AddFittedString(set, 0x0042, 0x0010, film_size_id);
  std::vector<uint8_t> document = pdf;
  // DICOM values have even length, so a 1001-byte PDF is padded with one zero byte to 1002.
  if (document.size() & 1) document.push_back(0);
  DcmTag encapsulated(0x0042, 0x0011, "OB", 0, nullptr);
  encapsulated.SetValue(std::move(document));
  set.AddTag(std::move(encapsulated));
  AddFittedString(set, 0x0042, 0x0012, "application/pdf");
  return true;
}

}  // namespace lumaxo
