#include <gtest/gtest.h>

#include <filesystem>

#include "platform/PortNumber.h"

namespace lumaxo {
namespace {

TEST(ParsePortSettingTest, NumbersInRangeAndServiceNamesOnly) {
  struct Case {
    const char* text;
    uint16_t port;  // 0: refused
  };
  const Case cases[] = {
      {"104", 104},  {"11112", 11112}, {"65535", 65535}, {"00104", 104},
      {"0", 0},      {"65536", 0},     {"70000", 0},     {"99999999999999999999", 0},
      {"eleven", 0}, {"", 0},          {"-1", 0},        {"104x", 0},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(ParsePortSetting(c.text, reason), c.port) << c.text;
    EXPECT_EQ(reason.empty(), c.port != 0) << c.text << ": " << reason;
  }
  std::string reason;
  if (std::filesystem::exists("/etc/services")) {
    EXPECT_EQ(ParsePortSetting("acr-nema", reason), 104) << "a name of the services database";
  }
  ParsePortSetting("70000", reason);
  EXPECT_EQ(reason, "is not a port from 1 to 65535");
  ParsePortSetting("eleven", reason);
  EXPECT_EQ(reason, "is neither a number nor a TCP service name");
}

}  // namespace
}  // namespace lumaxo
