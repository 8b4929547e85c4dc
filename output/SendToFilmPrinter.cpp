/*
 * Prints on a DICOM film printer over Basic Print Management. Open proposes the grayscale or
 * colour meta class. PrintFilm then asks the printer's status with an N-GET, creates a film
 * session and a film box, and fills the image boxes the box named with N-SETs. It prints with an
 * N-ACTION on the film box and deletes the session. Every request goes through Request, which
 * bounds the whole response by one deadline. The first status PrintStatusTookEffect rejects ends
 * the print, with its reason in `*why`. SendToFilmPrinter sends one composed page,
 * SendLayoutToFilmPrinter the modality's own layout, and QueryFilmPrinterStatus only the N-GET.
 */
#include "output/SendToFilmPrinter.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "dicom/DcmObj.h"
#include "dicom/PrintSopClasses.h"
#include "imaging/PresentationLUT.h"
#include "net/CommandSet.h"
#include "net/IdCounter.h"
#include "net/NRequest.h"
#include "net/PDU_Service.h"
#include "net/StoreSCU.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace lumaxo {

// Only AET, IP and port are taken from the configuration; timeout_seconds keeps the
// FilmPrinterDestination default.
FilmPrinterDestination FilmPrinterDestination::From(const PrintConfiguration& config) {
  FilmPrinterDestination printer;
  printer.aet = config.DicomPrintAET;
  printer.ip = config.DicomPrintIP;
  printer.port = config.DicomPrintPort;
  return printer;
}

bool PrintStatusTookEffect(uint16_t status) {
  // Zero, the three listed codes and every status whose top nibble is 0xB count as taking effect.
  // Example: 0xB605 & 0xF000 is 0xB000, so true, while 0xC000 gives false.
  return status == 0 || status == 0x0001 || status == 0x0107 || status == 0x0116 ||
         (status & 0xF000) == 0xB000;
}

namespace {

constexpr char kSender[] = "SendToFilmPrinter";

std::string Hex(int status) {
  char text[8];
  // Masked to 16 bits, so even -1 would print as 0xFFFF. Callers test for a negative status first
  // and say "unanswered" instead. The eight bytes hold "0x", four digits and the terminator.
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(status) & 0xFFFF);
  return text;
}

// What one normalized request got back: its status, -1 when no valid response
// came within the time-out.
struct Reply {
  // Stays -1 unless a response was both read and parsed.
  int status = -1;
  std::string affected_uid;
};

// Sends one normalized request (its command set, then `data` when it has
// elements) and reads its response, which must come whole within
// `timeout_seconds`. The response's data set, when there is one, goes to
// `reply` (or is dropped).
Reply Request(PDU_Service& pdu, uint32_t timeout_seconds, NRequest request, DcmObj* data,
              DcmObj* reply) {
  // Each request gets a new odd message ID, and the cast keeps its low 16 bits.
  request.MessageID = static_cast<uint16_t>(NextOddId());
  Reply result;
  // A request that could not be written returns -1 without reading anything.
  if (!WriteNRQ(request, pdu, data)) return result;
  // One deadline for the whole response: a printer sending a byte now and then
  // would otherwise hold the film's N-ACTION for as long as it liked.
  Socket& socket = pdu.Link().GetSocket();
  if (timeout_seconds > 0) {
    socket.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds));
  }
  DcmObj rsp;
  uint16_t status = 0;
  // The status is kept only when both pdu.Read and ReadNRSP succeed.
  if (pdu.Read(rsp) && ReadNRSP(rsp, request, pdu, reply, &status, &result.affected_uid)) {
    result.status = status;
  }
  // Cleared on every path out, so the next request on this socket starts without this deadline.
  socket.ClearDeadline();
  return result;
}

void AddUS(DcmObj& set, uint16_t group, uint16_t element, uint16_t value) {
  set.AddTag(DcmTag(group, element, kNoVR, value));
}

void AddIfSent(DcmObj& set, uint16_t group, uint16_t element, const std::string& text) {
  // Empty text adds no element at all rather than an empty one.
  if (!text.empty()) set.AddString(group, element, text);
}

// The image box N-SET: position 1 and one image sequence item holding the page.
void BuildImageSet(const ForwardedFilm& film, DcmObj* set) {
  AddUS(*set, 0x2020, 0x0010, 1);
  // The sequence element is chosen by colour and opened with undefined length. It and its one item
  // are closed by the delimiter tags at the end.
  set->AddTag(DcmTag(0x2020, film.colour ? 0x0111 : 0x0110, "SQ", kUndefinedLength, nullptr));
  set->AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
  // Three samples per pixel for colour and one for grayscale; the planar configuration is added
  // only for colour.
  AddUS(*set, 0x0028, 0x0002, film.colour ? 3 : 1);
  set->AddString(0x0028, 0x0004, film.colour ? "RGB" : "MONOCHROME2");
  if (film.colour) AddUS(*set, 0x0028, 0x0006, 0);
  // Rows come from height and columns from width. SendToFilmPrinter has already kept both within
  // 16 bits before this is reached.
  AddUS(*set, 0x0028, 0x0010, static_cast<uint16_t>(film.height));
  AddUS(*set, 0x0028, 0x0011, static_cast<uint16_t>(film.width));
  AddUS(*set, 0x0028, 0x0100, 8);
  AddUS(*set, 0x0028, 0x0101, 8);
  AddUS(*set, 0x0028, 0x0102, 7);
  AddUS(*set, 0x0028, 0x0103, 0);
  set->AddTag(
      DcmTag(0x7FE0, 0x0010, "OB", static_cast<int32_t>(film.pixels.size()), film.pixels.data()));
  set->AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
  set->AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
}

// A Pixel Aspect Ratio (0028,0034) that says 1:1, whatever its padding.
bool SquarePixels(const DcmTag& tag) {
  // Only a non-empty (0028,0034) with data qualifies.
  if (!Is(tag, 0x0028, 0x0034) || tag.length() <= 0 || tag.data() == nullptr) return false;
  std::string text(reinterpret_cast<const char*>(tag.data()), static_cast<size_t>(tag.length()));
  // Spaces and NULs are dropped wherever they occur, so a value such as 1\1 padded with a space
  // reads as 1\1.
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\0' || c == ' '; }),
             text.end());
  const size_t split = text.find('\\');
  if (split == std::string::npos) return false;
  long first = 0, second = 0;
  const char* end = text.data() + text.size();
  const auto a = std::from_chars(text.data(), text.data() + split, first);
  const auto b = std::from_chars(text.data() + split + 1, end, second);
  // Both numbers must parse, fill their halves exactly, and be equal and positive. So 1\1 and 2\2
  // pass, while 4\3 and 0\0 fail. 1\1\1 also fails, because the second parse stops at the extra
  // backslash.
  return a.ec == std::errc() && a.ptr == text.data() + split && b.ec == std::errc() &&
         b.ptr == end && first > 0 && first == second;
}

// A modality's image box set without a 1:1 Pixel Aspect Ratio, at any depth
// (a film printer takes square pixels without one, and a validating printer
// refuses one that says 1:1); nullptr when there is none to leave out.
std::unique_ptr<DcmObj> WithoutSquarePixels(const DcmObj& set, int depth = 0) {
  // The copy keeps the source's encoding flags so its elements are read as before. It is discarded
  // when nothing was left out.
  auto copy = std::make_unique<DcmObj>();
  copy->SetExplicitVR(set.explicitVR());
  copy->SetBigEndian(set.bigEndian());
  copy->SetTransferSyntax(set.transferSyntax());
  bool left_out = false;
  for (int i = 0; i < set.Count(); ++i) {
    const DcmTag& tag = *set.GetTag(i);
    if (SquarePixels(tag)) {
      left_out = true;
      continue;
    }
    // Sequences and items are opened only when they have content and the nesting limit allows;
    // anything deeper is copied unchanged.
    if ((tag.vr() == "SQ" || tag.group() == 0xFFFE) && tag.length() > 0 &&
        depth < kMaxSequenceNesting) {
      DcmObj contents;
      if (DecodeNested(set, tag, &contents)) {
        // A changed inner set is packed back under the same tag and marks this level as changed
        // too, so the change carries up to the top.
        if (std::unique_ptr<DcmObj> inner = WithoutSquarePixels(contents, depth + 1)) {
          DcmTag packed;
          packed.PackObj(tag.group(), tag.element(), *inner);
          copy->AddTag(std::move(packed));
          left_out = true;
          continue;
        }
      }
    }
    copy->AddTag(DcmTag(tag));
  }
  // nullptr tells the caller to send the modality's set unchanged.
  return left_out ? std::move(copy) : nullptr;
}

std::string Named(const FilmPrinterDestination& printer) {
  return "the film printer \"" + printer.aet + "\" at " + printer.ip + ":" + printer.port;
}

// Opens the association for the film's meta class; false (logged) when it
// cannot be had.
bool Open(PDU_Service& pdu, const FilmPrinterDestination& printer, bool colour, std::string* why) {
  // Only the meta class matching the film's colour is proposed.
  const char* meta = colour ? kBasicColorPrintManagementMeta : kBasicGrayscalePrintManagementMeta;
  if (OpenAssociation(pdu, kPacsCallingAE, printer.aet, printer.ip, printer.port, meta, "",
                      printer.timeout_seconds)) {
    return true;
  }
  *why = "no association";
  // `why` starts as "no association" and is made more specific below when the printer refused
  // every context.
  WriteLog("ERROR, " + std::string(kSender) + ", OpenAssoc failed, " + Named(printer));
  if (RefusedEveryContext(pdu)) {
    *why = colour ? "Basic Color Print Management refused"
                  : "Basic Grayscale Print Management refused";
    WriteLog("ERROR, " + std::string(kSender) + ", " + Named(printer) +
             " accepted no presentation context for " +
             (colour ? "Basic Color Print Management" : "Basic Grayscale Print Management"));
  }
  return false;
}

// N-GET of the Printer: its status and info, false when not answered.
bool GetPrinterStatus(PDU_Service& pdu, const FilmPrinterDestination& printer, std::string* status,
                      std::string* info) {
  DcmObj attributes;
  const Reply reply = Request(pdu, printer.timeout_seconds,
                              NRequest(command::kNGetRQ, kPrinterSopClass, kPrinterSopInstance),
                              nullptr, &attributes);
  // Any answer, whatever its status, yields true; only no answer gives false.
  if (reply.status < 0) return false;
  *status = attributes.GetString(0x2110, 0x0010);
  *info = attributes.GetString(0x2110, 0x0020);
  // A printer that omits the status element is reported NORMAL only when it answered with status
  // 0.
  if (status->empty()) *status = reply.status == 0 ? "NORMAL" : "UNKNOWN";
  return true;
}

// The Referenced SOP Instance UIDs of the items of the top-level sequence
// (`group`,`element`) of `set`, in order, whether the sequence and its items
// have defined or undefined lengths.
void CollectUids(const DcmObj& set, int first, int end, std::vector<std::string>* uids,
                 int nesting) {
  // Descends into items and sequences up to 8 levels, collecting each (0008,1155) in the order
  // found.
  for (int i = first; i < end; ++i) {
    const DcmTag& tag = *set.GetTag(i);
    if (tag.group() == 0x0008 && tag.element() == 0x1155) {
      uids->push_back(tag.GetString());
    } else if (tag.length() > 0 && nesting < 8 &&
               ((tag.group() == 0xFFFE && tag.element() == 0xE000) || tag.vr() == "SQ")) {
      DcmObj inner;
      if (DecodeNested(set, tag, &inner)) CollectUids(inner, 0, inner.Count(), uids, nesting + 1);
    }
  }
}

std::vector<std::string> ReferencedUids(const DcmObj& set, uint16_t group, uint16_t element) {
  std::vector<std::string> uids;
  for (int i = 0; i < set.Count(); ++i) {
    const DcmTag& tag = *set.GetTag(i);
    if (tag.group() != group || tag.element() != element) continue;
    // A defined-length sequence holds its items inside the tag, so that tag alone is handed on to
    // be decoded.
    if (tag.length() != kUndefinedLength) {
      CollectUids(set, i, i + 1, &uids, 0);
      return uids;
    }
    // An undefined-length sequence lies flat after its tag, so the scan counts nested
    // undefined-length sequences until the delimiter that closes this one. Example: outer SQ gives
    // depth 1, an inner undefined SQ 2, its delimiter 1, and the outer delimiter 0. `end` then
    // stands just past the outer delimiter.
    int depth = 1;
    int end = i + 1;
    while (end < set.Count() && depth > 0) {
      const DcmTag& inner = *set.GetTag(end);
      if (inner.vr() == "SQ" && inner.length() == kUndefinedLength) ++depth;
      if (inner.group() == 0xFFFE && inner.element() == 0xE0DD) --depth;
      ++end;
    }
    // Only the first matching top-level tag is read.
    CollectUids(set, i + 1, end, &uids, 0);
    return uids;
  }
  return uids;
}

// The print itself on an open association; false with `*why` on failure. With
// `layout` the film box and image boxes are the modality's, else the composed
// page in `film` on one STANDARD\1,1 film box.
bool PrintFilm(PDU_Service& pdu, const ForwardedFilm& film, const FilmPrinterDestination& printer,
               const FilmLayout* layout, std::string* session_uid, std::string* why) {
  using namespace command;
  const uint32_t timeout = printer.timeout_seconds;
  const std::string session = std::string(kSender) + ", " + Named(printer);

  std::string printer_status, printer_info;
  // The status is only logged: an unanswered N-GET or a printer that is not NORMAL does not stop
  // the print.
  if (GetPrinterStatus(pdu, printer, &printer_status, &printer_info)) {
    const bool normal = printer_status == "NORMAL";
    if (!normal || LogAt(1)) {
      WriteLog(std::string(normal ? "INFO, " : "WARNING, ") + session + ": Printer Status " +
               Printable(printer_status) + ", " + Printable(printer_info));
    }
  } else {
    WriteLog("WARNING, " + session + " did not answer N-GET Printer");
  }

  DcmObj session_data;
  // A copy count below one is sent as 1, so copies 0 asks for "1".
  session_data.AddString(0x2000, 0x0010, std::to_string(film.copies < 1 ? 1 : film.copies));
  AddIfSent(session_data, 0x2000, 0x0020, film.print_priority);
  AddIfSent(session_data, 0x2000, 0x0030, film.medium_type);
  AddIfSent(session_data, 0x2000, 0x0040, film.film_destination);
  AddIfSent(session_data, 0x2000, 0x0050, film.film_session_label);
  const Reply created = Request(pdu, timeout, NRequest(kNCreateRQ, kBasicFilmSessionSopClass),
                                &session_data, nullptr);
  // The status is tested after the 16-bit cast, where -1 becomes 0xFFFF and is rejected. An
  // accepted status without a session UID also fails, because the film box and the delete need
  // that UID.
  if (!PrintStatusTookEffect(static_cast<uint16_t>(created.status)) || created.status < 0 ||
      created.affected_uid.empty()) {
    *why = "film session N-CREATE " + (created.status < 0 ? "unanswered" : Hex(created.status));
    WriteLog("ERROR, " + session + ", " + *why);
    return false;
  }
  *session_uid = created.affected_uid;

  DcmObj box_data;
  // Uses the modality's display format when laid out; otherwise a single image box holds the whole
  // composed page.
  box_data.AddString(0x2010, 0x0010,
                     layout != nullptr ? layout->image_display_format : "STANDARD\\1,1");
  AddIfSent(box_data, 0x2010, 0x0040, film.film_orientation);
  AddIfSent(box_data, 0x2010, 0x0050, film.film_size_id);
  if (layout != nullptr) {
    AddIfSent(box_data, 0x2010, 0x0060, layout->magnification_type);
    AddIfSent(box_data, 0x2010, 0x0100, layout->border_density);
    AddIfSent(box_data, 0x2010, 0x0110, layout->empty_image_density);
    if (layout->min_density) {
      AddUS(box_data, 0x2010, 0x0120, static_cast<uint16_t>(*layout->min_density));
    }
    if (layout->max_density) {
      AddUS(box_data, 0x2010, 0x0130, static_cast<uint16_t>(*layout->max_density));
    }
  }
  // The film box refers to its session through one sequence item carrying the session's class and
  // UID. The lengths are undefined and closed by the delimiter tags.
  box_data.AddTag(DcmTag(0x2010, 0x0500, "SQ", kUndefinedLength, nullptr));
  box_data.AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
  box_data.AddString(0x0008, 0x1150, kBasicFilmSessionSopClass);
  box_data.AddString(0x0008, 0x1155, created.affected_uid);
  box_data.AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
  box_data.AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
  DcmObj box_reply;
  const Reply box =
      Request(pdu, timeout, NRequest(kNCreateRQ, kBasicFilmBoxSopClass), &box_data, &box_reply);
  // The UIDs are returned in position order, so image_box_uids[0] belongs to position 1.
  const std::vector<std::string> image_box_uids = ReferencedUids(box_reply, 0x2010, 0x0510);
  const std::string image_box_uid = image_box_uids.empty() ? "" : image_box_uids[0];
  // Status 0 with a film box UID but no image box gives the reason "named no image box"; any other
  // failure gives the status in hex.
  if (box.status < 0 || !PrintStatusTookEffect(static_cast<uint16_t>(box.status)) ||
      box.affected_uid.empty() || image_box_uid.empty()) {
    *why = "film box N-CREATE " + (box.status < 0 ? std::string("unanswered")
                                   : box.status == 0 && !box.affected_uid.empty()
                                       ? std::string("named no image box")
                                       : Hex(box.status));
    WriteLog("ERROR, " + session + ", " + *why);
    return false;
  }

  const char* image_class =
      film.colour ? kBasicColorImageBoxSopClass : kBasicGrayscaleImageBoxSopClass;
  // A composed page goes only to the first image box.
  if (layout == nullptr) {
    DcmObj image;
    BuildImageSet(film, &image);
    const Reply set =
        Request(pdu, timeout, NRequest(kNSetRQ, image_class, image_box_uid), &image, nullptr);
    image.Clear();
    if (set.status < 0 || !PrintStatusTookEffect(static_cast<uint16_t>(set.status))) {
      *why = "image box N-SET " + (set.status < 0 ? std::string("unanswered") : Hex(set.status));
      WriteLog("ERROR, " + session + ", " + *why);
      return false;
    }
  }
  // Empty, so the loop below runs only for a layout.
  static const decltype(FilmLayout::images) kComposed;  // the page went above
  for (const auto& [position, data] : layout != nullptr ? layout->images : kComposed) {
    // Positions count from 1, so position 3 with two image box UIDs fails the whole print.
    if (position < 1 || static_cast<size_t>(position) > image_box_uids.size()) {
      *why = "film box N-CREATE named no image box for position " + std::to_string(position);
      WriteLog("ERROR, " + session + ", " + *why);
      return false;
    }
    // Implicit VR is the syntax proposed; explicit little endian differs only
    // in the VR bytes.
    if (data->bigEndian()) {
      *why = "image box " + std::to_string(position) + " in big endian not sent";
      WriteLog("ERROR, " + session + ", " + *why);
      return false;
    }
    // Read in the syntax the modality used, before the flags change.
    const std::unique_ptr<DcmObj> square = WithoutSquarePixels(*data);
    // Both the modality's set and its copy are relabelled implicit VR little endian, so whichever
    // is sent matches the proposed syntax.
    for (DcmObj* sent : {data.get(), square.get()}) {
      if (sent == nullptr) continue;
      sent->SetTransferSyntax(kImplicitVRLittleEndian);
      sent->SetExplicitVR(false);
    }
    // The copy without the 1:1 ratio is sent when one was made, else the modality's set.
    const Reply set =
        Request(pdu, timeout,
                NRequest(kNSetRQ, image_class, image_box_uids[static_cast<size_t>(position) - 1]),
                square != nullptr ? square.get() : data.get(), nullptr);
    if (set.status < 0 || !PrintStatusTookEffect(static_cast<uint16_t>(set.status))) {
      *why = "image box " + std::to_string(position) + " N-SET " +
             (set.status < 0 ? std::string("unanswered") : Hex(set.status));
      WriteLog("ERROR, " + session + ", " + *why);
      return false;
    }
  }

  const Reply printed =
      Request(pdu, timeout, NRequest(kNActionRQ, kBasicFilmBoxSopClass, box.affected_uid, 1),
              nullptr, nullptr);
  // A negative status is tested first, so an unanswered N-ACTION never reaches the status test.
  const bool took =
      printed.status >= 0 && PrintStatusTookEffect(static_cast<uint16_t>(printed.status));
  // On success `*why` is replaced below by the N-ACTION status, e.g. "N-ACTION 0x0000", which ends
  // the outcome line. On failure it keeps the reason set here.
  if (!took) {
    *why = "film box N-ACTION " +
           (printed.status < 0 ? std::string("unanswered") : Hex(printed.status));
    WriteLog("ERROR, " + session + ", " + *why);
  } else if (printed.status != 0) {
    WriteLog("WARNING, " + session + ", film box N-ACTION " + Hex(printed.status));
  } else if (LogAt(1)) {
    WriteLog("INFO, " + session + ", film box N-ACTION 0x0000");
  }
  *why = took ? "N-ACTION " + Hex(printed.status) : *why;
  // The film is the printer's once printed; what it answers to the deletes
  // does not change that.
  const Reply deleted =
      Request(pdu, timeout, NRequest(kNDeleteRQ, kBasicFilmSessionSopClass, created.affected_uid),
              nullptr, nullptr);
  // The delete has been sent whatever the N-ACTION gave, and a non-zero answer to it is logged
  // only at level 1.
  if (deleted.status != 0 && LogAt(1)) {
    WriteLog("INFO, " + session + ", film session N-DELETE " +
             (deleted.status < 0 ? std::string("unanswered") : Hex(deleted.status)));
  }
  return took;
}

}  // namespace

bool SendToFilmPrinter(const ForwardedFilm& film, const FilmPrinterDestination& printer,
                       std::string* outcome) {
  std::string why;
  std::string session_uid;
  bool printed = false;
  // The pixel buffer must be exactly width × height bytes, times 3 for colour. For example, a
  // 2000×2500 grayscale page needs 5,000,000 bytes, and the same page in colour needs 15,000,000.
  // Sides above 65535 cannot fit the 16-bit rows and columns.
  if (film.width <= 0 || film.height <= 0 || film.width > 65535 || film.height > 65535 ||
      film.pixels.size() != static_cast<size_t>(film.width) * film.height * (film.colour ? 3 : 1)) {
    why = "a page of " + std::to_string(film.width) + "x" + std::to_string(film.height) +
          " pixels cannot be sent";
    WriteLog("ERROR, " + std::string(kSender) + ", " + why);
  } else {
    PDU_Service pdu;
    if (Open(pdu, printer, film.colour, &why)) {
      printed = PrintFilm(pdu, film, printer, nullptr, &session_uid, &why);
      // Closed only after a successful open, since a failed open has already logged why.
      pdu.CloseAssociation();
    }
  }
  // The success line names the session UID and ends with the N-ACTION status; the failure line
  // carries the reason in parentheses.
  if (outcome != nullptr) {
    *outcome = printed ? "printed by the film printer \"" + printer.aet + "\", film session " +
                             session_uid + ", " + why
                       : "not printed by the film printer \"" + printer.aet + "\" (" + why + ")";
  }
  return printed;
}

bool SendLayoutToFilmPrinter(const FilmLayout& layout, const FilmPrinterDestination& printer,
                             std::string* outcome) {
  // Width, height and pixels stay empty, and no size check is made. With a layout, PrintFilm never
  // builds the composed image set.
  ForwardedFilm film;  // the session's and film box's attributes, no page
  film.colour = layout.colour;
  film.copies = layout.info.copies;
  film.print_priority = layout.info.print_priority;
  film.medium_type = layout.info.medium_type;
  film.film_destination = layout.info.film_destination;
  film.film_session_label = layout.info.film_session_label;
  film.film_size_id = layout.info.film_size_id;
  film.film_orientation = layout.info.film_orientation;
  std::string why;
  std::string session_uid;
  bool printed = false;
  PDU_Service pdu;
  // The layout's colour flag picks the meta class, as it does for a composed page.
  if (Open(pdu, printer, film.colour, &why)) {
    printed = PrintFilm(pdu, film, printer, &layout, &session_uid, &why);
    pdu.CloseAssociation();
  }
  if (outcome != nullptr) {
    *outcome = printed ? "printed by the film printer \"" + printer.aet + "\" as laid out (" +
                             std::to_string(layout.images.size()) + " image boxes), film session " +
                             session_uid + ", " + why
                       : "not printed by the film printer \"" + printer.aet + "\" (" + why + ")";
  }
  return printed;
}

bool QueryFilmPrinterStatus(const FilmPrinterDestination& printer, std::string* status,
                            std::string* info) {
  *status = "FAILURE";
  *info = "PRINTER DOWN";
  // FAILURE and PRINTER DOWN stay in place whenever false is returned.
  PDU_Service pdu;
  // Always proposes the grayscale meta class, whatever the films are.
  if (!OpenAssociation(pdu, kPacsCallingAE, printer.aet, printer.ip, printer.port,
                       kBasicGrayscalePrintManagementMeta, "", printer.timeout_seconds)) {
    return false;
  }
  std::string got_status, got_info;
  const bool answered = GetPrinterStatus(pdu, printer, &got_status, &got_info);
  pdu.CloseAssociation();
  // Info falls back to the status when the printer sent none.
  if (!answered) return false;
  *status = got_status;
  *info = got_info.empty() ? got_status : got_info;
  return true;
}

}  // namespace lumaxo
