// The built-in test image of the test print: stripes, ramps, labelled grey
// steps and black and white cells with squares near their level, for checking
// a printer's resolution, linearity and the ends of its grey scale.
//
// Thread-safe for distinct bitmaps (fonts are opened per call).
#ifndef LUMAXO_IMAGING_TESTPATTERN_H_
#define LUMAXO_IMAGING_TESTPATTERN_H_

#include "platform/Bitmap.h"

namespace lumaxo {

// Draws the pattern into the 8-bit grey `bitmap` of w x h: a square of
// S = 6n pixels, n = (min(w, h) - 1) / 6, of 6 x 6 cells of n x n, in rows 0
// to S - 1 from column (w - S) / 2; the rest of the bitmap is left as it was.
// The grey steps are labelled with their levels in "Arial" of w / 50 points,
// white on grey 128 (left out when no font can be opened or w < 50).
// Returns false, changing nothing, for a bitmap that is not 8-bit; a bitmap
// too small for one pixel per cell is left unchanged.
bool TestPattern(Bitmap* bitmap);

// The level of the grey step in cell (j + 1, k + 1), j and k 0..3: 255, 238,
// 221, 204 in the first row of steps down to 51, 34, 17, 0 in the last.
inline int GreyStepLevel(int j, int k) { return (3825 - 255 * j - 1020 * k) / 15; }

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_TESTPATTERN_H_
