#include "imaging/PixelConversion.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/SimdLevel.h"

namespace lumaxo {
namespace {

inline uint16_t Word(const uint8_t* samples, size_t i) {
  return static_cast<uint16_t>(samples[2 * i] | (samples[2 * i + 1] << 8));
}

inline uint8_t ClampToByte(double value) {
  // NaN compares false both ways and ends up 0.
  if (!(value > 0.0)) return 0;
  if (value >= 255.0) return 255;
  return static_cast<uint8_t>(value);  // truncates toward zero
}

}  // namespace

void WindowToByte(uint8_t* out, const uint8_t* samples, float width, float center, float slope,
                  float intercept, size_t count, bool invert) {
  const bool usable = width > 0.0f && std::isfinite(width);
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = 0;
    if (usable) {
      const int16_t s = static_cast<int16_t>(Word(samples, i));
      // Kept in double so that huge slopes or intercepts cannot overflow an integer.
      const double v = std::trunc(static_cast<double>(s) * slope + intercept);
      const double o = std::trunc((v - center) * 255.0 / width + 127.0);
      byte = ClampToByte(o);
    }
    out[i] = invert ? static_cast<uint8_t>(255 - byte) : byte;
  }
}

void ShiftToByte(uint8_t* out, const uint8_t* samples, uint16_t pixel_representation,
                 uint16_t bits_stored, size_t count, bool invert) {
  int shift = 0;
  switch (bits_stored) {
    case 10:
      shift = 2;
      break;
    case 12:
      shift = 4;
      break;
    case 14:
      shift = 6;
      break;
    case 15:
      shift = 7;
      break;
    case 16:
      shift = 8;
      break;
    default:
      shift = 0;
      break;
  }
  const bool is_signed = pixel_representation != 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen samples at a time: shifted as words, then packed into bytes with
  // saturation, which is the clamp to 0..255 for every signed word; unsigned
  // words are signed-safe once shifted by at least 1 (shift 0 stays scalar).
  if (is_signed || shift > 0) {
    const __m128i count_bits = _mm_cvtsi32_si128(shift);
    const __m128i flip = _mm_set1_epi8(invert ? static_cast<char>(0xFF) : 0);
    for (; i + 16 <= count; i += 16) {
      __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * i));
      __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * i + 16));
      if (is_signed) {
        low = _mm_sra_epi16(low, count_bits);
        high = _mm_sra_epi16(high, count_bits);
      } else {
        low = _mm_srl_epi16(low, count_bits);
        high = _mm_srl_epi16(high, count_bits);
      }
      // 255 - v is v with every bit flipped.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_xor_si128(_mm_packus_epi16(low, high), flip));
    }
  }
#endif
  for (; i < count; ++i) {
    const uint16_t w = Word(samples, i);
    int value = is_signed ? (static_cast<int16_t>(w) >> shift) : (w >> shift);
    if (value < 0) value = 0;
    if (value > 255) value = 255;
    out[i] = static_cast<uint8_t>(invert ? 255 - value : value);
  }
}

namespace {

// One target byte column of the image area: where its two source bytes lie in a
// source row and how far between them it falls. For RGB each byte of a pixel
// is a column of its own whose neighbour lies 3 bytes further on.
struct FitColumns {
  std::vector<size_t> offset;  // byte offset of S(x0) in a source row
  std::vector<float> fx;       // x - x0
  std::vector<float> one_minus_fx;
  // Grey columns gathered 32 at a time with a byte permute (PrepareBlocks):
  // block b takes the 64 source bytes from block_base[b] on, and byte i of its
  // 32 pairs is byte block_index[64 b + i] of them. Empty when not used.
  std::vector<size_t> block_base;
  std::vector<uint8_t> block_index;
};

constexpr size_t kBlockPairs = 32;

// Sets up the permute blocks of grey `columns` when the processor has byte
// permutes and every block's 32 pairs lie within 64 source bytes (any
// enlargement, and reductions down to about half size); else leaves them empty.
void PrepareBlocks(FitColumns* columns) {
  columns->block_base.clear();
  columns->block_index.clear();
#if defined(__x86_64__) && defined(__GNUC__)
  if (!UseAvx512Vbmi()) return;
  const size_t blocks = columns->offset.size() / kBlockPairs;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t* offset = columns->offset.data() + b * kBlockPairs;
    const size_t base = offset[0];  // offsets never decrease
    if (offset[kBlockPairs - 1] + 1 - base >= 64) {
      columns->block_base.clear();
      columns->block_index.clear();
      return;
    }
    columns->block_base.push_back(base);
    for (size_t k = 0; k < kBlockPairs; ++k) {
      columns->block_index.push_back(static_cast<uint8_t>(offset[k] - base));
      columns->block_index.push_back(static_cast<uint8_t>(offset[k] - base + 1));
    }
  }
#endif
}

// The two source bytes of every column taken from one source row, S(x0) in the
// low byte and S(x0 + 1) in the high byte, so that rows shared by consecutive
// target rows are gathered once.
struct GatheredRow {
  int index = -1;
  std::vector<uint16_t> pairs;
};

#if defined(__x86_64__) && defined(__GNUC__)
// The permute blocks of `columns` from a source row of `row_bytes` bytes;
// returns how many pairs were done. The load of a block is masked at the end
// of the row, so nothing beyond it is read.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t GatherBlocksVbmi(
    const FitColumns& columns, const uint8_t* source_row, size_t row_bytes, uint16_t* pairs) {
  const size_t blocks = columns.block_base.size();
  for (size_t b = 0; b < blocks; ++b) {
    const size_t base = columns.block_base[b];
    const size_t valid = row_bytes - base;
    const __mmask64 mask = valid >= 64 ? ~__mmask64{0} : (__mmask64{1} << valid) - 1;
    const __m512i bytes = _mm512_maskz_loadu_epi8(mask, source_row + base);
    const __m512i index = _mm512_loadu_si512(columns.block_index.data() + 64 * b);
    _mm512_storeu_si512(pairs + kBlockPairs * b,
                        _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, bytes));
  }
  return blocks * kBlockPairs;
}
#endif

void Gather(const FitColumns& columns, const uint8_t* source_row, size_t row_bytes, size_t bpp,
            GatheredRow* row) {
  const size_t n = columns.offset.size();
  const size_t* offset = columns.offset.data();
  uint16_t* pairs = row->pairs.data();
  if (bpp == 1) {
    size_t k = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (!columns.block_base.empty()) k = GatherBlocksVbmi(columns, source_row, row_bytes, pairs);
#endif
    // Both bytes side by side: one little-endian load.
    for (; k < n; ++k) {
      const uint8_t* p = source_row + offset[k];
      pairs[k] = static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    return;
  }
  for (size_t k = 0; k < n; ++k) {
    const uint8_t* p = source_row + offset[k];
    pairs[k] = static_cast<uint16_t>(p[0] | (p[bpp] << 8));
  }
}

// Added before truncation: the four weights do not add up to exactly 1 in
// single precision, so a blend whose exact value is a whole grey (every flat
// area, at any scale) can fall just below it and lose a level. The rounding
// error of a blend of bytes stays below 1/20000; a blend that lies no more
// than this below the next grey takes that grey. Rounding every blend to the
// nearest byte instead would move half the pixels of a detailed film.
constexpr float kRoundingSlack = 1.0f / 4096;

// The bilinear value of one byte, in the order of operations that defines the
// output: (1 - fx - fy + fxy) S00 + (fx - fxy) S10 + (fy - fxy) S01 + fxy S11,
// + kRoundingSlack, truncated into 0..255.
inline uint8_t Blend(float fx, float one_minus_fx, float fy, uint16_t top, uint16_t bottom) {
  const float fxy = fx * fy;
  const float value = (one_minus_fx - fy + fxy) * static_cast<float>(top & 0xFF) +
                      (fx - fxy) * static_cast<float>(top >> 8) +
                      (fy - fxy) * static_cast<float>(bottom & 0xFF) +
                      fxy * static_cast<float>(bottom >> 8) + kRoundingSlack;
  return ClampToByte(value);
}

// The vector blends below perform the same single-precision operations in the
// same order as Blend, lane by lane, so they give the same bytes; truncation
// followed by saturation to 0..255 gives what ClampToByte gives for the values
// a blend of bytes can take. No fused multiply-add is enabled for them: it
// would round differently.
#if defined(__SSE2__)
inline __m128i BlendFour(__m128 fx, __m128 one_minus_fx, __m128 fy, __m128i top, __m128i bottom) {
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  const __m128 s00 = _mm_cvtepi32_ps(_mm_and_si128(top, low_byte));
  const __m128 s10 = _mm_cvtepi32_ps(_mm_srli_epi32(top, 8));
  const __m128 s01 = _mm_cvtepi32_ps(_mm_and_si128(bottom, low_byte));
  const __m128 s11 = _mm_cvtepi32_ps(_mm_srli_epi32(bottom, 8));
  const __m128 fxy = _mm_mul_ps(fx, fy);
  __m128 value = _mm_mul_ps(_mm_add_ps(_mm_sub_ps(one_minus_fx, fy), fxy), s00);
  value = _mm_add_ps(value, _mm_mul_ps(_mm_sub_ps(fx, fxy), s10));
  value = _mm_add_ps(value, _mm_mul_ps(_mm_sub_ps(fy, fxy), s01));
  value = _mm_add_ps(value, _mm_mul_ps(fxy, s11));
  value = _mm_add_ps(value, _mm_set1_ps(kRoundingSlack));
  return _mm_cvttps_epi32(value);
}

// Columns [0, n rounded down to 8), eight at a time; returns how many were done.
size_t BlendRowSse2(const float* fx, const float* one_minus_fx, float fy, const uint16_t* top,
                    const uint16_t* bottom, size_t n, uint8_t* out) {
  const __m128 fy4 = _mm_set1_ps(fy);
  const __m128i zero = _mm_setzero_si128();
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + k));
    const __m128i low = BlendFour(_mm_loadu_ps(fx + k), _mm_loadu_ps(one_minus_fx + k), fy4,
                                  _mm_unpacklo_epi16(t, zero), _mm_unpacklo_epi16(b, zero));
    const __m128i high = BlendFour(_mm_loadu_ps(fx + k + 4), _mm_loadu_ps(one_minus_fx + k + 4),
                                   fy4, _mm_unpackhi_epi16(t, zero), _mm_unpackhi_epi16(b, zero));
    const __m128i words = _mm_packs_epi32(low, high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
  }
  return k;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define LUMAXO_FIT_AVX2 1
__attribute__((target("avx2"))) inline __m256i BlendEight(__m256 fx, __m256 one_minus_fx, __m256 fy,
                                                          __m256i top, __m256i bottom) {
  const __m256i low_byte = _mm256_set1_epi32(0xFF);
  const __m256 s00 = _mm256_cvtepi32_ps(_mm256_and_si256(top, low_byte));
  const __m256 s10 = _mm256_cvtepi32_ps(_mm256_srli_epi32(top, 8));
  const __m256 s01 = _mm256_cvtepi32_ps(_mm256_and_si256(bottom, low_byte));
  const __m256 s11 = _mm256_cvtepi32_ps(_mm256_srli_epi32(bottom, 8));
  const __m256 fxy = _mm256_mul_ps(fx, fy);
  __m256 value = _mm256_mul_ps(_mm256_add_ps(_mm256_sub_ps(one_minus_fx, fy), fxy), s00);
  value = _mm256_add_ps(value, _mm256_mul_ps(_mm256_sub_ps(fx, fxy), s10));
  value = _mm256_add_ps(value, _mm256_mul_ps(_mm256_sub_ps(fy, fxy), s01));
  value = _mm256_add_ps(value, _mm256_mul_ps(fxy, s11));
  value = _mm256_add_ps(value, _mm256_set1_ps(kRoundingSlack));
  return _mm256_cvttps_epi32(value);
}

// Columns [0, n rounded down to 16), sixteen at a time; returns how many were done.
__attribute__((target("avx2"))) size_t BlendRowAvx2(const float* fx, const float* one_minus_fx,
                                                    float fy, const uint16_t* top,
                                                    const uint16_t* bottom, size_t n,
                                                    uint8_t* out) {
  const __m256 fy8 = _mm256_set1_ps(fy);
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i* t = reinterpret_cast<const __m128i*>(top + k);
    const __m128i* b = reinterpret_cast<const __m128i*>(bottom + k);
    const __m256i low = BlendEight(_mm256_loadu_ps(fx + k), _mm256_loadu_ps(one_minus_fx + k), fy8,
                                   _mm256_cvtepu16_epi32(_mm_loadu_si128(t)),
                                   _mm256_cvtepu16_epi32(_mm_loadu_si128(b)));
    const __m256i high =
        BlendEight(_mm256_loadu_ps(fx + k + 8), _mm256_loadu_ps(one_minus_fx + k + 8), fy8,
                   _mm256_cvtepu16_epi32(_mm_loadu_si128(t + 1)),
                   _mm256_cvtepu16_epi32(_mm_loadu_si128(b + 1)));
    const __m128i words_low =
        _mm_packs_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
    const __m128i words_high =
        _mm_packs_epi32(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words_low, words_high));
  }
  return k;
}

// GCC 12 warns of the undefined source vector inside the unmasked forms of
// several AVX-512 intrinsics, so the zero-masked forms are used with every
// lane selected (the same operation).
constexpr __mmask16 kAll16 = 0xFFFF;

__attribute__((target("avx512f,avx512bw"))) inline __m512i BlendSixteen(__m512 fx,
                                                                        __m512 one_minus_fx,
                                                                        __m512 fy, __m512i top,
                                                                        __m512i bottom) {
  const __m512i low_byte = _mm512_set1_epi32(0xFF);
  const __m512 s00 = _mm512_maskz_cvtepi32_ps(kAll16, _mm512_and_si512(top, low_byte));
  const __m512 s10 = _mm512_maskz_cvtepi32_ps(kAll16, _mm512_maskz_srli_epi32(kAll16, top, 8));
  const __m512 s01 = _mm512_maskz_cvtepi32_ps(kAll16, _mm512_and_si512(bottom, low_byte));
  const __m512 s11 = _mm512_maskz_cvtepi32_ps(kAll16, _mm512_maskz_srli_epi32(kAll16, bottom, 8));
  const __m512 fxy = _mm512_mul_ps(fx, fy);
  __m512 value = _mm512_mul_ps(_mm512_add_ps(_mm512_sub_ps(one_minus_fx, fy), fxy), s00);
  value = _mm512_add_ps(value, _mm512_mul_ps(_mm512_sub_ps(fx, fxy), s10));
  value = _mm512_add_ps(value, _mm512_mul_ps(_mm512_sub_ps(fy, fxy), s01));
  value = _mm512_add_ps(value, _mm512_mul_ps(fxy, s11));
  value = _mm512_add_ps(value, _mm512_set1_ps(kRoundingSlack));
  return _mm512_maskz_cvttps_epi32(kAll16, value);
}

// Sixteen blended values clamped to 0..255, as the narrower blends' signed
// and then unsigned packs clamp them.
__attribute__((target("avx512f,avx512bw"))) inline __m128i SixteenBytes(__m512i values) {
  return _mm512_maskz_cvtusepi32_epi8(
      kAll16, _mm512_maskz_max_epi32(kAll16, values, _mm512_setzero_si512()));
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i Widened(__m256i words) {
  return _mm512_maskz_cvtepu16_epi32(kAll16, words);
}

// Columns [0, n rounded down to 32), thirty-two at a time; returns how many
// were done.
__attribute__((target("avx512f,avx512bw"))) size_t BlendRowAvx512(const float* fx,
                                                                  const float* one_minus_fx,
                                                                  float fy, const uint16_t* top,
                                                                  const uint16_t* bottom, size_t n,
                                                                  uint8_t* out) {
  const __m512 fy16 = _mm512_set1_ps(fy);
  size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256i* t = reinterpret_cast<const __m256i*>(top + k);
    const __m256i* b = reinterpret_cast<const __m256i*>(bottom + k);
    const __m512i low =
        BlendSixteen(_mm512_loadu_ps(fx + k), _mm512_loadu_ps(one_minus_fx + k), fy16,
                     Widened(_mm256_loadu_si256(t)), Widened(_mm256_loadu_si256(b)));
    const __m512i high =
        BlendSixteen(_mm512_loadu_ps(fx + k + 16), _mm512_loadu_ps(one_minus_fx + k + 16), fy16,
                     Widened(_mm256_loadu_si256(t + 1)), Widened(_mm256_loadu_si256(b + 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), SixteenBytes(low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 16), SixteenBytes(high));
  }
  return k;
}
#endif

void BlendRow(const FitColumns& columns, float fy, const GatheredRow& top,
              const GatheredRow& bottom, uint8_t* out) {
  const size_t n = columns.offset.size();
  const float* fx = columns.fx.data();
  const float* one_minus_fx = columns.one_minus_fx.data();
  const uint16_t* t = top.pairs.data();
  const uint16_t* b = bottom.pairs.data();
  size_t k = 0;
#if defined(LUMAXO_FIT_AVX2)
  if (UseAvx512Vbmi()) {
    k = BlendRowAvx512(fx, one_minus_fx, fy, t, b, n, out);
  }
  if (UseAvx2()) k += BlendRowAvx2(fx + k, one_minus_fx + k, fy, t + k, b + k, n - k, out + k);
#endif
#if defined(__SSE2__)
  k += BlendRowSse2(fx + k, one_minus_fx + k, fy, t + k, b + k, n - k, out + k);
#endif
  for (; k < n; ++k) out[k] = Blend(fx[k], one_minus_fx[k], fy, t[k], b[k]);
}

}  // namespace

namespace {

// FitImage; with `fill_margins` it also writes the background bytes that
// FitImage leaves to the caller, so that the target is written exactly once.
// Only the `window` of the target_width x target_height target is written
// (cut to the target first): its row y at out + (y - y0) * stride, whose
// first byte is that of column x0. Every byte is computed from
// its own column and row alone, so a window gets the bytes the whole target
// would have there.
void Fit(const uint8_t* source, int source_width, int source_height, uint8_t* out, size_t stride,
         int target_width, int target_height, const FitWindow& window, bool rgb, uint8_t background,
         bool fill_margins) {
  if (out == nullptr || target_width <= 0 || target_height <= 0) return;
  const int wx0 = std::max(window.x0, 0), wx1 = std::min(window.x1, target_width);
  const int wy0 = std::max(window.y0, 0), wy1 = std::min(window.y1, target_height);
  if (wx0 >= wx1 || wy0 >= wy1) return;
  const size_t bpp = rgb ? 3 : 1;
  const size_t window_begin = static_cast<size_t>(wx0) * bpp;
  const size_t window_end = static_cast<size_t>(wx1) * bpp;
  // The window's part of target row i.
  auto row_at = [&](int i) { return out + static_cast<size_t>(i - wy0) * stride; };
  // Fills bytes [from, to) of target row i, as far as they lie in the window.
  auto fill = [&](int i, size_t from, size_t to) {
    from = std::max(from, window_begin);
    to = std::min(to, window_end);
    if (from < to)
      std::fill(row_at(i) + (from - window_begin), row_at(i) + (to - window_begin), background);
  };
  const size_t target_row = static_cast<size_t>(target_width) * bpp;
  if (source == nullptr || source_width <= 0 || source_height <= 0) {
    if (fill_margins) {
      for (int i = wy0; i < wy1; ++i) fill(i, 0, target_row);
    }
    return;
  }
  const float scale =
      std::min(static_cast<float>(target_height) / static_cast<float>(source_height),
               static_cast<float>(target_width) / static_cast<float>(source_width));
  int mx = 0;
  int my = 0;
  if (static_cast<double>(source_width) / source_height <
      static_cast<double>(target_width) / target_height) {
    mx = static_cast<int>(target_width - source_width * scale) / 2;
  } else {
    my = static_cast<int>(target_height - source_height * scale) / 2;
  }
  const size_t source_row = static_cast<size_t>(source_width) * bpp;

  // x = (j - mx) / scale never decreases with j, so the columns that fall
  // strictly inside the source form one run [first, first + count); the columns
  // of [mx, target_width - mx - 2] around it become background. Columns
  // outside the window are left out of the run.
  const int last_column = target_width - mx - 2;
  int first = -1;
  FitColumns columns;
  for (int j = std::max(mx, wx0); j <= last_column && j < wx1; ++j) {
    const float x = static_cast<float>(j - mx) / scale;
    if (!(x > 0.0f && x < static_cast<float>(source_width - 1))) continue;
    if (first < 0) first = j;
    const int x0 = static_cast<int>(x);
    const float fx = x - static_cast<float>(x0);
    for (size_t c = 0; c < bpp; ++c) {
      columns.offset.push_back(static_cast<size_t>(x0) * bpp + c);
      columns.fx.push_back(fx);
      columns.one_minus_fx.push_back(1.0f - fx);
    }
  }
  if (bpp == 1) PrepareBlocks(&columns);
  const size_t count = columns.offset.size();  // bytes, not pixels
  const size_t begin = first < 0 ? 0 : static_cast<size_t>(first) * bpp;
  const size_t run_end = begin + count;
  const size_t area_begin = mx <= last_column ? static_cast<size_t>(mx) * bpp : 0;
  const size_t area_end = mx <= last_column ? static_cast<size_t>(last_column + 1) * bpp : 0;

  GatheredRow gathered[2];
  for (GatheredRow& g : gathered) {
    g.pairs.resize(count);
  }
  // The gathered copy of source row `index`, reusing one of the two held rows
  // when it is there; `keep` is not replaced.
  auto row_of = [&](int index, const GatheredRow* keep) -> const GatheredRow& {
    for (GatheredRow& g : gathered) {
      if (g.index == index) return g;
    }
    GatheredRow& slot = &gathered[0] == keep ? gathered[1] : gathered[0];
    slot.index = index;
    Gather(columns, source + static_cast<size_t>(index) * source_row, source_row, bpp, &slot);
    return slot;
  };

  // Rows above and below the fitted area, and the columns beside it, are
  // never written below.
  const int first_row = my, last_row = target_height - my - 2;
  if (fill_margins) {
    for (int i = wy0; i < wy1; ++i) {
      if (i < first_row || i > last_row || area_begin >= area_end) {
        fill(i, 0, target_row);
      } else {
        fill(i, 0, area_begin);
        fill(i, area_end, target_row);
      }
    }
  }
  for (int i = std::max(first_row, wy0); i <= last_row && i < wy1; ++i) {
    const float y = static_cast<float>(i - my) / scale;
    if (!(y > 0.0f && y < static_cast<float>(source_height - 1))) {
      fill(i, 0, target_row);
      continue;
    }
    if (area_begin >= area_end) continue;
    const int y0 = static_cast<int>(y);
    const float fy = y - static_cast<float>(y0);
    if (count == 0) {
      fill(i, area_begin, area_end);
      continue;
    }
    fill(i, area_begin, begin);
    fill(i, run_end, area_end);
    const GatheredRow& top = row_of(y0, nullptr);
    const GatheredRow& bottom = row_of(y0 + 1, &top);
    BlendRow(columns, fy, top, bottom, row_at(i) + (begin - window_begin));
  }
}

}  // namespace

void FitImage(const uint8_t* source, int source_width, int source_height, uint8_t* target,
              int target_width, int target_height, bool rgb, uint8_t background) {
  Fit(source, source_width, source_height, target,
      static_cast<size_t>(target_width) * (rgb ? 3 : 1), target_width, target_height,
      FitWindow{0, 0, target_width, target_height}, rgb, background, false);
}

void FitImageFilled(const uint8_t* source, int source_width, int source_height, uint8_t* target,
                    int target_width, int target_height, bool rgb, uint8_t background) {
  Fit(source, source_width, source_height, target,
      static_cast<size_t>(target_width) * (rgb ? 3 : 1), target_width, target_height,
      FitWindow{0, 0, target_width, target_height}, rgb, background, true);
}

void FitImageWindow(const uint8_t* source, int source_width, int source_height, uint8_t* out,
                    size_t stride, int target_width, int target_height, const FitWindow& window,
                    bool rgb, uint8_t background) {
  Fit(source, source_width, source_height, out, stride, target_width, target_height, window, rgb,
      background, true);
}

}  // namespace lumaxo
