/*
 * Checks how the service answers a DICOM association request and whether that matches its
 * published conformance statement. BuildAssociateAC answers every presentation context of the
 * request in order, accepting only known abstract syntaxes offered in implicit VR little endian.
 * It returns false when nothing is accepted. IsAcceptedAbstractSyntax is the per-class decision,
 * which the test compares against the SOP class table of the Markdown statement.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "net/AAssociateAC.h"
#include "net/AAssociateRQ.h"
#include "net/PresentationContext.h"
#include "net/PresentationContextAccept.h"
#include "scp/AcceptancePolicy.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

// Standard DICOM UIDs of implicit and explicit VR little endian.
constexpr char kImplicit[] = "1.2.840.10008.1.2";
constexpr char kExplicit[] = "1.2.840.10008.1.2.1";

// Builds one proposed context with its transfer syntaxes in the order given.
PresentationContext Context(uint8_t id, const std::string& abstract_syntax,
                            const std::vector<std::string>& transfer_syntaxes) {
  PresentationContext context;
  context.SetID(id);
  context.SetAbstractSyntax(abstract_syntax);
  for (const auto& syntax : transfer_syntaxes) context.AddTransferSyntax(syntax);
  return context;
}

TEST(AcceptancePolicyTest, AcceptsKnownSyntaxesInImplicitVrOnly) {
  AAssociateRQ rq;
  rq.SetCalledApTitle("LASER1");
  rq.SetCallingApTitle("MODALITY");
  rq.UserInfo().SetMaximumLength(65536);
  // Context 1 offers explicit first, but only implicit can be chosen. Context 3 offers explicit
  // alone.
  rq.AddPresentationContext(Context(1, "1.2.840.10008.5.1.1.9", {kExplicit, kImplicit}));
  rq.AddPresentationContext(Context(3, "1.2.840.10008.5.1.1.9", {kExplicit}));
  rq.AddPresentationContext(Context(5, "1.2.840.10008.5.1.1.23", {kImplicit}));
  rq.AddPresentationContext(Context(7, "1.2.840.10008.5.1.4.1.1.2", {kImplicit}));
  rq.AddPresentationContext(Context(9, "1.2.840.10008.5.1.4.1.2.2.1", {kImplicit}));
  rq.AddPresentationContext(Context(11, "1.2.840.10008.1.1", {kImplicit}));

  for (bool lut : {false, true}) {
    AAssociateAC ac;
    std::vector<PresentationContextAccept> accepted;
    ASSERT_TRUE(BuildAssociateAC(rq, lut, ac, accepted));
    const auto& items = ac.PresentationContextAccepts();
    ASSERT_EQ(items.size(), 6u);
    // Result 0 accepts a context and 4 refuses it. The presentation LUT class in context 5 is
    // refused unless the lut flag is on, and context 9's class is refused in both rounds.
    const int expected[] = {0, 4, lut ? 0 : 4, 0, 4, 0};
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].ID(), rq.PresentationContexts()[i].ID());
      EXPECT_EQ(items[i].Result(), expected[i]) << "context " << i << " lut " << lut;
      // A refused context carries an empty transfer syntax.
      EXPECT_EQ(items[i].TransferSyntax(), expected[i] == 0 ? kImplicit : "");
    }
    // With lut on, contexts 1, 5, 7 and 11 are accepted (4). Without it, context 5 drops out (3).
    EXPECT_EQ(accepted.size(), lut ? 4u : 3u);
    // The answer states the service's own maximum length, not the 65536 that was asked for.
    EXPECT_EQ(ac.UserInfo().MaximumLength(), 16384u);
    EXPECT_EQ(ac.UserInfo().ImpClass(), "1.2.826.0.1.3680043.2.4471.999");
    EXPECT_EQ(ac.UserInfo().ImpVersion(), "VelkoraSoft");
    EXPECT_EQ(ac.CalledApTitle(), rq.CalledApTitle());
    EXPECT_EQ(ac.CallingApTitle(), rq.CallingApTitle());
  }
}

TEST(AcceptancePolicyTest, NothingAcceptedKeepsTheRequestsUserInformation) {
  AAssociateRQ rq;
  // When every context is refused, the answer's user information is copied from the request, so
  // its maximum length and implementation class come back unchanged.
  rq.UserInfo().SetMaximumLength(12345);
  rq.UserInfo().SetImpClass("1.3.6.1.4.1.25403.1.1.1");
  rq.AddPresentationContext(Context(1, "1.2.840.10008.5.1.1.9", {kExplicit}));
  AAssociateAC ac;
  std::vector<PresentationContextAccept> accepted;
  EXPECT_FALSE(BuildAssociateAC(rq, false, ac, accepted));
  EXPECT_TRUE(accepted.empty());
  ASSERT_EQ(ac.PresentationContextAccepts().size(), 1u);
  EXPECT_EQ(ac.PresentationContextAccepts()[0].Result(), 4);
  EXPECT_EQ(ac.UserInfo().MaximumLength(), 12345u);
  EXPECT_EQ(ac.UserInfo().ImpClass(), "1.3.6.1.4.1.25403.1.1.1");
}

// The conformance statement's table of SOP classes says what negotiation
// does: every SCP row is accepted (with its setting on) and nothing else of
// print management is.
TEST(AcceptancePolicyTest, TheConformanceStatementListsTheAcceptedClasses) {
  const std::string text = test_support::ReadFile(std::filesystem::path(LUMAXO_SOURCE_DIR) /
                                                  "docs" / "conformance-statement.md");
  // The table ends at the first blank line after its header row.
  const size_t table_end = text.find("\n\n", text.find("| SOP class |"));
  ASSERT_NE(table_end, std::string::npos);
  const std::string table = text.substr(0, table_end);
  // Captures the name cell, a UID under the DICOM root (other text may follow it in the same cell)
  // and the role column.
  const std::regex row(R"(\| ([^|]+) \| (1\.2\.840\.10008\.[0-9.]+)[^|]*\| (SCP|SCU))");
  int scp_rows = 0;
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
       it != std::sregex_iterator(); ++it) {
    const std::string uid = (*it)[2];
    const bool scp = (*it)[3] == "SCP";
    // "=1" in the name cell marks a class that depends on a setting. Such a class must be refused
    // when all three flags are false.
    const bool with_setting = (*it)[1].str().find("=1") != std::string::npos;
    if (!scp) continue;
    ++scp_rows;
    EXPECT_TRUE(IsAcceptedAbstractSyntax(uid, true, true, true)) << uid;
    if (with_setting) {
      EXPECT_FALSE(IsAcceptedAbstractSyntax(uid, false, false, false)) << uid;
    }
  }
  // Exactly 8 SCP rows, so a row added to the statement or dropped from it shows up here.
  EXPECT_EQ(scp_rows, 8);
  // Named as not supported.
  EXPECT_NE(text.find("Print Queue Management (1.2.840.10008.5.1.1.26)"), std::string::npos);
  // A class the statement names as unsupported stays refused even with every flag on.
  EXPECT_FALSE(IsAcceptedAbstractSyntax("1.2.840.10008.5.1.1.26", true, true, true));
}

}  // namespace
}  // namespace lumaxo
