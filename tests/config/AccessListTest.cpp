/*
 * Checks how access settings are understood. Network::Parse reads IPv4 and IPv6 networks with a
 * prefix, and Contains and Text are tried on them. AccessList::Read reads an "[ACCESS]" section of
 * a lumaxo.ini written to a temporary folder. Check then gives a verdict for a called title, a
 * calling title, an address and, optionally, the rule that serves the call.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/AccessList.h"
#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

TEST(AccessListTest, NetworksParseAndContainAddresses) {
  struct Case {
    const char* network;
    const char* address;
    bool contained;
  };
  // The /0 network holds any IPv4 address. An IPv4 network never holds an IPv6 address, and text
  // that is not an address is never held.
  const Case cases[] = {
      {"10.1.0.0/16", "10.1.200.3", true},
      {"10.1.0.0/16", "10.2.0.1", false},
      {"192.168.4.7/32", "192.168.4.7", true},
      {"192.168.4.7/32", "192.168.4.8", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"10.1.0.0/16", "::1", false},
      {"2001:db8::/32", "2001:db8:1::5", true},
      {"2001:db8::/32", "2001:db9::5", false},
      {"::1/128", "::1", true},
      {"10.0.0.0/8", "not an address", false},
  };
  for (const Case& c : cases) {
    const auto network = Network::Parse(c.network);
    ASSERT_TRUE(network) << c.network;
    EXPECT_EQ(network->Contains(c.address), c.contained) << c.network << " " << c.address;
    // Parsing round-trips: Text gives back exactly the string that was parsed.
    EXPECT_EQ(network->Text(), c.network);
  }
  // Rejected: no prefix, a prefix over 32 (IPv4) or 128 (IPv6), an empty prefix, and a
  // non-address.
  for (const char* bad : {"10.1.0.0", "10.1.0.0/33", "10.1.0.0/", "2001:db8::/129", "x/8"}) {
    EXPECT_FALSE(Network::Parse(bad)) << bad;
  }
}

TEST(AccessListTest, VerdictPerCalledTitleWithDefault) {
  test_support::TempFolder folder;
  const auto path = folder.Path() / "lumaxo.ini";
  test_support::WriteFile(path,
                          "[LUMAXO]\nPort=104\n[ACCESS]\n"
                          "FILM = CT01, MR02, 10.1.0.0/16\n"
                          "OPEN = *\n"
                          "NOBODY =\n"
                          "DEFAULT = 192.168.0.0/16\n"
                          "BROKEN = CT01, 10.1.0.0/99\n");
  const AccessList access = AccessList::Read(IniFile(path.string()));
  ASSERT_TRUE(access.Configured());
  // The entry with an unreadable network still counts as one of the five entries.
  ASSERT_EQ(access.Entries().size(), 5u);
  EXPECT_EQ(access.Entries()[4].unreadable, std::vector<std::string>{"10.1.0.0/99"});
  using V = AccessList::Verdict;
  struct Case {
    const char* called;
    const char* calling;
    const char* address;
    V verdict;
  };
  const Case cases[] = {
      {"FILM", "CT01", "10.1.0.5", V::kAllowed},
      {"FILM", "INTRUDER", "10.1.0.5", V::kCallingRefused},
      {"FILM", "MR02", "10.9.0.5", V::kAddressRefused},
      {"OPEN", "ANYONE", "203.0.113.9", V::kAllowed},
      {"NOBODY", "CT01", "10.1.0.5", V::kCallingRefused},
      {"OTHER", "ANYONE", "192.168.7.7", V::kAllowed},  // DEFAULT: networks only
      {"OTHER", "ANYONE", "10.1.0.5", V::kAddressRefused},
      {"BROKEN", "CT01", "10.1.0.5", V::kAllowed},       // the unreadable network is ignored
      {"film", "CT01", "10.1.0.5", V::kAddressRefused},  // titles are case-sensitive: DEFAULT
  };
  for (const Case& c : cases) {
    EXPECT_EQ(access.Check(c.called, c.calling, c.address), c.verdict)
        << c.called << " " << c.calling << " " << c.address;
  }
  // A missing file leaves the list unconfigured.
  EXPECT_FALSE(AccessList::Read(IniFile((folder.Path() / "none.ini").string())).Configured());
}

// A called AE title without a list of its own (and no DEFAULT) that falls to
// a rule through AETIndex gets that rule's list: a PACS rule restricted to its
// modalities cannot be reached by calling another title.
TEST(AccessListTest, ARuleReachedThroughTheDefaultKeepsItsList) {
  test_support::TempFolder folder;
  const auto path = folder.Path() / "lumaxo.ini";
  test_support::WriteFile(path, "[ACCESS]\nCTPACS = CT01\n");
  const AccessList access = AccessList::Read(IniFile(path.string()));
  using V = AccessList::Verdict;
  struct Case {
    const char* called;
    const char* calling;
    const char* served_by;
    V verdict;
  };
  // With no DEFAULT, an unknown called title is judged by the list of the rule in `served_by`.
  // When that rule has no list, or no rule serves the call, the caller is allowed.
  const Case cases[] = {
      {"CTPACS", "CT01", "CTPACS", V::kAllowed},
      {"CTPACS", "INTRUDER", "CTPACS", V::kCallingRefused},
      {"NOSUCHPRINTER", "INTRUDER", "CTPACS", V::kCallingRefused},
      {"NOSUCHPRINTER", "CT01", "CTPACS", V::kAllowed},
      {"NOSUCHPRINTER", "INTRUDER", "FILM", V::kAllowed},  // FILM has no list
      {"NOSUCHPRINTER", "INTRUDER", "", V::kAllowed},
  };
  for (const Case& c : cases) {
    // The lists here name only calling titles, so the fixed address plays no part in these
    // verdicts.
    EXPECT_EQ(access.Check(c.called, c.calling, "10.1.0.5", c.served_by), c.verdict)
        << c.called << " " << c.calling << " " << c.served_by;
  }
}

}  // namespace
}  // namespace lumaxo
