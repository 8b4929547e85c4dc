/*
 * Parses the CURVES section into one MeasuredCurve per key, checking each value into grey-sorted
 * points or a problem text, and finds the curve that applies to a rule title. Parse stops at the
 * first fault, so a curve with a problem keeps no points. For only returns curves without a
 * problem.
 */
#include "config/MeasuredCurves.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/IniFile.h"

namespace lumaxo {
namespace {
const char kSection[] = "CURVES";

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A whole number or decimal, nothing after it; false for anything else.
bool ParseNumber(const std::string& text, double* value) {
  const std::string trimmed = Trimmed(text);
  if (trimmed.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(trimmed.c_str(), &end);
  // errno catches out-of-range values and the end pointer rejects trailing text: "1.5x" fails,
  // while " 1.5 " passes after trimming.
  return errno == 0 && end != nullptr && *end == '\0';
}
}  // namespace

MeasuredCurve MeasuredCurve::Parse(const std::string& rule_ae, const std::string& text) {
  MeasuredCurve curve;
  curve.rule_ae = rule_ae;
  std::vector<std::pair<int, double>> points;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string token = Trimmed(text.substr(start, comma - start));
    start = comma + 1;
    if (token.empty()) continue;
    const size_t colon = token.find(':');
    double grey = 0.0, density = 0.0;
    if (colon == std::string::npos || !ParseNumber(token.substr(0, colon), &grey) ||
        !ParseNumber(token.substr(colon + 1), &density)) {
      curve.problem = "\"" + token + "\" is not grey:density";
      return curve;
    }
    // Greys must be whole numbers: "12.5:1.0" fails here because 12.5 differs from its int cast.
    if (grey < 0.0 || grey > 255.0 || grey != static_cast<int>(grey)) {
      curve.problem = "grey " + Trimmed(token.substr(0, colon)) + " is not 0 to 255";
      return curve;
    }
    if (!(density >= 0.0 && density <= 5.0)) {
      curve.problem = "density " + Trimmed(token.substr(colon + 1)) + " is not 0.0 to 5.0";
      return curve;
    }
    points.emplace_back(static_cast<int>(grey), density);
  }
  if (points.size() < 2) {
    curve.problem = "fewer than two grey:density pairs";
    return curve;
  }
  // Sorting by grey lets the checks below compare neighbours only: "0:3.2, 255:0.1, 128:1.0"
  // becomes (0,3.2), (128,1.0), (255,0.1), which passes, while "0:1.0, 255:1.0" fails because grey
  // 255 is not lighter than grey 0.
  std::sort(points.begin(), points.end());
  for (size_t i = 1; i < points.size(); ++i) {
    if (points[i].first == points[i - 1].first) {
      curve.problem = "grey " + std::to_string(points[i].first) + " is given twice";
      return curve;
    }
    // Inverting the curve needs one grey per density.
    if (points[i].second >= points[i - 1].second) {
      curve.problem = "grey " + std::to_string(points[i].first) + " is not lighter than grey " +
                      std::to_string(points[i - 1].first);
      return curve;
    }
  }
  curve.points = std::move(points);
  return curve;
}

MeasuredCurves MeasuredCurves::Read(const IniFile& ini) {
  MeasuredCurves curves;
  for (const std::string& key : ini.Keys(kSection)) {
    curves.entries_.push_back(
        MeasuredCurve::Parse(Trimmed(key), ini.ReadString(kSection, key, "")));
  }
  return curves;
}

const MeasuredCurve* MeasuredCurves::For(const std::string& rule_ae) const {
  const std::string title = Trimmed(rule_ae);
  // The last key wins, as the last rule line of a title does.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    // The last key for the title decides even when it is unusable: an earlier valid curve for the
    // same title is not used as a fallback.
    if (it->rule_ae == title) return it->problem.empty() ? &*it : nullptr;
  }
  return nullptr;
}

}  // namespace lumaxo
