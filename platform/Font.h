// A scalable font found through fontconfig and rendered with FreeType.
//
// The same FreeType face measures and draws, so TextWidth is the width that
// Draw covers. Each Font owns its own FreeType library instance: a Font may be
// used by one thread at a time; different Fonts may be used concurrently.
#ifndef LUMAXO_PLATFORM_FONT_H_
#define LUMAXO_PLATFORM_FONT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumaxo {

class Font {
 public:
  // Matches `family` with fontconfig ("Arial" gives Liberation Sans when it is
  // installed) and sets a size of `points` at `pixels_per_inch` (a character
  // height of points * ppi / 72 pixels rounded to the nearest, as a memory
  // canvas does at 96 ppi).
  // Returns null when no font file can be found or opened, or the size is not
  // above 0.
  static std::unique_ptr<Font> Create(const std::string& family, int points,
                                      int pixels_per_inch = 96);
  ~Font();

  // Width in pixels of `text` (sum of the glyphs' advances), never negative.
  int TextWidth(const std::string& text) const;
  // Height of a line: ascent + descent in pixels.
  int LineHeight() const;
  int Ascent() const;
  // The file that fontconfig chose.
  const std::string& FilePath() const { return path_; }

  // Renders `text` with its top left at (x, y): for every covered pixel calls
  // plot(px, py, coverage 1..255). Pixels may be outside any target; the
  // caller clips.
  void Render(int x, int y, const std::string& text,
              const std::function<void(int, int, uint8_t)>& plot) const;

 private:
  struct Impl;
  explicit Font(std::unique_ptr<Impl> impl, std::string path);
  std::unique_ptr<Impl> impl_;
  std::string path_;
};

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_FONT_H_
