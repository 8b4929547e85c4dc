// Measured characteristic curves: the "CURVES" section of "lumaxo.ini". Each
// key is the AE title of a printing rule; its value lists, separated by commas,
// "grey:density" pairs: the optical density a densitometer read on a step of
// device grey `grey` (0 black .. 255 white) printed through that rule, for
// example the sixteen labelled grey steps of the test print. With a curve, a
// presentation LUT's target densities become device greys through what the
// printer was measured to give instead of the default curve of its output.
//
// Read once with the configuration; immutable afterwards, so it may be shared
// by any number of threads.
#ifndef LUMAXO_CONFIG_MEASUREDCURVES_H_
#define LUMAXO_CONFIG_MEASUREDCURVES_H_

#include <string>
#include <utility>
#include <vector>

namespace lumaxo {

class IniFile;

struct MeasuredCurve {
  std::string rule_ae;
  // (grey, density), greys rising, densities falling; empty when unusable.
  std::vector<std::pair<int, double>> points;
  // Why the value cannot be used ("" when it can): the default curve prints.
  std::string problem;

  // Parses one value: at least two pairs, greys 0..255 each once, densities
  // 0.0 to 5.0 that fall as the grey rises (a brighter step is never denser).
  static MeasuredCurve Parse(const std::string& rule_ae, const std::string& text);
};

class MeasuredCurves {
 public:
  // Reads the "CURVES" section of `ini`. Never fails; a value that cannot be
  // used is kept with its problem and For() does not return it.
  static MeasuredCurves Read(const IniFile& ini);

  // The usable curve of the rule with AE title `rule_ae`, or null.
  const MeasuredCurve* For(const std::string& rule_ae) const;
  const std::vector<MeasuredCurve>& Entries() const { return entries_; }

 private:
  std::vector<MeasuredCurve> entries_;
};

}  // namespace lumaxo

#endif  // LUMAXO_CONFIG_MEASUREDCURVES_H_
