#include "net/PDU_Service.h"

#include <poll.h>

#include <algorithm>
#include <exception>

#include "dicom/BufData.h"
#include "dicom/ImageHeaderScan.h"
#include "dicom/Uid.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace lumaxo {
namespace {

// Transfer syntaxes a requestor can send on, in no particular rank.
bool IsUsableTransferSyntax(const std::string& uid) {
  static const char* const kUsable[] = {"1.2.840.10008.1.2.4.90",  "1.2.840.10008.1.2.4.70",
                                        "1.2.840.10008.1.2.4.100", "1.2.840.10008.1.2.4.102",
                                        "1.2.840.10008.1.2.1",     "1.2.840.10008.1.2",
                                        "1.2.840.10008.1.2.4.91",  "1.2.840.10008.1.2.4.50"};
  for (const char* usable : kUsable) {
    if (uid == usable) return true;
  }
  return false;
}

}  // namespace

PDU_Service::PDU_Service() {
  link_.SetInOrder(2);
  link_.SetOutOrder(2);
}

bool PDU_Service::Connect(const std::string& host, const std::string& port) {
  try {
    requestor_ = true;
    pdata_.ClearRemaining();
    UserInformation& info = assoc_rq_.UserInfo();
    info.SetMaximumLength(kMaximumLength);
    info.SetImpClass(kImplementationClassUid);
    info.SetImpVersion(kImplementationVersionName);

    // An empty host: the connection was adopted already (a socket pair, say).
    const bool adopted = host.empty() && link_.GetSocket().IsConnected();
    if (!adopted && !link_.GetSocket().Connect(host, port)) {
      WriteLog("ERROR, PDU_Service::Connect, Socket Level Error");
      return false;
    }
    if (LogAt(2)) WriteLog("INFO, Connected to: " + host + ":" + port);
    if (!assoc_rq_.Write(link_)) {
      WriteLog("ERROR, Association RQ failed!");
      link_.GetSocket().Close();
      return false;
    }
    link_.ClearReadFailed();
    const uint8_t type = link_.Get8();
    if (link_.ReadFailed()) {
      WriteLog("ERROR, PDU_Service::Connect, no answer to the association request");
      link_.GetSocket().Close();
      return false;
    }
    if (LogAt(2)) WriteLog("INFO, PDU_Service::Connect, Item Type: " + std::to_string(type));
    if (type == 3) {
      // The peer's own words: an unknown calling AE title needs a fix there.
      const bool read = assoc_rj_.Read(link_);
      WriteLog(std::string("ERROR, Association Rejected...") +
               (read ? " " + assoc_rj_.InWords() : std::string()));
      link_.GetSocket().Close();
      return false;
    }
    if (type != 2) {
      WriteLog("ERROR, Corrupt Transmission...");
      link_.GetSocket().Close();
      return false;
    }
    if (LogAt(2)) WriteLog("INFO, Association Accept::ReadDynamic");
    // A malformed accept cannot be trusted for its contexts or maximum length.
    if (!assoc_ac_.Read(link_) || !InterogateAAssociateAC()) {
      link_.GetSocket().Close();
      WriteLog("ERROR, PDU_Service::Connect, InterogateAAssociateAC failed");
      return false;
    }
    return true;
  } catch (const std::exception&) {
    WriteLog("ERROR, PDU_Service::Connect, indeterminate error");
    link_.GetSocket().Close();
    return false;
  }
}

bool PDU_Service::InterogateAAssociateAC() {
  const std::vector<PresentationContextAccept>& items = assoc_ac_.PresentationContextAccepts();
  if (items.empty()) WriteLog("WARNING, assocAC.PresContextAccepts Count==0");
  bool chosen = false;
  for (const PresentationContextAccept& item : items) {
    if (item.Result() != PresentationContextAccept::kAcceptance) continue;
    accepted_.push_back(item);
    if (LogAt(2)) {
      WriteLog("Presentation Context Accept ID: " + std::to_string(item.ID()) +
               ", Transfer Syntax: " + Printable(item.TransferSyntax()));
    }
    if (!chosen && IsUsableTransferSyntax(item.TransferSyntax())) {
      chosen = true;
      pdata_.SetPresentationContextID(item.ID());
    }
  }
  if (!chosen) {
    WriteLog("ERROR, Transfer Syntax is Empty");
    return false;
  }
  return true;
}

bool PDU_Service::GetTransferSyntaxUID(uint8_t id, std::string& uid) const {
  for (const PresentationContextAccept& item : accepted_) {
    if (item.ID() == id) {
      uid = item.TransferSyntax();
      return true;
    }
  }
  return false;
}

void PDU_Service::Abort() {
  abort_rq_.Write(link_);
  link_.GetSocket().Close();
}

bool PDU_Service::WaitForMessage(int milliseconds) {
  if (!IsConnected()) return false;
  if (link_.IncomingCount() > 0 || pdata_.InProgress()) return true;
  if (link_.GetSocket().HasBufferedBytes()) return true;  // TLS holds them, not the descriptor
  pollfd wanted{link_.GetSocket().DataDescriptor(), POLLIN, 0};
  if (wanted.fd < 0) return false;
  const int ready = ::poll(&wanted, 1, milliseconds < 0 ? 0 : milliseconds);
  // An interrupted wait counts as "look again": the caller's loop calls again.
  return ready > 0;
}

bool PDU_Service::Read(DcmObj& set) {
  connection_end_ = Socket::ReadEnd::kNone;
  lost_inside_pdu_ = false;
  aborted_by_peer_ = false;
  refusal_ = PDataTF::Refusal::kNone;
  if (!IsConnected()) {
    connection_end_ = Socket::ReadEnd::kError;
    return false;
  }
  pdata_.ClearComplete();
  bool complete = false;
  // Once a message has begun, all of it must arrive within the read time-out:
  // a byte now and then no longer keeps the association (and its memory) held.
  Socket& socket = link_.GetSocket();
  struct MessageDeadline {
    Socket& socket;
    bool set = false;
    void Start() {
      if (set || socket.HasDeadline() || socket.TimeOut() == 0) return;
      socket.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(socket.TimeOut()));
      set = true;
    }
    ~MessageDeadline() {
      if (set) socket.ClearDeadline();
    }
  } message_deadline{socket};
  // A P-DATA read that failed: a protocol error is answered with an abort; a
  // connection that ended is reported by the caller.
  auto pdata_failed = [this]() {
    if (pdata_.ProtocolError()) {
      WriteLog("ERROR, PDU_Service::Read, pdata.ReadDynamic(Link)");
      Abort();
      return false;
    }
    if (!link_.PeerClosed()) WriteLog("ERROR, PDU_Service::Read, pdata.ReadDynamic(Link)");
    connection_end_ = link_.GetSocket().LastReadEnd();
    if (connection_end_ == Socket::ReadEnd::kNone) connection_end_ = Socket::ReadEnd::kError;
    lost_inside_pdu_ = true;
    return false;
  };
  if (pdata_.InProgress()) {
    message_deadline.Start();
    if (!pdata_.ReadDynamic(link_)) return pdata_failed();
    complete = pdata_.Complete();
  }
  while (!complete) {
    // Waiting for the next PDU: a peer that closes or stays silent here ends
    // the association without any fault in what it sent.
    const Socket::ReadEnd end = link_.AwaitIncoming();
    if (end != Socket::ReadEnd::kNone) {
      connection_end_ = end;
      return false;
    }
    link_.ClearReadFailed();
    const uint8_t type = link_.Get8();
    if (link_.ReadFailed()) {
      connection_end_ = Socket::ReadEnd::kError;
      return false;
    }
    message_deadline.Start();
    switch (type) {
      case 4:
        if (!pdata_.ReadDynamic(link_)) return pdata_failed();
        complete = pdata_.Complete();
        break;
      case 5:
        release_rq_.Read(link_);
        release_rp_.Write(link_);
        if (LogAt(2)) WriteLog("INFO, PDU_Service::Read Release-RQ");
        return false;
      case 6:
        link_.GetSocket().Close();
        WriteLog("WARNING, PDU_Service::Read Release-RSP");
        return false;
      case 7:
        // The peer gave up on the association: a data set announced by its
        // command set will not come, as if the connection had ended.
        link_.GetSocket().Close();
        WriteLog("WARNING, PDU_Service::Read Abort-RQ");
        connection_end_ = Socket::ReadEnd::kPeerClosed;
        aborted_by_peer_ = true;
        return false;
      case 1:
      case 2: {
        link_.Get8();
        const uint32_t length = link_.Get32();
        if (!link_.ReadFailed()) link_.Skip(length);
        Abort();
        WriteLog(type == 1 ? "ERROR, PDU_Service::Read Associate-RQ"
                           : "ERROR, PDU_Service::Read Associate-AC");
        return false;
      }
      case 3:
        Abort();
        WriteLog("ERROR, PDU_Service::Read Associate-RJ");
        return false;
      default:
        Abort();
        WriteLog("ERROR, PDU_Service::Read Protocol Error");
        return false;
    }
  }
  const bool command = (pdata_.LastMessageControlHeader() & PDataTF::kCommand) != 0;
  if (pdata_.Refused() != PDataTF::Refusal::kNone) {
    refusal_ = pdata_.Refused();
    if (command) Abort();  // a request that cannot be read cannot be answered
    return false;
  }
  const bool parsed =
      ParseRawVRIntoDCM(pdata_.MessageBuffer(), set, pdata_.PresentationContextID(), command);
  pdata_.ReleaseHeld();
  if (parsed) return true;
  if (decoded_over_budget_) {
    // Read whole but not kept (logged): answered like a message dropped as it
    // arrived for the budget.
    refusal_ = PDataTF::Refusal::kBudget;
    if (command) Abort();
    return false;
  }
  // A data set with too many elements gets its answer from the caller.
  if (refusal_ == PDataTF::Refusal::kTooManyElements && !command) return false;
  Abort();
  WriteLog("ERROR, PDU_Service::Read ParseRawVRIntoDCM()");
  return false;
}

void PDU_Service::SetImageLimit(uint64_t max_pixels) {
  if (max_pixels == 0) {
    pdata_.SetDataSetCheck({});
    return;
  }
  pdata_.SetDataSetCheck([this, max_pixels](const std::vector<uint8_t>& start, bool complete) {
    std::string uid;
    GetTransferSyntaxUID(pdata_.PresentationContextID(), uid);
    ImageHeader header;
    const bool reached = ScanImageHeader(start.data(), start.size(), uid != kImplicitVRLittleEndian,
                                         uid == kExplicitVRBigEndian, &header);
    if (!reached) {
      return complete || start.size() >= PDataTF::kCheckBytes ? PDataTF::Verdict::kAccept
                                                              : PDataTF::Verdict::kUndecided;
    }
    const uint64_t pixels = uint64_t{header.rows} * header.columns;
    const bool too_many = pixels > max_pixels;
    const bool too_long =
        header.pixel_data_length != 0xFFFFFFFFu && header.pixel_data_length / 4 > max_pixels;
    if (!too_many && !too_long) return PDataTF::Verdict::kAccept;
    WriteLog("ERROR, PDU_Service::Read, an image of " + std::to_string(header.rows) + "x" +
             std::to_string(header.columns) + " with " + std::to_string(header.pixel_data_length) +
             " bytes of Pixel Data is more than any film can use (" + std::to_string(max_pixels) +
             " pixels); its data set is dropped as it arrives");
    return PDataTF::Verdict::kRefuse;
  });
}

bool PDU_Service::ParseRawVRIntoDCM(Buffer& message, DcmObj& set, uint8_t presentation_context_id,
                                    bool command) {
  std::string uid;
  if (!GetTransferSyntaxUID(presentation_context_id, uid)) {
    WriteLog("ERROR, PDU_Service::ParseRawVRIntoDCM GetTransferSyntaxUID()");
    message.TakeIncoming();
    return false;
  }
  set.SetTransferSyntax(uid);
  if (LogAt(2))
    WriteLog("INFO, PDU_Service::ParseRawVRIntoDCM, Transfer Syntax: " + Printable(uid));
  set.SetExplicitVR(uid != kImplicitVRLittleEndian);
  // Command sets are little-endian whatever the context says.
  const bool big_endian = !command && uid == kExplicitVRBigEndian;
  set.SetBigEndian(big_endian);
  // Decoded where the bytes arrived: large values share them (no copy).
  const uint8_t* begin = nullptr;
  size_t count = 0;
  std::shared_ptr<const void> owner = message.TakeIncomingShared(&begin, &count);
  BufData buf(std::move(owner), begin, count, big_endian);
  decoded_over_budget_ = false;
  bool too_many = false;
  if (!buf.ReadOjb(&set, &too_many, true)) {
    if (too_many) {
      // Decoded elements cost far more than their bytes: the rest is not read.
      set.Clear();
      refusal_ = PDataTF::Refusal::kTooManyElements;
      WriteLog(std::string("ERROR, PDU_Service::Read, ") + (command ? "a command" : "a data") +
               " set of more than " + std::to_string(kMaxElementsPerDataSet) +
               " elements is dropped");
      return false;
    }
    if (buf.OverBudget()) {
      decoded_over_budget_ = true;
      const size_t elements = static_cast<size_t>(set.Count());
      set.Clear();
      WriteLog("ERROR, PDU_Service::ParseRawVRIntoDCM, a message of " + std::to_string(count) +
               " bytes decodes into more elements than the memory budget of " +
               std::to_string(MemoryBudget::Limit() >> 20) + " MB for all associations (" +
               std::to_string(MemoryBudget::Held() >> 20) + " MB held) holds; dropped after " +
               std::to_string(elements) + " elements");
      return false;
    }
    WriteLog("ERROR, PDU_Service::ParseRawVRIntoDCM buf.ReadOjb()");
    return false;
  }
  if (dump_) DumpSet(set, " << ");
  return true;
}

void PDU_Service::DumpSet(const DcmObj& set, const char* arrow) {
  WriteLog(Printable(TrimControl(assoc_ac_.CallingApTitle())) + arrow +
           Printable(TrimControl(assoc_ac_.CalledApTitle())));
  // Naming an element relabels its VR from the dictionary; the dump works on
  // copies so that the log level never changes what is sent or received.
  for (int i = 0; i < set.Count(); ++i) {
    DcmTag copy = *set.GetTag(i);
    if (copy.group() == 0x0000) copy.LookupVR();
    WriteLog(copy.Dump(0));
  }
  WriteLog("");
}

void PDU_Service::ParseDCMIntoRawVR(DcmObj& set) {
  if (dump_) DumpSet(set, " >> ");
  BufData buf(set.bigEndian());
  buf.WriteObj(set);
  const std::vector<uint8_t>& bytes = buf.Bytes();
  pdata_.MessageBuffer().Write(bytes.data(), bytes.size());
}

int PDU_Service::Write(DcmObj& set, int mode) {
  if (pdata_.PresentationContextID() == 0) {
    WriteLog("ERROR, PDU_Service::Write, pdata.PresentationContextID is 0");
    return 0;
  }
  ParseDCMIntoRawVR(set);
  pdata_.SetMessageControlHeader(mode == 1 ? PDataTF::kCommand : 0);
  UserInformation& accepted = assoc_ac_.UserInfo();
  if (accepted.MaximumLength() > kMaximumLength) {
    accepted.SetMaximumLength(kMaximumLength);
    if (LogAt(2)) WriteLog("INFO, PDU_Service::Write, MaximumLength set to 16384");
  }
  uint32_t limit = accepted.MaximumLength();
  // A maximum of a few bytes would turn one response into thousands of PDUs
  // with more header than data; no real peer announces one (0 is "no limit").
  if (limit != 0 && limit < kMinimumLength) limit = kMinimumLength;
  // As acceptor, a requestor that can take only smaller PDUs gets smaller ones.
  const uint32_t peer = assoc_rq_.UserInfo().MaximumLength();
  if (!requestor_ && peer != 0 && peer < limit) limit = std::max(peer, kMinimumLength);
  pdata_.SetFragmentSize(limit - 6);
  return pdata_.Write(link_);
}

bool PDU_Service::CloseAssociation() {
  pdata_.ClearRemaining();
  if (IsConnected()) {
    release_rq_.Write(link_);
    release_rp_.ReadDynamic(link_);
    link_.GetSocket().Close();
  }
  return true;
}

}  // namespace lumaxo
