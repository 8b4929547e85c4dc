// One film box of a film session (Basic Film Box): its display format, its image
// boxes, and a copy of the session's film settings and output record, so that
// it can be composed and printed on its own.
//
// Owned by its FilmSession; used by one association thread only. Fields are
// public records; the film page code reads them and FilmBox::Print sets the
// composition fields (resolution, raster size, colours, colour flag).
#ifndef LUMAXO_IMAGING_FILMBOX_H_
#define LUMAXO_IMAGING_FILMBOX_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/FilmOutput.h"
#include "imaging/FilmSettings.h"
#include "imaging/ImageBox.h"
#include "imaging/PresentationLUT.h"
#include "platform/MemoryBudget.h"

namespace lumaxo {

class DcmObj;
class FilmSession;

// The most image positions a film box may have.
inline constexpr int kMaxImagePositions = 40;

// Columns and rows of an Image Display Format such as "STANDARD\2,3": the text
// after the first "\" up to the first "," is the columns, the text after the first
// "," the rows; a part that is empty or not a decimal integer is 1. Values are
// returned as parsed (they may be 0, negative or huge); FilmBox::Register checks
// them. Thread-safe.
std::pair<int, int> ParseDisplayFormat(const std::string& format);

// The Annotation Display Format IDs served and their lines: positions 1 to
// `top` are lines of the band at the top of the film, the `bottom` positions
// after them lines of the band at the bottom. False for any other ID.
//   BOTTOM      0 top, 1 bottom
//   TOP         1 top, 0 bottom
//   TOP_BOTTOM  1 top, 1 bottom
//   FULL        3 top, 3 bottom
bool AnnotationFormat(const std::string& id, int* top, int* bottom);

// Text String (2030,0020) as printed: trailing spaces dropped, at most 64
// characters, control characters shown as ".".
std::string AnnotationText(const std::string& text);

// One Basic Annotation Box of a film box.
struct AnnotationBox {
  std::string sop_instance_uid;
  int position = 0;  // Annotation Position (2030,0010), 1-based
  std::string text;  // as AnnotationText made it; empty until set
};

// The process-wide film box UID counter: returns the current value (1..10000) and
// steps it, wrapping from 10000 to 1, as one atomic operation. Thread-safe.
int NextFilmBoxCounter();

// What a film box and each of its image boxes hold before any pixels arrive
// (settings, output record, UIDs, the image box records), counted against the
// memory budget while the film box exists.
inline constexpr size_t kFilmBoxBytes = 16 << 10;
inline constexpr size_t kImageBoxBytes = 1 << 10;

class FilmBox {
 public:
  FilmBox();
  ~FilmBox();
  FilmBox(const FilmBox&) = delete;
  FilmBox& operator=(const FilmBox&) = delete;

  // Copies the session's film settings and output record. The colour flag is
  // not touched.
  void TakeSession(const FilmSession& session);

  // Fills the film box from an N-CREATE data set and makes its image boxes. The
  // UID is `requested_uid`, or a generated "999.2.date.ms.counter" when empty
  // (after the UID root and "." with StandardPrintResponses).
  // Changes `dataset` in place into the response: odd groups removed and, unless
  // the SCU sent its own, a Referenced Image Box Sequence (2010,0510) whose items
  // directly follow the sequence element. With the AnnotationBoxes setting and
  // a served Annotation Display Format ID (2010,0030), its annotation boxes
  // (UIDs: the film box UID followed by 901, 902, ...) and a Referenced Basic
  // Annotation Box Sequence (2010,0520) naming them. Returns 0, or 0x0106 (logged) for a
  // display format with 0 or more than 40 positions or an SCU sequence with fewer
  // UIDs than positions (no image boxes are made then), 0x0213 (logged) when the
  // memory budget has no room for kFilmBoxBytes + kImageBoxBytes per position.
  uint16_t Create(DcmObj& dataset, const std::string& film_session_uid,
                  const std::string& requested_uid);

  // Reads display format, orientation, film size, magnification, densities,
  // illumination and reflected ambient light.
  // Returns 0, or 0x0106 with "ERROR, FilmBox::Register, rows*cols=N".
  uint16_t Register(const DcmObj& dataset);

  // Deletes the image boxes with their pixels and cell bitmaps, and the
  // annotation boxes. Returns 0.
  uint16_t Delete();

  // Composes the film for the output `printer` names (output_.outputs, see
  // imaging/Output.h: a CUPS queue, "JPEG", "PDF", "PACS", "DICOMPRINT") and
  // hands it to that output with what the modality asked (FilmRequest); then
  // does the same for each further output the configuration lists for the
  // rule (OutputsOfRule). Returns 0 when every output took the film, else the
  // status of the first that failed (0x0213), after trying them all; every
  // film fails when output_.outputs is null. Logs one outcome line per output
  // (imaging/FilmOutcome.h), naming the output when there are several, and an
  // ERROR line naming the outputs that failed; hands each output's record to
  // output_.record_film; nothing for an output that records films as they
  // arrive ("DICOM"), whose films are recorded elsewhere (0). Defined in
  // FilmBoxPrint.cpp.
  uint16_t Print(const std::string& printer);

  // The image box with this SOP Instance UID, or nullptr.
  ImageBox* FindImageBox(const std::string& sop_instance_uid);
  // The annotation box with this SOP Instance UID, or nullptr.
  AnnotationBox* FindAnnotationBox(const std::string& sop_instance_uid);

  // The film's viewing conditions on its output (FilmDensities): `*replaced`
  // is set when a Min or Max Density the output cannot give was replaced.
  DensityModel Densities(bool* replaced) const;
  // The curve from density to device grey of the film's output: the one its
  // rule was measured to give ("CURVES" in lumaxo.ini), else the output's own.
  DensityModel OutputCurve() const;

  std::string sop_instance_uid_;
  std::string image_display_format_;  // (2010,0010) as received, e.g. STANDARD\2,3
  int columns_ = 0;                   // parsed from the display format; columns x rows is 1..40
  int rows_ = 0;
  std::string film_orientation_;                // (2010,0040): "PORTRAIT" or "LANDSCAPE"
  std::string film_size_id_;                    // (2010,0050); "14INX17IN" when absent
  std::string magnification_type_;              // (2010,0060) as received
  std::string border_density_;                  // (2010,0100) as received
  std::string empty_image_density_;             // (2010,0110) as received
  std::optional<int> min_density_;              // (2010,0120) hundredths of OD
  std::optional<int> max_density_;              // (2010,0130) hundredths of OD
  std::optional<int> illumination_;             // (2010,015E) cd/m2
  std::optional<int> reflected_ambient_light_;  // (2010,0160) cd/m2
  // The presentation LUT of the Referenced Presentation LUT Sequence; null when
  // none (shared with the association, which may delete its own reference).
  std::shared_ptr<const PresentationLUT> presentation_lut_;
  std::vector<std::unique_ptr<ImageBox>> image_boxes_;  // row by row from the top left
  std::vector<AnnotationBox> annotation_boxes_;         // by position
  int annotation_top_lines_ = 0;  // positions 1..this print at the top, the rest at the bottom
  // Set when created on the Basic Color Print Management Meta context;
  // FilmBox::Print replaces it with the colour mode it chose.
  bool colour_ = false;

  FilmSettings settings_;  // copied from the film session
  FilmOutput output_;      // where the page goes (service folder, outputs)

  // Set by FilmBox::Print.
  int cups_job_id_ = 0;  // the CUPS job of the last film printed on a queue; 0 for none
  int raster_width_ = 0;
  int raster_height_ = 0;
  uint32_t border_colour_ = 0xFFFFFF;       // 24-bit RGB
  uint32_t empty_image_colour_ = 0xFFFFFF;  // 24-bit RGB

  // The memory budget's share of this film box and its image boxes (Create),
  // and of the cell bitmaps its last print left (Print).
  BudgetReservation share_;
  BudgetReservation cells_share_;
};

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_FILMBOX_H_
