/*
 * Checks how the service reads its own port and listen-address settings and whether it can listen
 * on an address. A port setting is a number from 1 to 65535 or a TCP service name, and 0 is
 * returned for anything refused, with the reason text filled in. Bind addresses must be numeric
 * and are turned into a list of canonical text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/PortNumber.h"

namespace lumaxo {
namespace {

TEST(ParsePortSettingTest, NumbersInRangeAndServiceNamesOnly) {
  struct Case {
    const char* text;
    uint16_t port;  // 0: refused
  };
  // Leading zeros are accepted ("00104" gives 104). 0 and 65536 fall just outside the range. A
  // 20-digit number that no integer type can hold is refused rather than wrapped, and trailing
  // text ("104x") is refused too.
  const Case cases[] = {
      {"104", 104},  {"11112", 11112}, {"65535", 65535}, {"00104", 104},
      {"0", 0},      {"65536", 0},     {"70000", 0},     {"99999999999999999999", 0},
      {"eleven", 0}, {"", 0},          {"-1", 0},        {"104x", 0},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(ParsePortSetting(c.text, reason), c.port) << c.text;
    // The reason is empty exactly when a port is returned, so a caller can test either one.
    EXPECT_EQ(reason.empty(), c.port != 0) << c.text << ": " << reason;
  }
  std::string reason;
  // Service names are looked up in the system's services database, so the name case runs only
  // where that file exists.
  if (std::filesystem::exists("/etc/services")) {
    EXPECT_EQ(ParsePortSetting("acr-nema", reason), 104) << "a name of the services database";
  }
  ParsePortSetting("70000", reason);
  EXPECT_EQ(reason, "is not a port from 1 to 65535");
  ParsePortSetting("eleven", reason);
  EXPECT_EQ(reason, "is neither a number nor a TCP service name");
}

// Addresses are written in many ways but compared and logged in one: each is
// kept in its canonical text, once; a host name is refused, not looked up.
TEST(ParseBindAddressesTest, NumericAddressesInCanonicalTextOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> addresses;
    const char* refused;  // the entry named in the reason; nullptr: accepted
  };
  const Case cases[] = {
      {"", {}, nullptr},
      {" , ", {}, nullptr},
      {"127.0.0.1", {"127.0.0.1"}, nullptr},
      {"127.0.0.1, ::1", {"127.0.0.1", "::1"}, nullptr},
      {"[::1] 0:0:0:0:0:0:0:1,127.0.0.1", {"::1", "127.0.0.1"}, nullptr},
      {"0.0.0.0,::", {"0.0.0.0", "::"}, nullptr},
      {"2001:DB8::0:1", {"2001:db8::1"}, nullptr},
      {"127.0.0.1, localhost", {}, "localhost"},
      {"10.0.0.256", {}, "10.0.0.256"},
      {"127.0.0.1/8", {}, "127.0.0.1/8"},
  };
  for (const Case& c : cases) {
    // The vector starts with "stale" to show that parsing replaces its contents. The refused cases
    // expect it to be left empty, not partly filled.
    std::vector<std::string> addresses{"stale"};
    std::string reason;
    // Spaces, commas and brackets all separate entries. "[::1]" and "0:0:0:0:0:0:0:1" both give
    // "::1", which is kept once. "2001:DB8::0:1" is lowered and compressed to "2001:db8::1", and a
    // prefix such as "/8" is refused.
    EXPECT_EQ(ParseBindAddresses(c.text, addresses, reason), c.refused == nullptr) << c.text;
    EXPECT_EQ(addresses, c.addresses) << c.text;
    if (c.refused != nullptr) {
      EXPECT_EQ(reason, std::string("\"") + c.refused + "\" is not an IPv4 or IPv6 address");
    }
  }
}

TEST(CanListenOnTest, AnAddressOfNoInterfaceOrNoAddressAtAllCannotBeListenedOn) {
  // The out-parameter receives an errno value that tells the two failures apart.
  int error = 0;
  EXPECT_FALSE(CanListenOn(11112, error, "192.0.2.1"));  // documentation range, on no host
  EXPECT_EQ(error, EADDRNOTAVAIL);
  EXPECT_FALSE(CanListenOn(11112, error, "not-an-address"));
  EXPECT_EQ(error, EINVAL);
}

}  // namespace
}  // namespace lumaxo
