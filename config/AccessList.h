// Who may print through which called AE title: the "ACCESS" section of
// "lumaxo.ini". Each key is a called AE title, or DEFAULT for every called AE
// title without a key of its own; its value lists, separated by commas, the
// calling AE titles and the networks (written with a prefix length:
// "10.1.0.0/16", "192.168.4.7/32", "2001:db8::/32") allowed to use it; "*"
// allows any calling AE title. Without the section, or for a called AE title
// that neither has a key nor falls under DEFAULT nor is served by a rule whose
// title has a key, the list allows everyone. (While the section has a key, the
// service refuses a called AE title that no printing rule serves before it
// asks the list: scp/ChildThread.)
//
// An association passes when its calling AE title is listed (or no title is
// listed, or "*") and its peer address lies in a listed network (or no network
// is listed). Read once with the configuration; immutable afterwards, so it
// may be shared by any number of threads.
#ifndef LUMAXO_CONFIG_ACCESSLIST_H_
#define LUMAXO_CONFIG_ACCESSLIST_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumaxo {

class IniFile;

// An IPv4 or IPv6 network. IPv4 addresses are kept as IPv4-mapped IPv6.
struct Network {
  std::array<uint8_t, 16> address{};
  int prefix_bits = 128;

  // "a.b.c.d/n" (n 0..32) or an IPv6 address "/n" (n 0..128); nullopt when
  // the text is neither.
  static std::optional<Network> Parse(const std::string& text);
  // Whether `address` (dotted IPv4 or IPv6 text) lies in this network; false
  // for text that is no address.
  bool Contains(const std::string& address) const;
  std::string Text() const;
};

struct AccessEntry {
  std::string called_ae;                    // "DEFAULT" for the default entry
  std::vector<std::string> calling_titles;  // empty or with "*": any
  std::vector<Network> networks;            // empty: any
  std::vector<std::string> unreadable;      // tokens that were neither (for --check)
};

class AccessList {
 public:
  // Reads the "ACCESS" section of `ini`. Never fails; tokens that are neither a
  // title nor a network are kept in `unreadable` and allow nothing.
  static AccessList Read(const IniFile& ini);

  // One entry as Read makes it from the key `called_ae` and its `value`.
  static AccessEntry ParseEntry(const std::string& called_ae, const std::string& value);
  // The value of `entry`'s key: its calling titles, networks and unreadable
  // tokens, separated by ", " (ParseEntry gives the entry back).
  static std::string EntryText(const AccessEntry& entry);

  // Replaces the "ACCESS" section of the file at `path` with one key per entry
  // (no entries: no keys, so everyone may print), keeping every other line.
  // False when the file cannot be written; it then stays as it was.
  static bool WriteSection(const std::vector<AccessEntry>& entries, const std::string& path);

  // False when the section is missing or empty: everyone may print.
  bool Configured() const { return !entries_.empty(); }
  const std::vector<AccessEntry>& Entries() const { return entries_; }

  enum class Verdict { kAllowed, kCallingRefused, kAddressRefused };
  // The list that applies to `called_ae`: its own key, else DEFAULT, else the
  // key of `served_by` (the AE title of the rule that serves the called title
  // through AETIndex; empty: none), so that a rule's list cannot be passed by
  // calling another title that falls to it. Null when none applies.
  const AccessEntry* EntryFor(const std::string& called_ae,
                              const std::string& served_by = "") const;
  // The verdict for an association from `calling_ae` at `peer_address` to
  // `called_ae` (titles without padding, as logged), by the list EntryFor
  // finds.
  Verdict Check(const std::string& called_ae, const std::string& calling_ae,
                const std::string& peer_address, const std::string& served_by = "") const;

 private:
  std::vector<AccessEntry> entries_;
};

}  // namespace lumaxo

#endif  // LUMAXO_CONFIG_ACCESSLIST_H_
