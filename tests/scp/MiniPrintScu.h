// A minimal print SCU over this project's own PDU service, for the print SCP's
// tests and benchmark: it opens an association, sends normalized requests with
// or without a data set and reads their responses. Not thread-safe.
#ifndef LUMAXO_TESTS_SCP_MINIPRINTSCU_H_
#define LUMAXO_TESTS_SCP_MINIPRINTSCU_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dicom/DcmObj.h"
#include "dicom/DcmTag.h"
#include "net/CommandSet.h"
#include "net/IdCounter.h"
#include "net/PDU_Service.h"
#include "net/StoreSCU.h"
#include "tests/support/TestSupport.h"

namespace lumaxo::testing_scu {

inline constexpr char kGreyMeta[] = "1.2.840.10008.5.1.1.9";
inline constexpr char kColorMeta[] = "1.2.840.10008.5.1.1.18";
inline constexpr char kFilmSession[] = "1.2.840.10008.5.1.1.1";
inline constexpr char kFilmBox[] = "1.2.840.10008.5.1.1.2";
inline constexpr char kGreyImageBox[] = "1.2.840.10008.5.1.1.4";

struct Response {
  int status = -1;  // -1: no response
  std::string affected_uid;
};

class MiniPrintScu {
 public:
  bool Open(int port, const std::string& called_ae, const std::string& abstract_syntax = kGreyMeta,
            const std::string& calling_ae = "MINISCU") {
    return OpenAssociation(pdu_, calling_ae, called_ae, "127.0.0.1", std::to_string(port),
                           abstract_syntax, "1.2.840.10008.1.2", 30);
  }

  // The same to `host` (a name, an IPv4 or an IPv6 address).
  bool OpenAt(const std::string& host, int port, const std::string& called_ae,
              const std::string& calling_ae = "MINISCU") {
    return OpenAssociation(pdu_, calling_ae, called_ae, host, std::to_string(port), kGreyMeta,
                           "1.2.840.10008.1.2", 30);
  }

  // Opens the association on `fd`, a connected stream socket (owned from now on).
  bool OpenOn(int fd, const std::string& called_ae, const std::string& calling_ae = "MINISCU") {
    pdu_.Link().GetSocket().AdoptDataSocket(fd);
    return OpenAssociation(pdu_, calling_ae, called_ae, "", "", kGreyMeta, "1.2.840.10008.1.2", 30);
  }

  // The request command set (Data Set Type saying whether a data set follows).
  static void Command(DcmObj& rq, uint16_t command_field, const std::string& sop_class,
                      const std::string& instance, bool with_data) {
    using namespace command;
    const bool create = command_field == kNCreateRQ;
    const uint16_t class_element = create ? 0x0002 : 0x0003;
    const uint16_t instance_element = create ? 0x1000 : 0x1001;
    uint32_t length = UILength(sop_class) + 3 * kUSLength;
    if (!instance.empty()) length += UILength(instance);
    if (command_field == kNActionRQ) length += kUSLength;
    AddUL(rq, 0x0000, length);
    AddUI(rq, class_element, sop_class);
    AddUS(rq, 0x0100, command_field);
    AddUS(rq, 0x0110, static_cast<uint16_t>(NextOddId()));
    AddUS(rq, 0x0800, with_data ? kDataSetFollows : kNoDataSet);
    if (!instance.empty()) AddUI(rq, instance_element, instance);
    if (command_field == kNActionRQ) AddUS(rq, 0x1008, 1);
  }

  // Sends only the command set of a request; false when the send failed.
  bool SendCommand(uint16_t command_field, const std::string& sop_class,
                   const std::string& instance, bool with_data) {
    DcmObj rq;
    Command(rq, command_field, sop_class, instance, with_data);
    return pdu_.Write(rq, 1) == 1;
  }

  // Sends a request with `command_field` (0x0110 ... 0x0150) for `sop_class` and
  // `instance` (affected UIDs for N-CREATE, requested ones otherwise), followed
  // by `data` when given and not empty; reads the response into `reply`.
  Response Request(uint16_t command_field, const std::string& sop_class,
                   const std::string& instance, DcmObj* data = nullptr, DcmObj* reply = nullptr) {
    using namespace command;
    const bool with_data = data != nullptr && data->Count() > 0;
    DcmObj rq;
    Command(rq, command_field, sop_class, instance, with_data);
    Response response;
    if (pdu_.Write(rq, 1) != 1) return response;
    if (with_data && pdu_.Write(*data, 0) != 1) return response;
    DcmObj rsp;
    if (!pdu_.Read(rsp)) return response;
    response.status = rsp.GetUS(0x0000, 0x0900);
    response.affected_uid = rsp.GetString(0x0000, 0x1000);
    if (rsp.GetUS(0x0000, 0x0800) != kNoDataSet) {
      DcmObj ignored;
      if (!pdu_.Read(reply != nullptr ? *reply : ignored)) response.status = -1;
    }
    return response;
  }

  // Releases the association (A-RELEASE-RQ, waits for the reply, closes).
  void Release() { pdu_.CloseAssociation(); }

  PDU_Service& Pdu() { return pdu_; }

 private:
  PDU_Service pdu_;
};

// Appends an element built from text with the dictionary VR.
inline void AddText(DcmObj& set, uint16_t group, uint16_t element, const std::string& text) {
  set.AddString(group, element, text);
}

// An image box N-SET data set: a Basic Grayscale Image Sequence of undefined
// length holding one 16-bit-allocated, `bits_stored` image of rows x columns.
inline void BuildGreyImageSet(DcmObj& set, uint16_t rows, uint16_t columns, uint16_t bits_stored,
                              const std::vector<uint8_t>& pixels) {
  set.AddTag(DcmTag(0x2020, 0x0110, "SQ", kUndefinedLength, nullptr));
  set.AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
  set.AddTag(DcmTag(0x0028, 0x0002, kNoVR, uint16_t{1}));
  set.AddString(0x0028, 0x0004, "MONOCHROME2");
  set.AddTag(DcmTag(0x0028, 0x0010, kNoVR, rows));
  set.AddTag(DcmTag(0x0028, 0x0011, kNoVR, columns));
  set.AddTag(DcmTag(0x0028, 0x0100, kNoVR, static_cast<uint16_t>(bits_stored == 8 ? 8 : 16)));
  set.AddTag(DcmTag(0x0028, 0x0101, kNoVR, bits_stored));
  set.AddTag(DcmTag(0x0028, 0x0102, kNoVR, static_cast<uint16_t>(bits_stored - 1)));
  set.AddTag(DcmTag(0x0028, 0x0103, kNoVR, uint16_t{0}));
  set.AddTag(DcmTag(0x7FE0, 0x0010, "OW", static_cast<int32_t>(pixels.size()), pixels.data()));
  set.AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
  set.AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
}

// Waits up to `limit` until the service on 127.0.0.1:`port` accepts an
// association to `called_ae` (opened, then released); false when it never did.
inline bool WaitForAssociation(int port, const std::string& called_ae,
                               std::chrono::milliseconds limit) {
  return test_support::WaitFor(
      [&] {
        MiniPrintScu probe;
        if (!probe.Open(port, called_ae)) return false;
        probe.Release();
        return true;
      },
      limit);
}

// One full print session on an open association: film session, one STANDARD\1,1
// film box, one image box set with `image`, film box print, deletes. Returns the
// statuses in that order (-1 for a request that got no response).
inline std::vector<int> RunPrintSession(MiniPrintScu& scu, DcmObj& image) {
  using namespace command;
  std::vector<int> statuses;
  DcmObj session_data;
  AddText(session_data, 0x2000, 0x0010, "1");
  const Response session = scu.Request(kNCreateRQ, kFilmSession, "", &session_data);
  statuses.push_back(session.status);
  DcmObj box_data;
  AddText(box_data, 0x2010, 0x0010, "STANDARD\\1,1");
  DcmObj box_reply;
  const Response box = scu.Request(kNCreateRQ, kFilmBox, "", &box_data, &box_reply);
  statuses.push_back(box.status);
  statuses.push_back(scu.Request(kNSetRQ, kGreyImageBox, box.affected_uid + "101", &image).status);
  statuses.push_back(scu.Request(kNActionRQ, kFilmBox, box.affected_uid).status);
  statuses.push_back(scu.Request(kNDeleteRQ, kFilmBox, box.affected_uid).status);
  statuses.push_back(scu.Request(kNDeleteRQ, kFilmSession, session.affected_uid).status);
  return statuses;
}

}  // namespace lumaxo::testing_scu

#endif  // LUMAXO_TESTS_SCP_MINIPRINTSCU_H_
