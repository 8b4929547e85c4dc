#include "platform/PrinterDevice.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"
#include "platform/PaperSizes.h"
#include "platform/PdfCanvas.h"
#include "platform/PrintJobWatcher.h"
#include "platform/PrinterQueueState.h"

namespace lumaxo {
namespace {

// Custom paper up to 100 m: longer is no paper, and 1/100 mm of it stays an int.
constexpr int kMaxPaperTenths = 1000000;

void CopyMargins(const cups_size_t& from, cups_size_t* to) {
  to->left = from.left;
  to->right = from.right;
  to->top = from.top;
  to->bottom = from.bottom;
}

std::string LastCupsError(const char* what) {
  const char* text = cupsLastErrorString();
  std::string error = text != nullptr && *text != '\0' ? text : "unknown CUPS error";
  return what != nullptr ? std::string(what) + ": " + error : error;
}

// True when the queue offers custom paper (custom_min_/custom_max_ media)
// and width x length (1/100 mm, either way round) lies within its range.
bool FitsCustomRange(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, int width, int length) {
  ipp_attribute_t* media = cupsFindDestSupported(http, dest, info, "media");
  int min_w = 0, min_l = 0, max_w = 0, max_l = 0;
  for (int i = 0; media != nullptr && i < ippGetCount(media); ++i) {
    const char* name = ippGetString(media, i, nullptr);
    if (name == nullptr) continue;
    const bool is_min = std::strncmp(name, "custom_min_", 11) == 0;
    const bool is_max = std::strncmp(name, "custom_max_", 11) == 0;
    if (!is_min && !is_max) continue;
    if (pwg_media_t* pwg = pwgMediaForPWG(name)) {
      (is_min ? min_w : max_w) = pwg->width;
      (is_min ? min_l : max_l) = pwg->length;
    }
  }
  if (max_w <= 0 || max_l <= 0) return false;
  auto fits = [&](int w, int l) { return w >= min_w && w <= max_w && l >= min_l && l <= max_l; };
  return fits(width, length) || fits(length, width);
}

// The PWG media name a device mode asks for: its paper code's, or a custom size
// (a listed name when one has that size); empty when it asks for none this
// system knows.
std::string RequestedMedia(const DeviceMode& requested) {
  if (requested.paperSize != 0) {
    const PaperSize* paper = PaperOfCode(requested.paperSize);
    return paper != nullptr && paper->pwg_media != nullptr ? paper->pwg_media : "";
  }
  if (requested.paperWidth <= 0 || requested.paperLength <= 0 ||
      std::max(requested.paperWidth, requested.paperLength) > kMaxPaperTenths) {
    return "";
  }
  // Media names give the short side first; orientation turns the page.
  const int a = std::min(requested.paperWidth, requested.paperLength) * 10;
  const int b = std::max(requested.paperWidth, requested.paperLength) * 10;
  if (pwg_media_t* pwg = pwgMediaForSize(a, b)) return pwg->pwg;
  char name[128];
  return pwgFormatSizeName(name, sizeof name, "custom", nullptr, a, b, nullptr) ? name : "";
}

// The size and margins of `media` on the queue: a listed paper of that size, or
// a custom size inside the queue's range with the margins of `current`. False
// when the queue cannot print on it.
bool MediaOnQueue(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, const std::string& media,
                  const cups_size_t& current, cups_size_t* size) {
  // libcups keeps custom sizes it parses in one buffer per thread, which its
  // next call overwrites: copy the size out at once.
  int want_w = 0, want_l = 0;
  if (pwg_media_t* pwg = pwgMediaForPWG(media.c_str())) {
    want_w = pwg->width;
    want_l = pwg->length;
  }
  if (want_w <= 0) return false;
  // libcups may answer a custom name with some listed paper: check the size.
  if (cupsGetDestMediaByName(http, dest, info, media.c_str(), CUPS_MEDIA_FLAGS_DEFAULT, size) !=
          0 &&
      std::abs(size->width - want_w) <= 100 && std::abs(size->length - want_l) <= 100) {
    // libcups gives sizes it matched to a custom range a fixed 12.7 mm bottom
    // margin whatever the printer says: keep only margins of listed paper.
    bool listed = false;
    const int count = cupsGetDestMediaCount(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT);
    for (int i = 0; i < count && !listed; ++i) {
      cups_size_t entry{};
      listed =
          cupsGetDestMediaByIndex(http, dest, info, i, CUPS_MEDIA_FLAGS_DEFAULT, &entry) != 0 &&
          entry.width == size->width && entry.length == size->length;
    }
    if (!listed) CopyMargins(current, size);
    return true;
  }
  // Not a listed paper: a custom size inside the range the queue offers.
  if (!FitsCustomRange(http, dest, info, want_w, want_l)) return false;
  *size = cups_size_t{};
  size->width = want_w;
  size->length = want_l;
  CopyMargins(current, size);
  return true;
}

}  // namespace

struct PrinterDevice::Cups {
  cups_dest_t* dest = nullptr;
  http_t* http = nullptr;
  cups_dinfo_t* info = nullptr;
  cups_size_t size{};        // media in effect (portrait, 1/100 mm)
  std::string color_option;  // "" (queue default), "monochrome" or "color"

  ~Cups() {
    if (info != nullptr) cupsFreeDestInfo(info);
    if (http != nullptr) httpClose(http);
    if (dest != nullptr) cupsFreeDests(1, dest);
  }
};

PrinterDevice::PrinterDevice(std::string name, std::unique_ptr<Cups> cups)
    : name_(std::move(name)), cups_(std::move(cups)) {}

PrinterDevice::~PrinterDevice() = default;

std::unique_ptr<PrinterDevice> PrinterDevice::Create(const std::string& name, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  auto cups = std::make_unique<Cups>();
  // An empty name would select the default queue; a device names its printer.
  if (!name.empty() && name.find('\0') == std::string::npos) {
    cups->dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
  }
  if (cups->dest == nullptr) {
    *error = name.empty() ? "The printer or class does not exist." : LastCupsError(nullptr);
    // Without a scheduler every queue looks missing; say which it is.
    http_t* probe = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                 5000, nullptr);
    if (probe == nullptr) {
      std::string server = cupsServer();
      if (server.empty() || server[0] != '/') server += ":" + std::to_string(ippPort());
      *error += " (the CUPS scheduler at " + server + " is not reachable)";
    } else {
      httpClose(probe);
    }
    return nullptr;
  }
  cups->http = cupsConnectDest(cups->dest, CUPS_DEST_FLAGS_NONE, 30000, nullptr, nullptr, 0,
                               nullptr, nullptr);
  if (cups->http == nullptr) {
    *error = LastCupsError("cannot connect to the printer");
    return nullptr;
  }
  cups->info = cupsCopyDestInfo(cups->http, cups->dest);
  if (cups->info == nullptr) {
    *error = LastCupsError("cannot read the printer's capabilities");
    return nullptr;
  }

  std::unique_ptr<PrinterDevice> device(new PrinterDevice(name, std::move(cups)));
  Cups& c = *device->cups_;
  // The queue's own default media; cupsGetDestMediaDefault ignores it.
  ipp_attribute_t* media = cupsFindDestDefault(c.http, c.dest, c.info, "media");
  const char* media_name = media != nullptr ? ippGetString(media, 0, nullptr) : nullptr;
  if (media_name == nullptr || !cupsGetDestMediaByName(c.http, c.dest, c.info, media_name,
                                                       CUPS_MEDIA_FLAGS_DEFAULT, &c.size)) {
    if (!cupsGetDestMediaDefault(c.http, c.dest, c.info, CUPS_MEDIA_FLAGS_DEFAULT, &c.size)) {
      *error = LastCupsError("the printer reports no paper");
      return nullptr;
    }
  }
  DeviceMode& mode = device->mode_;
  mode.media = c.size.media;
  mode.paperSize = PaperCodeOfMedia(mode.media);
  ipp_attribute_t* color = cupsFindDestDefault(c.http, c.dest, c.info, "print-color-mode");
  const char* color_name = color != nullptr ? ippGetString(color, 0, nullptr) : nullptr;
  mode.color = color_name != nullptr && std::strcmp(color_name, "color") == 0
                   ? device_mode::kColour
                   : device_mode::kMonochrome;
  if (!device->ComputeFigures(error)) return nullptr;
  return device;
}

std::vector<std::string> PrinterDevice::PrinterNames() {
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    if (dests[i].instance != nullptr) continue;
    if (dests[i].is_default) {
      names.insert(names.begin(), dests[i].name);
    } else {
      names.push_back(dests[i].name);
    }
  }
  cupsFreeDests(count, dests);
  return names;
}

bool PrinterDevice::SetDeviceMode(const DeviceMode& requested, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (in_doc_) {
    *error = "a document is open";
    return false;
  }
  Cups& c = *cups_;
  mode_.orientation = requested.orientation == device_mode::kLandscape ? device_mode::kLandscape
                                                                       : device_mode::kPortrait;

  int max_copies = 1;
  if (ipp_attribute_t* copies = cupsFindDestSupported(c.http, c.dest, c.info, "copies")) {
    int upper = 1;
    ippGetRange(copies, 0, &upper);
    max_copies = std::max(1, upper);
  }
  mode_.copies = std::clamp(requested.copies, 1, max_copies);

  // Paper: a code the printer lacks leaves the paper as it was, as a driver
  // ignores a paper size it does not offer.
  const std::string media = RequestedMedia(requested);
  cups_size_t size{};
  if (!media.empty() && MediaOnQueue(c.http, c.dest, c.info, media, c.size, &size)) {
    std::strncpy(size.media, media.c_str(), sizeof size.media - 1);
    size.media[sizeof size.media - 1] = '\0';
    c.size = size;
    mode_.media = media;
    mode_.paperSize = requested.paperSize;
    mode_.paperWidth = requested.paperSize == 0 ? requested.paperWidth : 0;
    mode_.paperLength = requested.paperSize == 0 ? requested.paperLength : 0;
  }

  // Colour: monochrome and colour select; anything else leaves the queue's default.
  if (requested.color == device_mode::kMonochrome) {
    c.color_option = "monochrome";
    mode_.color = device_mode::kMonochrome;
  } else if (requested.color == device_mode::kColour) {
    const bool color = cupsCheckDestSupported(c.http, c.dest, c.info, "print-color-mode", "color");
    c.color_option = color ? "color" : "monochrome";
    mode_.color = color ? device_mode::kColour : device_mode::kMonochrome;
  }
  return ComputeFigures(error);
}

bool PrinterDevice::ComputeFigures(std::string* error) {
  Cups& c = *cups_;
  int xres = 300, yres = 300;
  if (ipp_attribute_t* res = cupsFindDestDefault(c.http, c.dest, c.info, "printer-resolution")) {
    ipp_res_t units = IPP_RES_PER_INCH;
    int y = 0;
    const int x = ippGetResolution(res, 0, &y, &units);
    if (x > 0 && y > 0) {
      xres = units == IPP_RES_PER_CM ? x * 254 / 100 : x;
      yres = units == IPP_RES_PER_CM ? y * 254 / 100 : y;
    }
  }
  const cups_size_t& s = c.size;
  if (s.width <= s.left + s.right || s.length <= s.top + s.bottom) {
    if (error != nullptr) *error = std::string("the paper ") + s.media + " has no printable area";
    return false;
  }
  // A landscape page is the paper turned a quarter to the right: its left
  // edge is the paper's bottom and its top the paper's left.
  const bool landscape = mode_.orientation == device_mode::kLandscape;
  media_width_ = landscape ? s.length : s.width;
  media_length_ = landscape ? s.width : s.length;
  margin_left_ = landscape ? s.bottom : s.left;
  margin_top_ = landscape ? s.left : s.top;
  const int printable_width = landscape ? s.length - s.top - s.bottom : s.width - s.left - s.right;
  const int printable_length = landscape ? s.width - s.left - s.right : s.length - s.top - s.bottom;
  hdpi_ = landscape ? yres : xres;
  vdpi_ = landscape ? xres : yres;
  page_width_ = static_cast<int>(static_cast<long long>(printable_width) * hdpi_ / 2540);
  page_height_ = static_cast<int>(static_cast<long long>(printable_length) * vdpi_ / 2540);
  return true;
}

int PrinterDevice::StartDoc(const std::string& title) {
  if (in_doc_) return 0;
  in_doc_ = true;
  page_ended_ = false;
  title_ = title;
  canvas_.reset();
  return 1;
}

int PrinterDevice::StartPage() {
  if (!in_doc_ || canvas_ != nullptr) return 0;
  canvas_ = std::make_unique<PdfCanvas>(media_width_ * 72.0 / 2540, media_length_ * 72.0 / 2540);
  return 1;
}

// Device pixels of the printable area to PDF points on the paper.
void PrinterDevice::PageRect(int x, int y, int width, int height, double out[4]) const {
  out[0] = margin_left_ * 72.0 / 2540 + x * 72.0 / hdpi_;
  out[1] = margin_top_ * 72.0 / 2540 + y * 72.0 / vdpi_;
  out[2] = width * 72.0 / hdpi_;
  out[3] = height * 72.0 / vdpi_;
}

int PrinterDevice::StretchDrawDIB(int x, int y, int width, int height, const Bitmap& bitmap) {
  if (canvas_ == nullptr || page_ended_) return 1;
  if (bitmap.Empty() || width <= 0 || height <= 0) return 87;  // invalid parameter
  double r[4];
  PageRect(x, y, width, height, r);
  return canvas_->DrawImage(bitmap, r[0], r[1], r[2], r[3]) ? 0 : 8;  // not enough memory
}

int PrinterDevice::DrawText(const std::string& text, int left, int top, int right, int bottom,
                            int height, TextAlign align) {
  if (canvas_ == nullptr || page_ended_ || height <= 0) return 0;
  double r[4];
  PageRect(left, top, right - left, bottom - top, r);
  canvas_->DrawText(text, r[0], r[1], r[0] + r[2], r[1] + r[3], height * 72.0 / vdpi_, align);
  return height;
}

int PrinterDevice::EndPage() {
  if (canvas_ == nullptr || page_ended_) return 0;
  page_ended_ = true;
  return 1;
}

void PrinterDevice::AbortDoc() {
  in_doc_ = false;
  page_ended_ = false;
  canvas_.reset();
}

int PrinterDevice::EndDoc() {
  if (!in_doc_ || !page_ended_ || canvas_ == nullptr) {
    last_error_ = "no page to print";
    AbortDoc();
    return 0;
  }
  last_document_ = canvas_->Finish();
  AbortDoc();

  Cups& c = *cups_;
  cups_option_t* options = nullptr;
  int count = 0;
  count = cupsAddOption("media", c.size.media, count, &options);
  count = cupsAddOption("orientation-requested",
                        mode_.orientation == device_mode::kLandscape ? "4" : "3", count, &options);
  count = cupsAddIntegerOption("copies", mode_.copies, count, &options);
  if (!c.color_option.empty()) {
    count = cupsAddOption("print-color-mode", c.color_option.c_str(), count, &options);
    // CUPS 2.4 lets a PPD queue's default ColorModel win over print-color-mode;
    // driverless queues name their models Gray and RGB.
    count =
        cupsAddOption("ColorModel", c.color_option == "color" ? "RGB" : "Gray", count, &options);
  }

  // Composing a film takes a while; do not trust a connection left idle.
  httpReconnect2(c.http, 30000, nullptr);
  int job_id = 0;
  const ipp_status_t created =
      cupsCreateDestJob(c.http, c.dest, c.info, &job_id, title_.c_str(), count, options);
  cupsFreeOptions(count, options);
  if (created > IPP_STATUS_OK_CONFLICTING || job_id <= 0) {
    last_error_ = LastCupsError("the job was refused");
    WarnOnceWhileQueueClosed(name_);
    return 0;
  }
  bool sent = cupsStartDestDocument(c.http, c.dest, c.info, job_id, title_.c_str(), CUPS_FORMAT_PDF,
                                    0, nullptr, 1) == HTTP_STATUS_CONTINUE;
  for (size_t done = 0; sent && done < last_document_.size();) {
    const size_t chunk = std::min<size_t>(65536, last_document_.size() - done);
    sent =
        cupsWriteRequestData(c.http, last_document_.data() + done, chunk) == HTTP_STATUS_CONTINUE;
    done += chunk;
  }
  const ipp_status_t finished = cupsFinishDestDocument(c.http, c.dest, c.info);
  if (!sent || finished > IPP_STATUS_OK_CONFLICTING) {
    last_error_ = LastCupsError("the document was refused");
    cupsCancelDestJob(c.http, c.dest, job_id);
    return 0;
  }
  if (LogAt(1)) {
    WriteLog("INFO, Print job " + std::to_string(job_id) + " (" + title_ + ") queued on " + name_);
  }
  PrintJobWatcher::Watch(name_, job_id, title_);
  // A stopped queue takes the job and answers success: only its state tells.
  WarnOnceWhileQueueClosed(name_);
  return job_id;
}

int SubmitPdfJob(const std::string& queue, const std::string& title, const std::string& pdf,
                 int copies, std::string* error) {
  cups_option_t* options = nullptr;
  const int count = cupsAddIntegerOption("copies", std::max(1, copies), 0, &options);
  const int job_id = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), title.c_str(), count, options);
  cupsFreeOptions(count, options);
  if (job_id <= 0) {
    *error = cupsLastErrorString();
    return 0;
  }
  bool sent = cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job_id, title.c_str(),
                                CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
  for (size_t done = 0; sent && done < pdf.size();) {
    const size_t chunk = std::min<size_t>(65536, pdf.size() - done);
    sent =
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.data() + done, chunk) == HTTP_STATUS_CONTINUE;
    done += chunk;
  }
  if (cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str()) > IPP_STATUS_OK_CONFLICTING || !sent) {
    *error = cupsLastErrorString();
    cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job_id, 0);
    return 0;
  }
  PrintJobWatcher::Watch(queue, job_id, title);
  return job_id;
}

bool CancelPrintJob(const std::string& queue, int job_id) {
  return cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job_id, 0) == IPP_STATUS_OK;
}

}  // namespace lumaxo
