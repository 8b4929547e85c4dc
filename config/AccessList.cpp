/*
 * Parses the ACCESS section into one AccessEntry per key and decides whether a calling title at a
 * peer address may use a called title. Both address families are held as 16 bytes, IPv4 in mapped
 * form, so Parse, Contains and Text share one layout. Check finds the entry through EntryFor and
 * tests titles before networks. WriteSection and EntryText turn entries back into key values.
 */
#include "config/AccessList.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "platform/IniFile.h"
#include "platform/Text.h"

namespace lumaxo {
namespace {

constexpr char kSection[] = "ACCESS";
constexpr char kDefault[] = "DEFAULT";

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Title comparison ignores surrounding blanks but is case-sensitive: "PRINT " matches "PRINT",
// while "print" does not.
bool SameTitle(const std::string& a, const std::string& b) { return Trimmed(a) == Trimmed(b); }

// Dotted IPv4 or IPv6 text as 16 bytes (IPv4 mapped); nullopt otherwise.
std::optional<std::array<uint8_t, 16>> ParseAddress(const std::string& text, bool* v4) {
  std::array<uint8_t, 16> bytes{};
  in_addr four{};
  if (::inet_pton(AF_INET, text.c_str(), &four) == 1) {
    // Ten zero bytes followed by 0xFF 0xFF give the IPv4-mapped form that Text later recognises.
    bytes[10] = 0xFF;
    bytes[11] = 0xFF;
    std::memcpy(bytes.data() + 12, &four, 4);
    if (v4) *v4 = true;
    return bytes;
  }
  in6_addr six{};
  if (::inet_pton(AF_INET6, text.c_str(), &six) == 1) {
    std::memcpy(bytes.data(), &six, 16);
    if (v4) *v4 = false;
    return bytes;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Network> Network::Parse(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  bool v4 = false;
  const auto address = ParseAddress(Trimmed(text.substr(0, slash)), &v4);
  if (!address) return std::nullopt;
  const std::string bits_text = Trimmed(text.substr(slash + 1));
  // Allowing at most three digits keeps std::stoi from overflowing and rejects signs and inner
  // blanks; "/040" passes this check but then fails the range test below.
  if (bits_text.empty() || bits_text.size() > 3 ||
      !std::all_of(bits_text.begin(), bits_text.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int bits = std::stoi(bits_text);
  if (bits > (v4 ? 32 : 128)) return std::nullopt;
  Network network;
  network.address = *address;
  network.prefix_bits = v4 ? 96 + bits : bits;
  return network;
}

bool Network::Contains(const std::string& text) const {
  const auto address = ParseAddress(text, nullptr);
  if (!address) return false;
  int bits = prefix_bits;
  // Whole bytes are compared while eight or more bits remain, then one masked byte: 20 bits
  // compare bytes 0 and 1 fully and byte 2 under mask 0xF0. A prefix of 0 skips the loop and
  // matches any address that parses.
  for (size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
    if (((*address)[i] & mask) != (this->address[i] & mask)) return false;
  }
  return true;
}

std::string Network::Text() const {
  const bool v4 =
      prefix_bits >= 96 &&
      std::all_of(address.begin(), address.begin() + 10, [](uint8_t b) { return b == 0; }) &&
      address[10] == 0xFF && address[11] == 0xFF;
  char text[INET6_ADDRSTRLEN] = {};
  if (v4) {
    ::inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
    return std::string(text) + "/" + std::to_string(prefix_bits - 96);
  }
  ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
  return std::string(text) + "/" + std::to_string(prefix_bits);
}

AccessList AccessList::Read(const IniFile& ini) {
  AccessList list;
  for (const std::string& key : ini.Keys(kSection)) {
    list.entries_.push_back(ParseEntry(key, ini.ReadString(kSection, key, "")));
  }
  return list;
}

std::string AccessList::EntryText(const AccessEntry& entry) {
  std::string text;
  auto add = [&text](const std::string& token) { text += (text.empty() ? "" : ", ") + token; };
  for (const std::string& title : entry.calling_titles) add(title);
  for (const Network& network : entry.networks) add(network.Text());
  for (const std::string& token : entry.unreadable) add(token);
  return text;
}

bool AccessList::WriteSection(const std::vector<AccessEntry>& entries, const std::string& path) {
  IniFile ini(path);
  // Every existing key is removed first, so an entry dropped from the vector leaves no key behind.
  for (const std::string& key : ini.Keys(kSection)) ini.RemoveKey(kSection, key);
  for (const AccessEntry& entry : entries) {
    ini.WriteString(kSection, Trimmed(entry.called_ae), EntryText(entry));
  }
  return ini.UpdateFile();
}

AccessEntry AccessList::ParseEntry(const std::string& called_ae, const std::string& value) {
  AccessEntry entry;
  entry.called_ae = called_ae;
  size_t start = 0;
  // Using <= lets the token after the last comma be read; an empty value or a trailing comma only
  // yields empty tokens, which are skipped.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    const std::string token = Trimmed(value.substr(start, comma - start));
    start = comma + 1;
    if (token.empty()) continue;
    if (token.find('/') != std::string::npos) {
      if (auto network = Network::Parse(token)) {
        entry.networks.push_back(*network);
      } else {
        entry.unreadable.push_back(token);
      }
    } else if (token.size() > 16 || Printable(token) != token) {
      entry.unreadable.push_back(token);
    } else {
      entry.calling_titles.push_back(token);
    }
  }
  return entry;
}

const AccessEntry* AccessList::EntryFor(const std::string& called_ae,
                                        const std::string& served_by) const {
  // Keys are tried in the order called title, DEFAULT, served_by, and for each key the first entry
  // in entries_ that matches wins, so a title's own key overrides DEFAULT wherever each sits in
  // the file.
  for (const std::string& key : {called_ae, std::string(kDefault), served_by}) {
    if (key.empty()) continue;
    for (const AccessEntry& candidate : entries_) {
      if (SameTitle(candidate.called_ae, key)) return &candidate;
    }
  }
  return nullptr;
}

AccessList::Verdict AccessList::Check(const std::string& called_ae, const std::string& calling_ae,
                                      const std::string& peer_address,
                                      const std::string& served_by) const {
  const AccessEntry* entry = EntryFor(called_ae, served_by);
  if (entry == nullptr) return Verdict::kAllowed;
  // A key with nothing readable allows nobody rather than everybody.
  if (entry->calling_titles.empty() && entry->networks.empty()) return Verdict::kCallingRefused;
  // Titles are tested before networks, so an association that fails both is reported as
  // kCallingRefused.
  const bool any_title = entry->calling_titles.empty() ||
                         std::find(entry->calling_titles.begin(), entry->calling_titles.end(),
                                   "*") != entry->calling_titles.end();
  if (!any_title && std::none_of(entry->calling_titles.begin(), entry->calling_titles.end(),
                                 [&](const std::string& t) { return SameTitle(t, calling_ae); })) {
    return Verdict::kCallingRefused;
  }
  // A peer address that does not parse matches no network, so it is refused whenever networks are
  // listed.
  if (!entry->networks.empty() &&
      std::none_of(entry->networks.begin(), entry->networks.end(),
                   [&](const Network& n) { return n.Contains(peer_address); })) {
    return Verdict::kAddressRefused;
  }
  return Verdict::kAllowed;
}

}  // namespace lumaxo
