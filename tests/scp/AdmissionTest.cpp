#include <gtest/gtest.h>

#include <string>

#include "scp/Admission.h"

namespace lumaxo {
namespace {

// Admissions are refused by their address's share first, then by the
// service's limit, and given back by Leave whichever address held them.
TEST(AdmissionTest, AdmitsWithinTheAddressShareAndTheLimitAndLeaveGivesBack) {
  Admission admission;
  admission.Apply(ListenerLimits{3, 0, 2});
  using Refusal = Admission::Refusal;
  struct Step {
    const char* leaves;  // an address that leaves first; null: none
    const char* address;
    Refusal refusal;
    int count;  // the association count once admitted
  };
  const Step steps[] = {
      {nullptr, "10.0.0.1", Refusal::kNone, 1},         {nullptr, "10.0.0.1", Refusal::kNone, 2},
      {nullptr, "10.0.0.1", Refusal::kAddressShare, 0}, {nullptr, "10.0.0.2", Refusal::kNone, 3},
      {nullptr, "10.0.0.3", Refusal::kTotal, 0},        {"10.0.0.1", "10.0.0.3", Refusal::kNone, 3},
      {"10.0.0.2", "10.0.0.1", Refusal::kNone, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.address) + (step.leaves ? " after " : "") +
                 (step.leaves ? step.leaves : ""));
    if (step.leaves != nullptr) admission.Leave(step.leaves);
    int count = 0;
    Refusal refusal = Refusal::kNone;
    EXPECT_EQ(admission.Admit(step.address, &count, &refusal), step.refusal == Refusal::kNone);
    EXPECT_EQ(refusal, step.refusal);
    if (step.refusal == Refusal::kNone) {
      EXPECT_EQ(count, step.count);
    }
  }
  EXPECT_EQ(admission.AssociationCount(), 3);
  // Limits of 0 are the defaults.
  admission.Apply(ListenerLimits{});
  EXPECT_EQ(admission.MaxPerAddress(), Admission::kDefaultMaxPerAddress);
  EXPECT_GE(admission.MaxAssociations(), 1);
}

// Connections are closed unread past twice an address's share, and past the
// limit plus the spare threads in all.
TEST(AdmissionTest, ConnectionsBeyondTheMarginsAreClosedAtOnce) {
  Admission admission;
  admission.Apply(ListenerLimits{1, 0, 2});
  using Connection = Admission::Connection;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(admission.CheckConnection("10.0.0.1"), Connection::kServe) << i;
    admission.Opened("10.0.0.1");
  }
  EXPECT_EQ(admission.CheckConnection("10.0.0.1"), Connection::kOverAddressShare);
  for (int i = 4; i < 1 + Admission::kSpareThreads; ++i) {
    admission.Opened("10.0.1." + std::to_string(i));
  }
  EXPECT_EQ(admission.Connections(), 1 + Admission::kSpareThreads);
  EXPECT_EQ(admission.CheckConnection("10.0.0.9"), Connection::kOverThreadMargin);
  admission.Closed("10.0.0.1");
  EXPECT_EQ(admission.ConnectionsFrom("10.0.0.1"), 3);
  EXPECT_EQ(admission.CheckConnection("10.0.0.9"), Connection::kServe);
}

}  // namespace
}  // namespace lumaxo
