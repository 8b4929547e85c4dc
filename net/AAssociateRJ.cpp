/*
 * Reads, writes and describes A-ASSOCIATE-RJ, a ten-byte PDU whose last three bytes are result,
 * source and reason.
 */
#include "net/AAssociateRJ.h"

namespace lumaxo {

bool AAssociateRJ::Read(Buffer& link) {
  link.ClearReadFailed();
  // The type byte was taken by the caller; the reserved bytes are read past and the length is
  // stored without being checked.
  link.Get8();  // reserved
  length_ = link.Get32();
  link.Get8();  // reserved
  result_ = link.Get8();
  source_ = link.Get8();
  reason_ = link.Get8();
  return !link.ReadFailed();
}

bool AAssociateRJ::Write(Buffer& link, uint8_t result, uint8_t source, uint8_t reason) {
  link.Put8(0x03);
  link.Put8(0);
  link.Put32(4);
  link.Put8(0);
  link.Put8(result);
  link.Put8(source);
  link.Put8(reason);
  return link.Flush();
}

std::string AAssociateRJ::InWords(uint8_t result, uint8_t source, uint8_t reason) {
  // Results 1 and 2 become words; any other is named by number.
  const std::string result_text = result == 1   ? "rejected-permanent"
                                  : result == 2 ? "rejected-transient"
                                                : "result " + std::to_string(result);
  std::string by;
  std::string why;
  switch (source) {
    // Reason texts depend on the source: reason 2 is an unsupported context name from the user but
    // an unsupported protocol version from the ACSE provider.
    case 1:
      by = "the service user";
      why = reason == 1   ? "no reason given"
            : reason == 2 ? "application context name not supported"
            : reason == 3 ? "calling AE title not recognized"
            : reason == 7 ? "called AE title not recognized"
                          : "";
      break;
    case 2:
      by = "the service provider (ACSE)";
      why = reason == 1 ? "no reason given" : reason == 2 ? "protocol version not supported" : "";
      break;
    case 3:
      by = "the service provider (presentation)";
      why = reason == 1 ? "temporary congestion" : reason == 2 ? "local limit exceeded" : "";
      break;
    default:
      by = "source " + std::to_string(source);
  }
  // Unknown reasons, and every reason under an unknown source, fall back to their number.
  if (why.empty()) why = "reason " + std::to_string(reason);
  // The raw numbers are appended in every case, so a log line still shows them after the words.
  return result_text + " by " + by + ": " + why + " (result " + std::to_string(result) +
         ", source " + std::to_string(source) + ", reason " + std::to_string(reason) + ")";
}

}  // namespace lumaxo
