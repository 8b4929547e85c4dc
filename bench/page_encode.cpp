// The yardstick of the print benchmarks: libjpeg-turbo's encode of a film page
// (quality 90, grey, accurate DCT, from the grey plane), timed in CPU time of
// the encoding thread so that other programs on the machine move it little.
// It is what tjbench -accuratedct -yuv measures in wall time.
//
// Usage: bench_page_encode page.pgm [seconds]   (default 1 second)
// Prints one line: "ENCODE <width> <height> <median CPU ms per encode>
// <lowest> <highest> <median CPU ms by scanlines>", the medians of batches of
// ten encodes. Exit status 1 when the page cannot be read.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/JpegCodec.h"

namespace {

double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A binary PGM (P5, maxval 255) into `pixels`; false when it is not one.
bool ReadPgm(const char* path, int* width, int* height, std::vector<uint8_t>* pixels) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(in >> magic >> *width >> *height >> maxval) || magic != "P5" || maxval != 255) return false;
  in.get();
  pixels->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return *width > 0 && *height > 0 &&
         pixels->size() >= static_cast<size_t>(*width) * static_cast<size_t>(*height);
}

std::vector<double> Batches(int width, int height, const std::vector<uint8_t>& page,
                            lumaxo::JpegRows rows, double seconds) {
  std::vector<double> per_encode;
  const double start = ThreadCpuMs();
  while (ThreadCpuMs() - start < seconds * 1000 || per_encode.size() < 5) {
    const double t0 = ThreadCpuMs();
    for (int i = 0; i < 10; ++i) {
      lumaxo::Block jpeg;
      size_t length = 0;
      lumaxo::CompressJpeg(width, height, 1, page.data(), 90, &jpeg, &length, nullptr, rows);
    }
    per_encode.push_back((ThreadCpuMs() - t0) / 10);
  }
  std::sort(per_encode.begin(), per_encode.end());
  return per_encode;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0, height = 0;
  std::vector<uint8_t> page;
  if (argc < 2 || !ReadPgm(argv[1], &width, &height, &page)) {
    std::fprintf(stderr, "usage: bench_page_encode page.pgm [seconds]\n");
    return 1;
  }
  const double seconds = argc > 2 ? std::max(0.1, std::atof(argv[2])) : 1.0;
  Batches(width, height, page, lumaxo::JpegRows::kPlane, 0.2);  // warm-up
  const std::vector<double> plane = Batches(width, height, page, lumaxo::JpegRows::kPlane, seconds);
  const std::vector<double> scanlines =
      Batches(width, height, page, lumaxo::JpegRows::kScanlines, seconds / 2);
  std::printf("ENCODE %d %d %.3f %.3f %.3f %.3f\n", width, height, plane[plane.size() / 2],
              plane.front(), plane.back(), scanlines[scanlines.size() / 2]);
  return 0;
}
