// Texts made valid for the value representation they go out in, for elements
// whose values come from peers (AE titles, film sizes) or the clock.
// Pure functions; thread-safe.
#ifndef LUMAXO_DICOM_VRTEXT_H_
#define LUMAXO_DICOM_VRTEXT_H_

#include <cstdint>
#include <string>

#include "dicom/DcmObj.h"

namespace lumaxo {

// `text` as a valid single value of `vr`: bytes outside printable ASCII become
// "_" (so no character set is needed), and so does "\" except in ST, LT and UT;
// CS keeps only upper-case letters, digits, space and "_" (lower case is raised);
// PN keeps one component group of at most five components; leading and trailing
// spaces go; the value is cut to the VR's maximum length. Other VRs (UI, DA, TM,
// binary) come back unchanged.
std::string FitToVR(const std::string& vr, const std::string& text);

// Appends a text element with the dictionary's VR, its value fitted with FitToVR.
void AddFittedString(DcmObj& set, uint16_t group, uint16_t element, const std::string& text);

}  // namespace lumaxo

#endif  // LUMAXO_DICOM_VRTEXT_H_
