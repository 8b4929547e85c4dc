/*
 * Finds a font file for a family name through fontconfig, then measures and draws text with
 * FreeType from that file. Matching happens once per family under a process-wide lock and is
 * cached. Each Font opens its own FreeType library and face, which Impl releases. All metrics are
 * in FreeType's 26.6 fixed point and are turned into whole pixels here.
 */
#include "platform/Font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <mutex>

namespace lumaxo {

namespace {

// fontconfig's configuration is process-wide; matches are cached per family.
std::mutex g_match_lock;
// A function-local static, so the map is built on first use and shared by every Font.
std::map<std::string, std::string>& MatchCache() {
  static std::map<std::string, std::string> cache;
  return cache;
}

// The lock covers both the cache lookup and every fontconfig call. A family that finds no file is
// not cached and is looked up again on each Create.
std::string MatchFontFile(const std::string& family) {
  std::lock_guard<std::mutex> hold(g_match_lock);
  auto found = MatchCache().find(family);
  if (found != MatchCache().end()) return found->second;
  std::string path;
  if (FcInit()) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    if (pattern != nullptr) {
      FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
      FcDefaultSubstitute(pattern);
      FcResult result = FcResultNoMatch;
      FcPattern* match = FcFontMatch(nullptr, pattern, &result);
      if (match != nullptr) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
          path = reinterpret_cast<const char*>(file);
        }
        FcPatternDestroy(match);
      }
      FcPatternDestroy(pattern);
    }
  }
  if (!path.empty()) MatchCache()[family] = path;
  return path;
}

}  // namespace

struct Font::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The face is freed before the library that created it.
  ~Impl() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

Font::Font(std::unique_ptr<Impl> impl, std::string path)
    : impl_(std::move(impl)), path_(std::move(path)) {}

Font::~Font() = default;

std::unique_ptr<Font> Font::Create(const std::string& family, int points, int pixels_per_inch) {
  if (points <= 0 || pixels_per_inch <= 0 || points > 10000) return nullptr;
  const std::string path = MatchFontFile(family);
  if (path.empty()) return nullptr;
  auto impl = std::make_unique<Impl>();
  // Returning early lets impl's destructor free whatever was already created.
  if (FT_Init_FreeType(&impl->library) != 0) return nullptr;
  if (FT_New_Face(impl->library, path.c_str(), 0, &impl->face) != 0) return nullptr;
  // Rounded to the nearest pixel, as a canvas turns points into a font height.
  const long pixels = (static_cast<long>(points) * pixels_per_inch + 36) / 72;
  if (FT_Set_Pixel_Sizes(impl->face, 0, static_cast<FT_UInt>(pixels < 1 ? 1 : pixels)) != 0) {
    return nullptr;
  }
  return std::unique_ptr<Font>(new Font(std::move(impl), path));
}

int Font::Ascent() const {
  // Rounds up from 26.6 fixed point: an ascender of 832 gives 13 pixels and 833 gives 14.
  return static_cast<int>((impl_->face->size->metrics.ascender + 63) >> 6);
}

int Font::LineHeight() const {
  const FT_Size_Metrics& m = impl_->face->size->metrics;
  // The descender is negative in FreeType, so it is negated before being rounded up.
  return static_cast<int>((m.ascender + 63) >> 6) + static_cast<int>((-m.descender + 63) >> 6);
}

int Font::TextWidth(const std::string& text) const {
  long width = 0;
  for (unsigned char ch : text) {
    // A character whose glyph fails to load adds no width, just as Render skips it.
    if (FT_Load_Char(impl_->face, ch, FT_LOAD_DEFAULT) != 0) continue;
    // Adding 32 before the shift rounds the advance to the nearest pixel, the same step Render
    // uses, so widths and drawing agree.
    width += (impl_->face->glyph->advance.x + 32) >> 6;
  }
  return width < 0 ? 0 : static_cast<int>(width);
}

void Font::Render(int x, int y, const std::string& text,
                  const std::function<void(int, int, uint8_t)>& plot) const {
  const int baseline = y + Ascent();
  long pen = x;
  for (unsigned char ch : text) {
    if (FT_Load_Char(impl_->face, ch, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot glyph = impl_->face->glyph;
    const FT_Bitmap& bits = glyph->bitmap;
    // Only grey-coverage glyph bitmaps are plotted; other pixel modes still advance the pen but
    // draw nothing.
    if (bits.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (unsigned row = 0; row < bits.rows; ++row) {
        const unsigned char* src = bits.buffer + static_cast<long>(row) * bits.pitch;
        for (unsigned col = 0; col < bits.width; ++col) {
          if (src[col] != 0) {
            plot(static_cast<int>(pen + glyph->bitmap_left + col),
                 baseline - glyph->bitmap_top + static_cast<int>(row), src[col]);
          }
        }
      }
    }
    pen += (glyph->advance.x + 32) >> 6;
  }
}

}  // namespace lumaxo
