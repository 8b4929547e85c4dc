// The systemd unit of the service: what systemd-analyze says about it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/SystemdUnit.h"
#include "service/ServiceInstall.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ServiceUnitTest, RunsAsTheAccountInASandboxWithItsFoldersWritable) {
  const std::string text = FormatUnitFile(ServiceUnit("/opt/my lumaxo/100%/lumaxod"));
  for (const char* line : {
           "Type=notify\n",
           "ExecStart=\"/opt/my lumaxo/100%%/lumaxod\"\n",
           "ExecReload=/bin/kill -HUP $MAINPID\n",
           "User=lumaxo\n",
           "Group=lumaxo\n",
           "AmbientCapabilities=CAP_NET_BIND_SERVICE\n",
           "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n",
           "NoNewPrivileges=yes\n",
           "ProtectSystem=strict\n",
           "ReadWritePaths=\"-/opt/my lumaxo/100%%/logs\" \"-/opt/my lumaxo/100%%/messages\" "
           "\"-/opt/my lumaxo/100%%/filmbox\" \"-/opt/my lumaxo/100%%/imagebox\"\n",
           "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n",
           "LimitNOFILE=65536\n",
           "WantedBy=multi-user.target\n",
       }) {
    EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
  }
}

TEST(ServiceUnitTest, ImageDirElsewhereIsWritableToo) {
  const test_support::TempFolder temp("lumaxo_unit_");
  const std::string folder = temp.Path().string() + "/";
  test_support::WriteFile(temp.Path() / "lumaxo.ini", "[LUMAXO]\nImageDir=/srv/prints/\n");
  const SystemdUnit unit = ServiceUnit(folder + "lumaxod");
  ASSERT_EQ(unit.WritableFolders.size(), 5u);
  EXPECT_EQ(unit.WritableFolders.back(), "/srv/prints");
  test_support::WriteFile(temp.Path() / "lumaxo.ini",
                          "[LUMAXO]\nImageDir=" + folder + "imagebox/\n");
  EXPECT_EQ(ServiceUnit(folder + "lumaxod").WritableFolders.size(), 4u);
}

// The memory budget set by hand becomes the unit's MemoryMax with the
// service's fixed overhead on top; the default budget sets none.
TEST(ServiceUnitTest, MemoryMaxIsTheBudgetPlusTheOverhead) {
  const test_support::TempFolder temp("lumaxo_unit_");
  const std::string folder = temp.Path().string() + "/";
  EXPECT_EQ(FormatUnitFile(ServiceUnit(folder + "lumaxod")).find("MemoryMax="), std::string::npos);
  test_support::WriteFile(temp.Path() / "lumaxo.ini", "[LUMAXO]\nMemoryBudgetMB=256\n");
  EXPECT_TRUE(Has(FormatUnitFile(ServiceUnit(folder + "lumaxod")), "\nMemoryMax=352M\n"));
}

// With a BindAddress the unit's IP firewall matches who may print: the
// networks of the access lists (when every called title is held to some), or
// the loopback alone for a service listening there; never a firewall that
// would cut off peers the settings let print, or a PACS known by name only.
TEST(ServiceUnitTest, BindAddressGivesTheUnitAnIpFirewallMatchingTheAccessLists) {
  const test_support::TempFolder temp("lumaxo_unit_");
  const std::string folder = temp.Path().string() + "/";
  struct Case {
    const char* ini;
    const char* allow;  // nullptr: no firewall
  };
  const Case cases[] = {
      {"[LUMAXO]\nPort=104\n", nullptr},
      {"[LUMAXO]\nBindAddress=127.0.0.1, ::1\n", "localhost"},
      {"[LUMAXO]\nBindAddress=10.1.0.5\n", nullptr},  // anyone on that network may print
      {"[LUMAXO]\nBindAddress=10.1.0.5\n[ACCESS]\nFILM=CT01, 10.1.0.0/16\n"
       "DEFAULT=192.168.4.0/24, 2001:db8::/32\n[PACS]\nIP=10.2.0.9\n",
       "localhost 10.1.0.0/16 192.168.4.0/24 2001:db8::/32 10.2.0.9"},
      {"[LUMAXO]\nBindAddress=10.1.0.5\n[ACCESS]\nFILM=CT01\nDEFAULT=192.168.4.0/24\n",
       nullptr},  // FILM may be used from anywhere
      {"[LUMAXO]\nBindAddress=10.1.0.5\n[ACCESS]\nFILM=10.1.0.0/16\n", nullptr},  // no DEFAULT
      {"[LUMAXO]\nBindAddress=127.0.0.1\n[PACS]\nIP=pacs.example.org\n", nullptr},
  };
  for (const Case& c : cases) {
    test_support::WriteFile(temp.Path() / "lumaxo.ini", c.ini);
    const std::string text = FormatUnitFile(ServiceUnit(folder + "lumaxod"));
    if (c.allow == nullptr) {
      EXPECT_FALSE(Has(text, "IPAddress")) << c.ini << text;
    } else {
      EXPECT_TRUE(Has(text, "\nIPAddressDeny=any\nIPAddressAllow=" + std::string(c.allow) + "\n"))
          << c.ini << text;
    }
  }
}

// systemd-analyze works on a unit file without a running systemd; verify wants
// the program to exist.
TEST(ServiceUnitTest, PassesSystemdAnalyzeVerifyAndScoresAtMostThree) {
  if (test_support::RunCommand("command -v systemd-analyze").exit_code != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
  }
  const test_support::TempFolder temp("lumaxo_unit_");
  const fs::path program = temp.Path() / "lumaxod";
  fs::copy_file(test_support::BuiltLumaxod(), program);
  ASSERT_TRUE(WriteUnitFile(ServiceUnit(program.string()), temp.Path().string() + "/", nullptr));
  const std::string unit = (temp.Path() / "Velkora_PrintServer.service").string();

  const auto verify = test_support::RunCommand("systemd-analyze verify '" + unit + "' 2>&1");
  EXPECT_EQ(verify.exit_code, 0) << verify.output;
  EXPECT_EQ(verify.output, "") << "no complaint about any setting";

  const auto security =
      test_support::RunCommand("systemd-analyze security --offline=true '" + unit + "' 2>&1");
  std::smatch score;
  ASSERT_TRUE(std::regex_search(security.output, score,
                                std::regex("Overall exposure level for [^:]*: ([0-9.]+)")))
      << security.output;
  EXPECT_LE(std::strtod(score[1].str().c_str(), nullptr), 3.0) << security.output;
}

}  // namespace
}  // namespace lumaxo
