/*
 * Checks the UID helpers against fixed strings: UidName and IsImageStorage match whole strings
 * only, MakeUID reduces its text, date and time arguments to a dotted digit string, IsValidUid
 * accepts only digits and single dots up to 64 characters, and InstallationId returns the same
 * nonempty value on each call.
 */
#include <gtest/gtest.h>

#include "dicom/Uid.h"

namespace lumaxo {
namespace {

TEST(UidTest, NamesAreExactMatches) {
  EXPECT_EQ(UidName("1.2.840.10008.5.1.1.16"), "Printer SOP Class");
  // Names are compared verbatim, so a trailing space or run-together word in the table is part of
  // the expected value.
  EXPECT_EQ(UidName("1.2.840.10008.1.2.4.50"), "JPEG BaseLine Lossy ");
  EXPECT_EQ(UidName("1.2.840.10008.5.1.1.30"), "Hardcopy Color Image StorageSOP Class (Retired)");
  EXPECT_EQ(UidName("1.2.840.10008.5.1.4.1.1.104.1"), "Encapsulated PDF Storage");
  EXPECT_EQ(UidName("1.2.840.10008.5.1.4.1.1.7"), "Secondary Capture Image Storage");
  EXPECT_EQ(UidName("1.2.840.10008.1.2.4.80"), "");  // JPEG-LS lossless
  EXPECT_EQ(UidName("1.2.840.10008.5.1.1.16 "), "");
}

TEST(UidTest, ImageStorageClasses) {
  EXPECT_TRUE(IsImageStorage("1.2.840.10008.5.1.4.1.1.7"));
  EXPECT_TRUE(IsImageStorage("1.2.840.10008.5.1.4.1.1.13.1.2"));
  EXPECT_TRUE(IsImageStorage("1.2.840.10008.5.1.1.29"));
  EXPECT_TRUE(IsImageStorage("1.2.840.10008.5.1.1.30"));
  // Membership is by whole UID: a class under another root passes, while a bare prefix or a
  // trailing space fails.
  EXPECT_TRUE(IsImageStorage("1.2.392.200036.9125.1.1.2"));
  EXPECT_FALSE(IsImageStorage("1.2.840.10008.5.1.4.1.1.88.11"));
  EXPECT_FALSE(IsImageStorage("1.2.840.10008.5.1.4.1.1.104.1"));
  EXPECT_FALSE(IsImageStorage("1.2.840.10008.5.1.4.1.1"));
  EXPECT_FALSE(IsImageStorage("1.2.840.10008.5.1.4.1.1.7 "));
}

TEST(UidTest, MakeUIDCleansEveryComponent) {
  // In the first and third expected values the date 20240517 and time 093015 end up as 2405170930
  // in the last component.
  EXPECT_EQ(MakeUID("AB12CD34EF", "111", "", "20240517", "093015", "99"),
            "1.2.826.0.1.3680043.2.4471.9912453467.111.2405170930");
  EXPECT_EQ(MakeUID("K7", "", "0042", "20240517", "093015", "5"),
            "1.2.826.0.1.3680043.2.4471.537.10422405170930");
  // Long first and second texts keep their last four characters; a component that
  // is a lone zero stays.
  EXPECT_EQ(MakeUID("12345678", "PAT-0001", "ACC99991234", "20240517", "093015", "10"),
            "1.2.826.0.1.3680043.2.4471.1012345678.12340001.2405170930");
  // With empty date and time the last component is empty, which leaves a trailing dot.
  EXPECT_EQ(MakeUID("9", "0", "", "", "", "0"), "1.2.826.0.1.3680043.2.4471.19.0.");
}

TEST(UidTest, ValidUidsAreDigitsAndDotsOfAtMost64) {
  // 62 nines after "1." make exactly 64 characters, the longest valid UID; one more digit fails.
  const std::string max = "1." + std::string(62, '9');
  struct Case {
    std::string uid;
    bool valid;
  } cases[] = {{"1.2.840.10008.5.1.1.27", true},
               {"0", true},
               {max, true},
               {max + "9", false},
               {"", false},
               {"1..2", false},
               {".1", false},
               {"1.", false},
               {"1.2/../../x", false},
               {"1.2 ", false},
               {std::string("1\0", 2), false}};
  for (const Case& c : cases) EXPECT_EQ(IsValidUid(c.uid), c.valid) << c.uid;
}

TEST(UidTest, InstallationIdIsStableAndBecomesDigits) {
  const std::string id = InstallationId();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(InstallationId(), id);
  const std::string uid = MakeUID(id, "", "", "20240517", "093015", "99");
  EXPECT_EQ(uid.find_first_not_of("0123456789."), std::string::npos);
}

}  // namespace
}  // namespace lumaxo
