// Small byte-text helpers shared by the layers.
#ifndef LUMAXO_PLATFORM_TEXT_H_
#define LUMAXO_PLATFORM_TEXT_H_

#include <string>
#include <string_view>

namespace lumaxo {

// `text` without the blanks and control characters (every byte up to 32) at
// both ends, as AE titles and identifiers are compared.
std::string TrimControl(std::string_view text);

// Text from a peer or a file made safe for one log line: control characters
// (below 0x20, and 0x7F) become "." so that it cannot break a line or forge one.
std::string Printable(std::string_view text);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_TEXT_H_
