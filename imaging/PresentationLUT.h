// Presentation LUTs (Presentation LUT SOP Class instances) and the road from a
// grey pixel to the density a film should show and the device grey that gives
// it.
//
// A grey pixel after the modality and VOI steps (0 black .. 255 white) is the
// LUT's input. IDENTITY takes it as a P-Value; an explicit table maps it to
// one; LIN OD maps it straight to a density between the film's Min and Max
// Density. A P-Value becomes a luminance equally spaced in the grayscale
// display function's just-noticeable differences between the film's darkest
// and brightest luminance, and the luminance a density through
//   transmissive film:  L = La + L0 * 10^-D
//   reflective paper:   L = L0 * 10^-D
// The density becomes a device grey through the output's characteristic curve
// (OutputDensities): by default each output is taken to be calibrated to the
// display function between its own Dmin and Dmax, so that IDENTITY under the
// output's own viewing conditions leaves every grey as it is.
//
// All functions are pure; a PresentationLUT is a value owned by the association
// that created it and read by the film boxes that refer to it.
#ifndef LUMAXO_IMAGING_PRESENTATIONLUT_H_
#define LUMAXO_IMAGING_PRESENTATIONLUT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dicom/PrintSopClasses.h"

namespace lumaxo {

class DcmObj;

// A grey byte to grey byte map, applied to an image box's 8-bit pixels.
using GreyMap = std::array<uint8_t, 256>;

// How densities are seen: illumination L0 and reflected ambient light La in
// cd/m2 (La unused when reflective) and the density range in OD.
struct DensityModel {
  bool reflective = false;
  double illumination = 2000.0;
  double ambient = 10.0;
  double min_density = 0.20;
  double max_density = 3.00;
  // A printer's measured (grey, density) points, greys rising and densities
  // falling; empty: the output is taken to follow the display function
  // between min_density and max_density.
  std::vector<std::pair<int, double>> measured;
};

// The characteristic curve of a printer's output: "JPEG", "PDF", "PACS" and
// "DICOM" are films (transmissive, L0 2000, La 10, 0.20 to 3.00 OD); any other
// printer prints on paper (reflective, L0 150, 0.05 to 2.00 OD).
DensityModel OutputDensities(const std::string& printer);

// OutputDensities of `printer` with the curve a rule's printer was measured to
// give, when `measured` has points: its density range becomes the output's.
DensityModel OutputCurve(const std::string& printer,
                         const std::vector<std::pair<int, double>>* measured);

// The film's viewing conditions: the output's, with the film box's
// Illumination (2010,015E) and Reflected Ambient Light (2010,0160) when given
// and its Min (2010,0120) and Max Density (2010,0130), in hundredths of OD,
// when the output can give them. A density it cannot give (outside the
// output's range, or a minimum not below the maximum) is replaced by the
// output's own and `*replaced` set.
DensityModel FilmDensities(const DensityModel& output, std::optional<int> illumination,
                           std::optional<int> ambient, std::optional<int> min_hundredths,
                           std::optional<int> max_hundredths, bool* replaced);

// The grayscale display function: luminance (cd/m2) of JND index `j`
// (1..1023), and its inverse.
double GsdfLuminance(double j);
double GsdfJnd(double luminance);

// The density a P-Value `p` (0..1 of the P-Value range) gives under `model`,
// and the P-Value that gives density `d` (clamped to 0..1).
double PValueDensity(double p, const DensityModel& model);
double DensityPValue(double d, const DensityModel& model);

// The output's device grey (0..255, 255 white) for density `d` through
// `curve` (the density is clamped to the curve's range), and the density a
// device grey gives: PValueDensity(grey / 255, curve), or with measured points
// straight lines between them.
int DensityGrey(double d, const DensityModel& curve);
double GreyDensity(int grey, const DensityModel& curve);

class PresentationLUT {
 public:
  enum class Shape { kIdentity, kLinOd, kTable };

  // Reads a Presentation LUT N-CREATE data set: Presentation LUT Shape
  // (2050,0020) IDENTITY or LIN OD, or a Presentation LUT Sequence (2050,0010)
  // whose item has a LUT Descriptor (0028,3002) of 256 or 4096 entries, first
  // mapped 0, 10 to 16 bits, and that many LUT Data (0028,3006) values.
  // Returns 0, or 0x0106 (logged, the LUT unchanged) for anything else.
  uint16_t Read(const DcmObj& dataset);

  Shape shape() const { return shape_; }

  // The density the film should show for grey input `input` (0..255) under the
  // film's viewing conditions `film`.
  double TargetDensity(int input, const DensityModel& film) const;

  // TargetDensity for every input, through the output's curve: the map that
  // an image box's pixels go through.
  GreyMap MapFor(const DensityModel& film, const DensityModel& output) const;

  // Appends to `item` what this LUT is, as its N-CREATE gave it: Presentation
  // LUT Shape (2050,0020), or a Presentation LUT Sequence (2050,0010) whose
  // item holds the LUT Descriptor and LUT Data. Nested sets take `item`'s VR
  // style.
  void Describe(DcmObj* item) const;

 private:
  Shape shape_ = Shape::kIdentity;
  std::vector<uint16_t> data_;  // LUT Data (kTable)
  int bits_ = 16;               // LUT Descriptor third value (kTable)
};

// The Referenced SOP Instance UID (0008,1155) of the first item of the
// top-level sequence (`group`,`element`) of `dataset` (of defined or undefined
// length); empty when there is none.
std::string FirstReferencedUid(const DcmObj& dataset, uint16_t group, uint16_t element);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_PRESENTATIONLUT_H_
