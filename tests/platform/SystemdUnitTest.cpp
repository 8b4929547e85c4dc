/*
 * Checks the systemd service unit the installer writes and the small system helpers beside it.
 * FormatUnitFile turns a SystemdUnit into unit text, and WriteUnitFile stores exactly that text as
 * "<name>.service" in a given folder, which RemoveUnitFile deletes. RunProgram reports a child's
 * exit status, and UserExists looks up an account.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/RunProgram.h"
#include "platform/SystemdUnit.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;

TEST(SystemdUnitTest, UnitFileText) {
  // The path holds a space and a percent sign, which test quoting and escaping in ExecStart.
  SystemdUnit unit{"Velkora_PrintServer",
                   "VelkoraSoft DudivOrudud",
                   "/opt/my lumaxo/100%/lumaxod",
                   "lumaxo",
                   true,
                   {}};
  const std::string text = FormatUnitFile(unit);
  EXPECT_NE(text.find("Description=VelkoraSoft DudivOrudud\n"), std::string::npos);
  // In systemd unit files "%" starts a specifier, so it is doubled, and the quotes keep the space
  // inside one argument.
  EXPECT_NE(text.find("ExecStart=\"/opt/my lumaxo/100%%/lumaxod\"\n"), std::string::npos);
  EXPECT_NE(text.find("User=lumaxo\n"), std::string::npos);
  EXPECT_NE(text.find("AmbientCapabilities=CAP_NET_BIND_SERVICE\n"), std::string::npos);
  EXPECT_NE(text.find("WantedBy=multi-user.target\n"), std::string::npos);
  // A start that fails stays failed; a listener lost while serving is restarted.
  EXPECT_NE(text.find("Restart=on-abnormal\nRestartForceExitStatus=75\n"), std::string::npos);
  // With no user and no low ports, the unit has no User line, grants no ambient capability and
  // empties the bounding set.
  unit.User.clear();
  unit.BindLowPorts = false;
  const std::string root = FormatUnitFile(unit);
  EXPECT_EQ(root.find("User="), std::string::npos);
  EXPECT_EQ(root.find("AmbientCapabilities"), std::string::npos);
  EXPECT_NE(root.find("CapabilityBoundingSet=\n"), std::string::npos) << "no capability at all";
}

TEST(SystemdUnitTest, WriteAndRemove) {
  const test_support::TempFolder temp("lumaxo_unit_");
  const fs::path& folder = temp.Path();
  const std::string dir = folder.string() + "/";
  std::string error;
  SystemdUnit unit{"Test_Unit", "Test", "/bin/true", "", true, {}};
  ASSERT_TRUE(WriteUnitFile(unit, dir, &error)) << error;
  EXPECT_EQ(test_support::ReadFile(folder / "Test_Unit.service"), FormatUnitFile(unit));
  EXPECT_TRUE(RemoveUnitFile("Test_Unit", dir, &error));
  EXPECT_FALSE(fs::exists(folder / "Test_Unit.service"));
  // Removing a unit that is already gone still counts as success.
  EXPECT_TRUE(RemoveUnitFile("Test_Unit", dir, &error));  // already gone

  // A newline would add a second directive line to the unit, so such a value is refused.
  unit.ExecStart = "/bin/true\nExecStartPre=/bin/evil";
  EXPECT_FALSE(WriteUnitFile(unit, dir, &error));
  unit.ExecStart = "/bin/true";
  // A missing folder fails the write and explains why in the error text.
  EXPECT_FALSE(WriteUnitFile(unit, dir + "missing/", &error));
  EXPECT_FALSE(error.empty());
}

TEST(RunProgramTest, ExitStatus) {
  EXPECT_EQ(RunProgram({"true"}), 0);
  EXPECT_EQ(RunProgram({"sh", "-c", "exit 3"}), 3);
  // -1 stands for "not started", whether the program is missing or no argument was given, and is
  // kept apart from real exit statuses.
  EXPECT_EQ(RunProgram({"no-such-program-lumaxo"}), -1);
  EXPECT_EQ(RunProgram({}), -1);
}

TEST(SystemdUnitTest, UserExists) {
  EXPECT_TRUE(UserExists("root"));
  EXPECT_FALSE(UserExists("no-such-user-lumaxo"));
}

}  // namespace
}  // namespace lumaxo
