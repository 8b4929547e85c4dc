#include "scp/FilmBoxHandler.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "dicom/DicomStatus.h"
#include "dicom/PrintSopClasses.h"
#include "imaging/FilmBox.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

using namespace dicom_status;

std::string Dec(int value) { return std::to_string(value); }

// The abstract syntax, as proposed in the request, of the presentation context
// the last message came on; empty when unknown.
std::string AbstractSyntaxOfLastMessage(PDU_Service& pdu) {
  const uint8_t id = pdu.PData().PresentationContextID();
  for (const auto& context : pdu.AssocRQ().PresentationContexts()) {
    if (context.ID() == id) return context.AbstractSyntax();
  }
  return std::string();
}

// Whether the top-level Annotation Display Format ID (2010,0030) of `set` is a
// value some printer could serve: one code string (CS) of 1 to 16 upper-case
// letters, digits, spaces and "_", padded with spaces (or NULs, as some SCUs
// pad).
bool IsValidAnnotationFormatId(const DcmObj& set) {
  int depth = 0;
  for (int i = 0; i < set.Count(); ++i) {
    const DcmTag& tag = *set.GetTag(i);
    if (depth == 0 && Is(tag, 0x2010, 0x0030)) {
      if (tag.vr() != "CS" || tag.length() <= 0 || tag.data() == nullptr) return false;
      std::string value(reinterpret_cast<const char*>(tag.data()),
                        static_cast<size_t>(tag.length()));
      while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
      if (value.empty() || value.size() > 16) return false;
      return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_';
      });
    }
    if (tag.vr() == "SQ" && tag.length() == kUndefinedLength) ++depth;
    if (Is(tag, 0xFFFE, 0xE0DD)) --depth;
  }
  return false;
}

}  // namespace

uint16_t FilmBoxHandler::Create(std::string& instance_uid) {
  if (!association_.film_session.Created()) {
    WriteLog("ERROR, Create Film Box: no Film Session, " + Dec(kNoSuchObjectInstance));
    association_.dataset.Clear();
    return kNoSuchObjectInstance;
  }
  // Film boxes cost memory, and work and log lines on every later request of
  // the session: a peer gets no more than a real film session would need.
  const PrintConfiguration& config = ConfigurationOf(association_.settings.state);
  const int held = static_cast<int>(association_.film_session.film_boxes_.size());
  if (held >= config.MaxFilmBoxes ||
      association_.film_boxes_created >= config.MaxFilmBoxesPerAssociation) {
    WriteLog("ERROR, Create Film Box: " + Dec(kResourceLimitation) + ", " +
             (held >= config.MaxFilmBoxes
                  ? Dec(held) + " film boxes in the film session (MaxFilmBoxes)"
                  : Dec(association_.film_boxes_created) +
                        " film boxes in the association (MaxFilmBoxesPerAssociation)") +
             ", Socket: " + Dec(association_.socket_number));
    association_.dataset.Clear();
    return kResourceLimitation;
  }
  const std::string abstract_syntax = AbstractSyntaxOfLastMessage(association_.pdu);
  if (LogAt(1)) WriteLog("INFO, Abstract Syntax: " + abstract_syntax);
  auto film_box = std::make_unique<FilmBox>();
  film_box->TakeSession(association_.film_session);
  film_box->colour_ = abstract_syntax == kBasicColorPrintManagementMeta;
  const std::string annotation_format = association_.dataset.GetString(0x2010, 0x0030);
  int top = 0, bottom = 0;
  const bool annotations_served =
      association_.AnnotationsOn() && AnnotationFormat(annotation_format, &top, &bottom);
  // A modality set up for another printer's annotation formats still needs
  // its films: the film prints without the annotations, and the warning tells
  // the SCU its text is not on it. Only a value no printer could serve fails.
  bool annotations_dropped = false;
  if (association_.StandardResponses() && !annotation_format.empty() && !annotations_served) {
    if (!IsValidAnnotationFormatId(association_.dataset)) {
      WriteLog("ERROR, Create Film Box: Annotation Display Format ID " +
               AnnotationText(annotation_format) +
               " is not a valid value: " + Dec(kInvalidAttributeValue));
      association_.dataset.Clear();
      return kInvalidAttributeValue;
    }
    annotations_dropped = true;
    if (association_.unserved_annotation_formats.insert(annotation_format).second) {
      WriteLog(
          "WARNING, Create Film Box: Annotation Display Format ID " + annotation_format +
          " is not served, its films print without annotations: " + Dec(kAttributeValueOutOfRange));
    }
  }
  std::string lut_uid;
  if (association_.PresentationLutsOn()) {
    const uint16_t referenced = luts_.Referenced(&film_box->presentation_lut_, &lut_uid);
    if (referenced != kSuccess) {
      association_.dataset.Clear();
      return referenced;
    }
  }
  const uint16_t status = film_box->Create(
      association_.dataset, association_.film_session.sop_instance_uid_, instance_uid);
  if (instance_uid.empty()) instance_uid = film_box->sop_instance_uid_;
  if (status != kSuccess) {
    // The SCU is told the film box failed, so it is not kept: a film session
    // print must not lay out a page for it.
    WriteLog("ERROR, Create Film Box: " + Dec(status));
    return status;
  }
  // The stored print made here is this film box's pair. Its UID names a file,
  // so a UID that is not a UID refuses the film box.
  if (association_.recorder) {
    const uint16_t recorded = association_.recorder->CreateFilmBox(
        association_.dataset, instance_uid, lut_uid, film_box->presentation_lut_);
    if (recorded != kSuccess) {
      association_.dataset.Clear();
      return recorded;
    }
  }
  // Densities were never checked before these settings, and without them the
  // answer stays as it was.
  bool replaced = false;
  if (association_.PresentationLutsOn() || association_.StandardResponses()) {
    film_box->Densities(&replaced);
  }
  association_.film_session.AddFilmBox(std::move(film_box));
  ++association_.film_boxes_created;
  if (replaced) {
    WriteLog(
        "WARNING, Create Film Box: a Min or Max Density the output cannot give is replaced "
        "by the output's own: " +
        Dec(kDensityOutOfRange));
    return kDensityOutOfRange;
  }
  if (annotations_dropped) return kAttributeValueOutOfRange;
  if (LogAt(1)) WriteLog("INFO, Successful Create Film Box");
  return kSuccess;
}

uint16_t FilmBoxHandler::Set(const std::string& instance_uid) {
  // Changing a film box after its creation is not supported: the warning
  // tells the SCU that its attributes were not applied.
  if (association_.film_session.FindFilmBox(instance_uid) != nullptr) {
    WriteLog("WARNING, Film Box SET not supported");
    return kAttributeListWarning;
  }
  WriteLog("ERROR, Set Film Box: " + Dec(kNoSuchObjectInstance) +
           ", SOPInstanceUID=" + instance_uid);
  return kNoSuchObjectInstance;
}

uint16_t FilmBoxHandler::Print(const std::string& instance_uid) {
  uint16_t status = kNoSuchObjectInstance;
  if (FilmBox* film_box = association_.film_session.FindFilmBox(instance_uid)) {
    if (association_.recorder) {
      status = association_.recorder->PrintFilmBox(film_box->sop_instance_uid_);
    } else {
      try {
        status = film_box->Print(association_.film_session.Printer());
      } catch (const std::exception& e) {
        WriteLog(std::string("ERROR, MultiSCP, fb->Print, ") + e.what());
      }
      const auto& boxes = film_box->image_boxes_;
      const bool no_image = std::none_of(boxes.begin(), boxes.end(),
                                         [](const auto& box) { return !box->pixels_.empty(); });
      if (status == kSuccess && association_.StandardResponses() && no_image) {
        WriteLog("WARNING, Print Film Box: no Image Box was set, " + Dec(kFilmBoxWithoutImageBox));
        return kFilmBoxWithoutImageBox;
      }
    }
  }
  if (status != kSuccess) {
    WriteLog("ERROR: Print Film Box: " + Dec(status));
  } else if (LogAt(1)) {
    WriteLog("INFO, Successful Print Film Box");
  }
  return status;
}

uint16_t FilmBoxHandler::Delete(const std::string& instance_uid) {
  uint16_t status = kNoSuchObjectInstance;
  if (FilmBox* film_box = association_.film_session.FindFilmBox(instance_uid)) {
    status = film_box->Delete();
    association_.film_session.RemoveFilmBox(film_box);
  }
  if (status != kSuccess) {
    WriteLog("ERROR, Delete Film Box: " + Dec(status));
  } else if (LogAt(1)) {
    WriteLog("INFO, Successful Delete Film Box");
  }
  return status;
}

uint16_t FilmBoxHandler::SetAnnotationBox(const std::string& instance_uid) {
  for (auto& film_box : association_.film_session.film_boxes_) {
    AnnotationBox* box = film_box->FindAnnotationBox(instance_uid);
    if (box == nullptr) continue;
    const int lines = static_cast<int>(film_box->annotation_boxes_.size());
    if (association_.dataset.HasTag(0x2030, 0x0010)) {
      const int position = association_.dataset.GetUS(0x2030, 0x0010);
      if (position >= 1 && position <= lines) box->position = position;
    }
    box->text = AnnotationText(association_.dataset.GetString(0x2030, 0x0020));
    if (LogAt(1)) {
      WriteLog("INFO, Successful Set Annotation Box " + Dec(box->position) + ": " + box->text);
    }
    return kSuccess;
  }
  WriteLog("ERROR, Set Annotation Box: " + Dec(kNoSuchObjectInstance) +
           ", SOPInstanceUID=" + instance_uid);
  return kNoSuchObjectInstance;
}

}  // namespace lumaxo
