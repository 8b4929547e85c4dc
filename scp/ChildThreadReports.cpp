// What ChildThread tells the SCU beyond the print objects themselves: the
// printer's real state (N-GET Printer).
#include <cstdio>
#include <utility>
#include <vector>

#include "config/PrintingRule.h"
#include "dicom/DicomStatus.h"
#include "platform/Log.h"
#include "scp/ChildThread.h"

namespace lumaxo {
namespace {

using namespace dicom_status;
using Attribute = std::pair<uint16_t, uint16_t>;

constexpr char kPrinterName[] = "VelkoraSoft Lumaxo";

// The tags of an Attribute Identifier List (0000,1005) in the command set,
// which is always little endian; empty when it is absent or empty.
std::vector<Attribute> RequestedAttributes(const DcmObj& command_set) {
  std::vector<Attribute> wanted;
  for (int i = 0; i < command_set.Count(); ++i) {
    const DcmTag* tag = command_set.GetTag(i);
    if (tag == nullptr || tag->group() != 0x0000 || tag->element() != 0x1005) continue;
    const uint8_t* bytes = tag->data();
    // A peer's odd length leaves its last bytes out rather than reading past them.
    const int32_t length = bytes == nullptr ? 0 : tag->length();
    for (int32_t at = 0; at + 4 <= length; at += 4) {
      wanted.emplace_back(static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8),
                          static_cast<uint16_t>(bytes[at + 2] | bytes[at + 3] << 8));
    }
    break;
  }
  return wanted;
}

// Fills `out` with those of `available` (in tag order) that `wanted` names,
// or all of them when `wanted` is empty; 0x0107 when `wanted` names others.
uint16_t AnswerAttributes(const std::vector<std::pair<Attribute, std::string>>& available,
                          const std::vector<Attribute>& wanted, DcmObj& out) {
  uint16_t status = kSuccess;
  for (const Attribute& tag : wanted) {
    bool known = false;
    for (const auto& entry : available) known = known || entry.first == tag;
    if (!known) {
      status = kAttributeListWarning;
      char text[16];
      std::snprintf(text, sizeof text, "%04X,%04X", tag.first, tag.second);
      WriteLog(std::string("WARNING, N-GET, attribute not supported: ") + text);
    }
  }
  for (const auto& entry : available) {
    bool asked = wanted.empty();
    for (const Attribute& tag : wanted) asked = asked || tag == entry.first;
    if (asked) out.AddString(entry.first.first, entry.first.second, entry.second);
  }
  return status;
}

}  // namespace

bool ChildThread::PrinterStatusFromQueue() const {
  return state_.Configuration && state_.Configuration->PrinterStatusFromQueue;
}

std::string ChildThread::PrinterOfCalledAE() {
  if (film_session_.Created()) return film_session_.Printer();
  if (!state_.Rules || !state_.Configuration) return std::string();
  const std::optional<PrintingRule> rule =
      FindRule(called_ae_title_, *state_.Rules, state_.Configuration->AETIndex);
  return rule ? rule->Printer : std::string();
}

uint16_t ChildThread::GetPrinterAttributes() {
  const std::vector<Attribute> wanted = RequestedAttributes(command_);
  reported_printer_status_ = CurrentPrinterStatus(PrinterOfCalledAE(), *state_.Configuration);
  const std::vector<std::pair<Attribute, std::string>> available = {
      {{0x2110, 0x0010}, reported_printer_status_.status},
      {{0x2110, 0x0020}, reported_printer_status_.info},
      {{0x2110, 0x0030}, kPrinterName},
  };
  return AnswerAttributes(available, wanted, dataset_);
}

}  // namespace lumaxo
