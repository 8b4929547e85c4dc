/*
 * Tests check the data dictionary both through DcmTag and directly. They confirm the names and VRs
 * of the elements the system looks up, and that unknown tags and repeating groups other than 5000
 * and 6000 find no entry. They also confirm that the table keeps its rules: allowed VRs, unique
 * tags, a UL group-length entry for most groups and a zeroed end marker.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dicom/DcmTag.h"
#include "dicom/Dictionary.h"

namespace lumaxo {
namespace {

struct Known {
  uint16_t group, element;
  const char* vr;
  const char* name;
};

// Constructing a tag replaces the given "XX" VR with the dictionary's, so both name and VR come
// from the table. Names are compared exactly as stored.
TEST(DictionaryTest, ElementsThisSystemUsesHaveTheirNamesAndVRs) {
  const Known cases[] = {
      {0x0000, 0x0100, "US", "Command Field"},
      {0x0000, 0x0120, "US", "Message ID Being Responded To"},
      {0x0000, 0x0800, "US", "Data Set Type"},
      {0x0000, 0x0900, "US", "Status"},
      {0x0000, 0x1000, "UI", "Affected SOP Instance UID"},
      {0x0000, 0x1008, "US", "Action Type ID"},
      {0x2010, 0x0510, "SQ", "Referenced Image Box Sequence"},
      {0x2110, 0x0010, "CS", "Printer Status"},
      {0x0028, 0x0106, "SS", "Smallest Image Pixel Value US or"},
      {0x0028, 0x1200, "US", "Gray Lookup Table Data (RET)"},
      {0x7FE0, 0x0000, "UL", "Group 7FE0 Length"},
      {0x7FE0, 0x0010, "OW", "Pixel Data"},
      {0x6000, 0x3000, "OW", "Overlay Data OB or"},
      {0x5000, 0x3000, "OB", "Curve Data OW or (RET)"},
      {0x5000, 0x200C, "OB", "Audio Sample Data (RET)"},
      {0x0028, 0x6030, "US", " (RET)"},
      {0x2100, 0x0500, "SQ", " (RET)"},
      {0x0010, 0x0000, "UL", "Group Length"},
      {0x2000, 0x0000, "UL", "Group Length"},
      {0xFFFE, 0xE000, "DL", "Item"},
      {0xFFFE, 0xE00D, "DL", "Item Delimitation Item"},
      {0xFFFE, 0xE0DD, "DL", "Sequence Delimitation Item"},
  };
  for (const Known& k : cases) {
    DcmTag tag(k.group, k.element, "XX", std::string());
    EXPECT_EQ(tag.Name(), k.name) << std::hex << k.group << "," << k.element;
    EXPECT_EQ(tag.vr(), k.vr) << std::hex << k.group << "," << k.element;
  }
}

// An unknown tag keeps the VR it was given until LookupVR sets UN. Groups 6002 and 5002 find no
// entry, so only the base groups 5000 and 6000 are in the table.
TEST(DictionaryTest, UnknownTagsAndRepeatedGroupsAreNotFound) {
  for (auto [group, element] : {std::pair{0x0009, 0x0010}, {0x6002, 0x3000}, {0x5002, 0x3000}}) {
    DcmTag tag(group, element, "LO", std::string());
    EXPECT_EQ(tag.Name(), "*** Unidentified ***");
    EXPECT_EQ(tag.vr(), "LO");  // left alone
    tag.LookupVR();
    EXPECT_EQ(tag.vr(), "UN");
  }
}

// Walks every row up to DictionarySize. Each VR must be in the allowed set, each (group, element)
// must appear once, each name must be non-null, and FindDictEntry must return that very row. Rows
// in the 50xx and 60xx ranges must use the base group.
TEST(DictionaryTest, TableFollowsItsContentRules) {
  const std::set<std::string> allowed = {"AE", "AS", "AT", "CS", "DA", "DL", "DS", "DT", "FD",
                                         "FL", "IS", "LO", "LT", "OB", "OF", "OW", "PN", "SH",
                                         "SL", "SQ", "SS", "ST", "TM", "UI", "UL", "US", "UT"};
  const DictStruct* table = Dictionary();
  const size_t n = DictionarySize();
  std::set<uint32_t> tags;
  std::set<uint16_t> groups;
  for (size_t i = 0; i < n; ++i) {
    const DictStruct& e = table[i];
    EXPECT_TRUE(allowed.count(e.vr)) << e.vr;
    EXPECT_TRUE(tags.insert((uint32_t{e.group} << 16) | e.element).second) << "duplicate";
    EXPECT_NE(e.name, nullptr);
    EXPECT_EQ(FindDictEntry(e.group, e.element), &e);
    if ((e.group & 0xFF00) == 0x5000 || (e.group & 0xFF00) == 0x6000) {
      EXPECT_TRUE(e.group == 0x5000 || e.group == 0x6000) << std::hex << e.group;
    }
    groups.insert(e.group);
  }
  // Except for the four skipped groups, each group in the table needs a UL group-length element
  // 0000.
  for (uint16_t g : groups) {
    if (g == 0x4FFE || g == 0xFFFA || g == 0xFFFC || g == 0xFFFE) continue;
    const DictStruct* length = FindDictEntry(g, 0x0000);
    ASSERT_NE(length, nullptr) << std::hex << g;
    EXPECT_STREQ(length->vr, "UL");
  }
  // The end marker.
  EXPECT_EQ(table[n].group, 0);
  EXPECT_EQ(table[n].element, 0);
  EXPECT_STREQ(table[n].vr, kNoVR);
  EXPECT_EQ(table[n].name, nullptr);
}

}  // namespace
}  // namespace lumaxo
