// One-page PDF documents that show a JPEG image at one point per pixel.
//
// Pure functions of their inputs; thread-safe.
#ifndef LUMAXO_OUTPUT_PDFWRITER_H_
#define LUMAXO_OUTPUT_PDFWRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumaxo {

// The bytes of a PDF 1.2 file with one page of width x height points that
// draws `jpeg` (carried unchanged as a DCTDecode image) over the whole page;
// /DeviceRGB when `colour`, else /DeviceGray.
std::vector<uint8_t> WritePdf(const std::vector<uint8_t>& jpeg, int width, int height, bool colour);
// The same file for the `size` JPEG bytes at `jpeg`, as a string of bytes.
std::string PdfFileBytes(const uint8_t* jpeg, size_t size, int width, int height, bool colour);
// The same file's bytes before and after a JPEG of `size` bytes, for a writer
// that writes the image from where it lies.
std::pair<std::string, std::string> PdfFileAround(size_t size, int width, int height, bool colour);

// Writes into `*target` (replacing its contents) the PDF of an existing JPEG:
// its own width and height, /DeviceGray for one component, else /DeviceRGB.
// False, leaving `*target` empty, when the JPEG's header cannot be read.
bool JpegToPdf(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* target);

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_PDFWRITER_H_
