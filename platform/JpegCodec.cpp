#include "platform/JpegCodec.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <utility>

namespace lumaxo {

namespace {

// libjpeg's default error_exit calls exit(); this one jumps back to the call.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

void SilentMessage(j_common_ptr) {}

// In-memory destination: the library writes straight into a block, which
// grows (to twice its size) when the page compresses worse than estimated.
struct MemorySink {
  jpeg_destination_mgr pub;
  Block block;
  size_t length;  // bytes complete in the block once compression has finished
};

void InitDestination(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<MemorySink*>(cinfo->dest);
  sink->pub.next_output_byte = sink->block.Data();
  sink->pub.free_in_buffer = sink->block.Size();
}

// Doubles the block, keeping the written bytes; false without memory.
bool Grow(MemorySink* sink) {
  const size_t used = sink->block.Size();
  if (!sink->block.Grow(2 * used)) return false;
  sink->pub.next_output_byte = sink->block.Data() + used;
  sink->pub.free_in_buffer = sink->block.Size() - used;
  return true;
}

// Called when the whole block is full. The error exit jumps back into
// CompressInto, so this frame holds nothing that needs destroying.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  if (!Grow(reinterpret_cast<MemorySink*>(cinfo->dest))) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  }
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<MemorySink*>(cinfo->dest);
  sink->length = sink->block.Size() - sink->pub.free_in_buffer;
}

void SetError(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
}

// Rows for the library's raw interface: one iMCU row (eight rows for grey)
// at a time, each as wide as the blocks it fills. Rows of the plane are
// handed over in place when they are complete; the others (a width that is
// not a multiple of eight, the rows past the bottom) are copied here with the
// edge repeated, as the library's own input stage would pad them, so that the
// JPEG is the same byte for byte.
struct RawRows {
  static constexpr int kRows = DCTSIZE;
  std::vector<uint8_t> padded;  // kRows rows of `stride` bytes, for the copies
  size_t stride = 0;
  JSAMPROW rows[kRows];
};

void PrepareRawRows(const uint8_t* plane, int width, int height, int first, RawRows* raw) {
  const size_t w = static_cast<size_t>(width);
  for (int i = 0; i < RawRows::kRows; ++i) {
    const int y = std::min(first + i, height - 1);
    const uint8_t* row = plane + static_cast<size_t>(y) * w;
    if (raw->stride == w && first + i < height) {
      raw->rows[i] = const_cast<JSAMPROW>(row);
      continue;
    }
    uint8_t* copy = raw->padded.data() + static_cast<size_t>(i) * raw->stride;
    std::memcpy(copy, row, w);
    std::memset(copy + w, row[w - 1], raw->stride - w);
    raw->rows[i] = copy;
  }
}

// The setjmp frames below hold only trivially destructible locals, so the
// jump back from the library skips no destructor (`raw_rows` is the caller's).
bool CompressInto(int width, int height, int components, const uint8_t* raw, int quality,
                  JpegRows input, RawRows* raw_rows, MemorySink* sink, ErrorManager* err) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&err->pub);
  err->pub.error_exit = ErrorExit;
  err->pub.output_message = SilentMessage;
  if (setjmp(err->jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  sink->pub.init_destination = InitDestination;
  sink->pub.empty_output_buffer = EmptyOutputBuffer;
  sink->pub.term_destination = TermDestination;
  cinfo.dest = &sink->pub;
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  for (int i = 0; i < cinfo.num_components; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  // A grey page needs no colour conversion or downsampling: its plane goes to
  // the DCT as it is, which spares the library a copy of every row.
  const bool plane = components == 1 && input == JpegRows::kPlane;
  cinfo.raw_data_in = plane ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  if (plane) {
    JSAMPARRAY planes[1] = {raw_rows->rows};
    while (cinfo.next_scanline < cinfo.image_height) {
      PrepareRawRows(raw, width, height, static_cast<int>(cinfo.next_scanline), raw_rows);
      jpeg_write_raw_data(&cinfo, planes, RawRows::kRows);
    }
  } else {
    const size_t row_bytes = static_cast<size_t>(width) * components;
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(raw + cinfo.next_scanline * row_bytes);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

struct MemorySource {
  const uint8_t* data;
  size_t size;
};

bool Decompress(const MemorySource& src, JpegInfo* info, std::vector<uint8_t>* raw,
                ErrorManager* err, bool* no_memory, int min_long_side) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&err->pub);
  err->pub.error_exit = ErrorExit;
  err->pub.output_message = SilentMessage;
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<unsigned char*>(src.data), static_cast<unsigned long>(src.size));
  jpeg_read_header(&cinfo, TRUE);
  info->width = static_cast<int>(cinfo.image_width);
  info->height = static_cast<int>(cinfo.image_height);
  info->components = cinfo.num_components;
  info->h_sampling = cinfo.comp_info[0].h_samp_factor;
  info->v_sampling = cinfo.comp_info[0].v_samp_factor;
  if (raw != nullptr) {
    if (min_long_side > 0) {
      // The smallest of the library's scales (n/8) that keeps the long side;
      // at 1/8 only each block's mean is decoded.
      const long longer = std::max(cinfo.image_width, cinfo.image_height);
      cinfo.scale_denom = 8;
      cinfo.scale_num = 1;
      while (cinfo.scale_num < 8 && (longer * cinfo.scale_num + 7) / 8 < min_long_side) {
        ++cinfo.scale_num;
      }
    }
    jpeg_start_decompress(&cinfo);
    info->width = static_cast<int>(cinfo.output_width);
    info->height = static_cast<int>(cinfo.output_height);
    const size_t row_bytes = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    const size_t total = row_bytes * cinfo.output_height;
    if (total > (size_t{1} << 30)) {
      *no_memory = true;
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    try {
      raw->resize(total);
    } catch (...) {
      *no_memory = true;
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = raw->data() + cinfo.output_scanline * row_bytes;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

bool CompressJpeg(int width, int height, int components, const uint8_t* raw, int quality,
                  Block* out, size_t* length, std::string* error, JpegRows input) {
  if (width <= 0 || height <= 0 || width > 65500 || height > 65500 ||
      (components != 1 && components != 3) || raw == nullptr || out == nullptr ||
      length == nullptr) {
    SetError(error, "bad JPEG image parameters");
    return false;
  }
  auto sink = std::make_unique<MemorySink>();
  // Three quarters of a byte per sample: more than a film page at quality 90
  // takes (even a noisy one), so the block rarely grows; pages of the estimate
  // that stay unwritten cost nothing, and a cached block is reused whole.
  sink->block = Block(static_cast<size_t>(width) * height * components / 4 * 3 + 65536);
  sink->length = 0;
  if (sink->block.Data() == nullptr) {
    SetError(error, "no memory for the JPEG image");
    return false;
  }
  auto err = std::make_unique<ErrorManager>();
  err->message[0] = 0;
  auto raw_rows = std::make_unique<RawRows>();
  if (components == 1 && input == JpegRows::kPlane) {
    raw_rows->stride = (static_cast<size_t>(width) + DCTSIZE - 1) / DCTSIZE * DCTSIZE;
    try {
      raw_rows->padded.resize(raw_rows->stride * RawRows::kRows);
    } catch (...) {
      SetError(error, "no memory for the JPEG image");
      return false;
    }
  }
  if (!CompressInto(width, height, components, raw, quality, input, raw_rows.get(), sink.get(),
                    err.get())) {
    SetError(error, err->message[0] != 0 ? err->message : "JPEG compression failed");
    return false;
  }
  *out = std::move(sink->block);
  *length = sink->length;
  return true;
}

bool CompressJpeg(int width, int height, int components, const uint8_t* raw, int quality,
                  std::vector<uint8_t>* out, std::string* error) {
  if (out == nullptr) {
    SetError(error, "bad JPEG image parameters");
    return false;
  }
  Block block;
  size_t length = 0;
  if (!CompressJpeg(width, height, components, raw, quality, &block, &length, error)) return false;
  out->insert(out->end(), block.Data(), block.Data() + length);
  return true;
}

bool ReadJpegInfo(const uint8_t* data, size_t size, JpegInfo* info, std::string* error) {
  return DecompressJpeg(data, size, info, nullptr, error);
}

bool DecompressJpeg(const uint8_t* data, size_t size, JpegInfo* info, std::vector<uint8_t>* raw,
                    std::string* error, int min_long_side) {
  if (data == nullptr || size < 4 || info == nullptr) {
    SetError(error, "not a JPEG image");
    return false;
  }
  auto err = std::make_unique<ErrorManager>();
  err->message[0] = 0;
  bool no_memory = false;
  if (!Decompress(MemorySource{data, size}, info, raw, err.get(), &no_memory, min_long_side)) {
    SetError(error, no_memory              ? "JPEG image too large"
                    : err->message[0] != 0 ? err->message
                                           : "JPEG decompression failed");
    return false;
  }
  return true;
}

}  // namespace lumaxo
