/*
 * Builds a film box from an N-CREATE request and turns the request into its response. Create sets
 * or generates the UID, lets Register read and check the film attributes, strips private elements
 * and reserves memory budget. It then adds annotation boxes and either takes the image box UIDs
 * from the SCU's Referenced Image Box Sequence or makes them and writes that sequence. The data
 * set is a flat list in which an undefined-length sequence is followed by its items and
 * delimiters, so the helpers track depth by counting such sequences against sequence delimiters.
 * Create reads settings_, which TakeSession fills.
 */
#include "imaging/FilmBox.h"

#include <atomic>
#include <charconv>

#include "dicom/DcmObj.h"
#include "dicom/DcmTag.h"
#include "dicom/DicomStatus.h"
#include "dicom/PrintSopClasses.h"
#include "dicom/Uid.h"
#include "imaging/FilmSession.h"
#include "imaging/UidCounter.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

using dicom_status::kInvalidAttributeValue;
using dicom_status::kPrintFailure;

// Shared by every film box of the process; it starts at 1 and is stepped only through
// NextFilmBoxCounter.
std::atomic<int> g_film_box_counter{1};

// A decimal integer with an optional sign and nothing else; 1 otherwise.
int DisplayFormatNumber(const std::string& text) {
  int value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars accepts a leading "-" but not "+", so the "+" is skipped here. "-2" gives -2, while
  // "2x", an out-of-range number and an empty text give 1.
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (text.empty() || error != std::errc() || end != last) return 1;
  return value;
}

void AddItem(std::vector<std::unique_ptr<DcmTag>>* out, const std::string& sop_class,
             const std::string& uid) {
  // An item of undefined length holding the Referenced SOP Class and Instance UIDs, closed by an
  // item delimiter. The caller adds the sequence delimiter after the last item.
  out->push_back(std::make_unique<DcmTag>(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
  out->push_back(std::make_unique<DcmTag>(0x0008, 0x1150, kNoVR, sop_class));
  out->push_back(std::make_unique<DcmTag>(0x0008, 0x1155, kNoVR, uid));
  out->push_back(std::make_unique<DcmTag>(0xFFFE, 0xE00D, "", 0, nullptr));
}

// Deletes every odd-group (private) element. A private sequence of undefined
// length goes together with its items and delimiters, which are even-group
// elements but belong to it: leaving them would break the response's structure.
// Marked first and deleted in one pass: a request may hold many thousands.
void RemovePrivateElements(DcmObj& dataset) {
  std::vector<bool> marked(static_cast<size_t>(dataset.Count()), false);
  int i = 0;
  while (i < dataset.Count()) {
    const DcmTag& tag = *dataset.GetTag(i);
    if ((tag.group() & 1) == 0) {
      ++i;
      continue;
    }
    int end = i + 1;  // one past the last element to delete
    // Depth counts nested undefined-length sequences against sequence delimiters, so a private
    // sequence holding one nested sequence ends after the second (FFFE,E0DD). With no closing
    // delimiter, every later element is marked.
    if (tag.vr() == "SQ" && tag.length() == kUndefinedLength) {
      int depth = 1;
      while (end < dataset.Count() && depth > 0) {
        const DcmTag& inner = *dataset.GetTag(end);
        if (inner.vr() == "SQ" && inner.length() == kUndefinedLength) ++depth;
        if (Is(inner, 0xFFFE, 0xE0DD)) --depth;
        ++end;
      }
    }
    for (int k = i; k < end; ++k) marked[static_cast<size_t>(k)] = true;
    i = end;
  }
  dataset.delTags(marked);
}

// The Referenced SOP Instance UIDs of the items of the sequence that starts at
// list position `start` (or, for a defined-length sequence or item, inside its
// value): after each item start, the first (0008,1155).
class ReferencedUidCollector {
 public:
  std::vector<std::string> uids;

  // The sequence element at `start` sets the depth to 1. With a defined length, its value is
  // decoded and walked instead. The walk stops at the delimiter that brings the depth back to 0.
  void WalkList(const DcmObj& set, int start, int nesting) {
    int depth = 0;
    for (int i = start; i < set.Count(); ++i) {
      const DcmTag& tag = *set.GetTag(i);
      if (i == start && Is(tag, 0x2010, 0x0510)) {
        if (tag.length() == kUndefinedLength) {
          depth = 1;
          continue;
        }
        Unpack(set, tag, nesting);
        return;
      }
      if (Is(tag, 0xFFFE, 0xE000)) {
        awaiting_ = true;
        if (tag.length() > 0) Unpack(set, tag, nesting);
      } else if (Is(tag, 0x0008, 0x1155) && awaiting_) {
        uids.push_back(tag.GetString());
        awaiting_ = false;
      } else if (tag.vr() == "SQ" && tag.length() == kUndefinedLength) {
        ++depth;
      } else if (Is(tag, 0xFFFE, 0xE0DD)) {
        if (--depth <= 0) return;
      }
    }
  }

 private:
  void Unpack(const DcmObj& set, const DcmTag& tag, int nesting) {
    // Items nested kMaxSequenceNesting deep or more are not decoded, which bounds the recursion,
    // and their UIDs are not collected. When decoding fails, the walk still goes over whatever
    // `inner` holds.
    if (nesting >= kMaxSequenceNesting) return;
    DcmObj inner;
    // Defined-length contents end where their value ends; no delimiter follows.
    if (!DecodeNested(set, tag, &inner))
      WriteLog("ERROR, FilmBox::Create, cannot decode a sequence item");
    WalkContents(inner, nesting + 1);
  }

  void WalkContents(const DcmObj& set, int nesting) {
    for (int i = 0; i < set.Count(); ++i) {
      const DcmTag& tag = *set.GetTag(i);
      if (Is(tag, 0xFFFE, 0xE000)) {
        awaiting_ = true;
        if (tag.length() > 0) Unpack(set, tag, nesting);
      } else if (Is(tag, 0x0008, 0x1155) && awaiting_) {
        uids.push_back(tag.GetString());
        awaiting_ = false;
      }
    }
  }

  // Set at each item start and cleared by the first UID after it, so later (0008,1155) elements of
  // the same item are not counted.
  bool awaiting_ = false;
};

// Inserts `items` (the elements of a sequence of undefined length, delimiter
// included) as sequence (group,element) where it sorts among the top-level
// elements of `dataset`.
void InsertSequence(DcmObj& dataset, uint16_t group, uint16_t element,
                    std::vector<std::unique_ptr<DcmTag>> items) {
  // Group and element form one number, so a single comparison orders them: (2010,0520) is
  // 0x20100520. Only an element at depth 0 outside group FFFE can be the insertion point; when
  // none sorts after the key, the sequence goes at the end.
  const uint32_t key = (uint32_t{group} << 16) | element;
  int position = dataset.Count();
  int depth = 0;
  for (int i = 0; i < dataset.Count(); ++i) {
    const DcmTag& tag = *dataset.GetTag(i);
    const uint32_t here = (uint32_t{tag.group()} << 16) | tag.element();
    if (depth == 0 && tag.group() != 0xFFFE && here > key) {
      position = i;
      break;
    }
    if (tag.vr() == "SQ" && tag.length() == kUndefinedLength) ++depth;
    if (Is(tag, 0xFFFE, 0xE0DD)) --depth;
  }
  // The elements from the insertion point on are copied, deleted from the end backwards, and added
  // again after the new sequence element, its items and its delimiter.
  std::vector<DcmTag> tail;
  for (int i = position; i < dataset.Count(); ++i) tail.push_back(*dataset.GetTag(i));
  while (dataset.Count() > position) dataset.delTag(dataset.Count() - 1);
  dataset.AddTag(DcmTag(group, element, "SQ", kUndefinedLength, nullptr));
  for (auto& item : items) dataset.AddTag(std::move(item));
  for (auto& tag : tail) dataset.AddTag(std::move(tag));
}

}  // namespace

// An unknown ID leaves *top and *bottom untouched.
bool AnnotationFormat(const std::string& id, int* top, int* bottom) {
  struct Format {
    const char* id;
    int top, bottom;
  };
  static constexpr Format kFormats[] = {
      {"BOTTOM", 0, 1}, {"TOP", 1, 0}, {"TOP_BOTTOM", 1, 1}, {"FULL", 3, 3}};
  for (const Format& format : kFormats) {
    if (id == format.id) {
      *top = format.top;
      *bottom = format.bottom;
      return true;
    }
  }
  return false;
}

std::string AnnotationText(const std::string& text) {
  // Padding spaces and NULs are dropped before the 64-character cut, and bytes of 0x80 and above
  // are kept: "AB", byte 0x01 and a space give "AB.".
  std::string shown = text;
  while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\0')) shown.pop_back();
  if (shown.size() > 64) shown.resize(64);
  for (char& c : shown) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '.';
  }
  return shown;
}

std::pair<int, int> ParseDisplayFormat(const std::string& format) {
  const size_t backslash = format.find('\\');
  const size_t comma = format.find(',');
  const size_t begin = backslash == std::string::npos ? 0 : backslash + 1;
  std::string columns;
  std::string rows;
  // For "STANDARD\2,3", begin is 9 and the comma is at 10, so the columns are "2" and the rows
  // "3". Without a comma both parts stay empty and the result is (1,1), as for "STANDARD\4". A
  // comma before the backslash leaves the columns at 1.
  if (comma != std::string::npos && comma >= begin) columns = format.substr(begin, comma - begin);
  if (comma != std::string::npos) rows = format.substr(comma + 1);
  return {DisplayFormatNumber(columns), DisplayFormatNumber(rows)};
}

int NextFilmBoxCounter() { return StepUidCounter(g_film_box_counter); }

FilmBox::FilmBox() = default;
FilmBox::~FilmBox() = default;

void FilmBox::TakeSession(const FilmSession& session) {
  settings_ = session.settings_;
  output_ = session.output_;
}

uint16_t FilmBox::Register(const DcmObj& dataset) {
  image_display_format_ = dataset.GetString(0x2010, 0x0010);
  const auto [columns, rows] = ParseDisplayFormat(image_display_format_);
  columns_ = columns;
  rows_ = rows;
  // Computed in 64 bits so that 100000 by 100000 cannot overflow into the allowed range.
  const int64_t positions = int64_t{columns} * rows;
  // Negative parts would pass a test of the product alone and leave a matrix
  // nobody can lay out, so each part must be positive too.
  if (positions > kMaxImagePositions || positions <= 0 || columns <= 0 || rows <= 0) {
    WriteLog("ERROR, FilmBox::Register, rows*cols=" + std::to_string(positions));
    // Only the matrix is reset; the fields read after this point keep the values of an earlier
    // call.
    columns_ = rows_ = 0;
    return kInvalidAttributeValue;
  }
  film_orientation_ = dataset.GetString(0x2010, 0x0040);
  if (film_orientation_ != "PORTRAIT" && film_orientation_ != "LANDSCAPE") {
    film_orientation_ = "PORTRAIT";
  }
  film_size_id_ = dataset.GetString(0x2010, 0x0050);
  if (film_size_id_.empty()) film_size_id_ = "14INX17IN";
  magnification_type_ = dataset.GetString(0x2010, 0x0060);
  border_density_ = dataset.GetString(0x2010, 0x0100);
  empty_image_density_ = dataset.GetString(0x2010, 0x0110);
  // An absent element gives nullopt, which is kept apart from a value of 0.
  auto optional_us = [&dataset](uint16_t element) -> std::optional<int> {
    if (!dataset.HasTag(0x2010, element)) return std::nullopt;
    return dataset.GetUS(0x2010, element);
  };
  min_density_ = optional_us(0x0120);
  max_density_ = optional_us(0x0130);
  illumination_ = optional_us(0x015E);
  reflected_ambient_light_ = optional_us(0x0160);
  return 0;
}

uint16_t FilmBox::Create(DcmObj& dataset, const std::string& film_session_uid,
                         const std::string& requested_uid) {
  (void)film_session_uid;
  // film_session_uid is not used. The image boxes are cleared first, so any failing return leaves
  // none.
  image_boxes_.clear();
  if (!requested_uid.empty()) {
    sop_instance_uid_ = requested_uid;
  } else {
    sop_instance_uid_ = "999.2." + LocalDateText() + "." + std::to_string(ElapsedMilliseconds()) +
                        "." + std::to_string(NextFilmBoxCounter());
    // The image boxes' UIDs extend this one, so they get the root too.
    if (settings_.configuration.StandardPrintResponses) {
      sop_instance_uid_ = std::string(kUidRoot) + "." + sop_instance_uid_;
    }
  }
  const uint16_t status = Register(dataset);
  if (status != 0) {
    WriteLog("ERROR, FilmBox::Create::Register()");
    return status;
  }
  const std::string image_box_class =
      colour_ ? kBasicColorImageBoxSopClass : kBasicGrayscaleImageBoxSopClass;
  // Done only after Register has accepted the format, so a rejected request comes back with its
  // private elements.
  RemovePrivateElements(dataset);
  const int positions = columns_ * rows_;
  // What a film box and its image boxes take before any pixels arrive.
  const size_t bytes = kFilmBoxBytes + static_cast<size_t>(positions) * kImageBoxBytes;
  // Six positions reserve 16384 + 6 * 1024 = 22528 bytes. On refusal, the fields Register set
  // remain.
  if (!share_.Resize(bytes)) {
    WriteLog("ERROR, FilmBox::Create, the memory budget of " +
             std::to_string(MemoryBudget::Limit() >> 20) + " MB for all associations (" +
             std::to_string(MemoryBudget::Held() >> 20) + " MB held) has no room for a film box");
    return kPrintFailure;
  }
  annotation_boxes_.clear();
  annotation_top_lines_ = 0;
  int top = 0, bottom = 0;
  if (settings_.configuration.AnnotationBoxes &&
      AnnotationFormat(dataset.GetString(0x2010, 0x0030), &top, &bottom)) {
    annotation_top_lines_ = top;
    std::vector<std::unique_ptr<DcmTag>> items;
    for (int i = 0; i < top + bottom; ++i) {
      AnnotationBox box;
      // The suffix is appended without a dot, so a film box UID ending ".5" gives ".5901", ".5902"
      // and so on. FULL makes six boxes at positions 1 to 6, three of them at the top.
      box.sop_instance_uid = sop_instance_uid_ + std::to_string(901 + i);
      box.position = i + 1;
      AddItem(&items, kBasicAnnotationBoxSopClass, box.sop_instance_uid);
      annotation_boxes_.push_back(std::move(box));
    }
    items.push_back(std::make_unique<DcmTag>(0xFFFE, 0xE0DD, "", 0, nullptr));
    InsertSequence(dataset, 0x2010, 0x0520, std::move(items));
  }

  if (dataset.HasTag(0x2010, 0x0510)) {
    // The SCU's own sequence: its UIDs name the image boxes in order, and any beyond the number of
    // positions are ignored. The data set already holds the sequence, so nothing is added.
    int start = 0;
    while (!Is(*dataset.GetTag(start), 0x2010, 0x0510)) ++start;
    ReferencedUidCollector collector;
    collector.WalkList(dataset, start, dataset.GetTag(start)->nesting());
    if (static_cast<int>(collector.uids.size()) < positions) {
      WriteLog("ERROR, FilmBox::Create, Referenced Image Box Sequence holds " +
               std::to_string(collector.uids.size()) + " UIDs for " + std::to_string(positions) +
               " image positions");
      return kInvalidAttributeValue;
    }
    for (int i = 0; i < positions; ++i) {
      image_boxes_.push_back(std::make_unique<ImageBox>(collector.uids[i]));
    }
    return 0;
  }

  std::vector<std::unique_ptr<DcmTag>> items;
  if (settings_.configuration.Calibration) {
    // Calibration makes a single image box with ".1" appended, while the matrix is set to 3 by 3
    // and the budget was reserved for the requested positions.
    columns_ = rows_ = 3;
    image_boxes_.push_back(std::make_unique<ImageBox>(sop_instance_uid_ + ".1"));
  } else {
    // Suffixes 101, 102 and so on are appended without a dot, one per position, row by row.
    for (int i = 0; i < positions; ++i) {
      image_boxes_.push_back(
          std::make_unique<ImageBox>(sop_instance_uid_ + std::to_string(101 + i)));
    }
  }
  for (const auto& image_box : image_boxes_) {
    AddItem(&items, image_box_class, image_box->sop_instance_uid_);
  }
  items.push_back(std::make_unique<DcmTag>(0xFFFE, 0xE0DD, "", 0, nullptr));

  // The items must directly follow the sequence element: any element sorting after
  // (2010,0510) that the request holds is moved behind the sequence delimitation.
  dataset.InsertData(0x2010, 0x0510, kUndefinedLength, nullptr);
  int position = 0;
  while (!Is(*dataset.GetTag(position), 0x2010, 0x0510)) ++position;
  std::vector<DcmTag> tail;
  for (int i = position + 1; i < dataset.Count(); ++i) tail.push_back(*dataset.GetTag(i));
  while (dataset.Count() > position + 1) dataset.delTag(dataset.Count() - 1);
  // `items` ends with the sequence delimiter, so the moved tail lands after it.
  for (auto& item : items) dataset.AddTag(std::move(item));
  for (auto& tag : tail) dataset.AddTag(std::move(tag));
  return 0;
}

uint16_t FilmBox::Delete() {
  // Both budget shares are given back; the film settings, UID and matrix stay.
  image_boxes_.clear();
  share_.Release();
  cells_share_.Release();
  annotation_boxes_.clear();
  return 0;
}

DensityModel FilmBox::Densities(bool* replaced) const {
  return FilmDensities(OutputCurve(), illumination_, reflected_ambient_light_, min_density_,
                       max_density_, replaced);
}

DensityModel FilmBox::OutputCurve() const {
  // A curve measured for the rule's AE title takes precedence; with none, nullptr makes
  // OutputCurve use the printer's own.
  const MeasuredCurve* measured = settings_.configuration.Curves.For(settings_.rule.AETitle);
  return lumaxo::OutputCurve(settings_.rule.Printer, measured ? &measured->points : nullptr);
}

AnnotationBox* FilmBox::FindAnnotationBox(const std::string& sop_instance_uid) {
  // Linear search; the first box with the UID is returned.
  for (AnnotationBox& box : annotation_boxes_) {
    if (box.sop_instance_uid == sop_instance_uid) return &box;
  }
  return nullptr;
}

ImageBox* FilmBox::FindImageBox(const std::string& sop_instance_uid) {
  for (auto& image_box : image_boxes_) {
    if (image_box->sop_instance_uid_ == sop_instance_uid) return image_box.get();
  }
  return nullptr;
}

}  // namespace lumaxo
