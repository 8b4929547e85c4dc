/*
 * Unit tests pin down how DcmTag stores, reads and dumps single values, and how DcmObj keeps its
 * elements. For DcmTag they cover padding by VR, low-byte-first numbers, the text and float
 * getters and one-line dumps. For DcmObj they cover how elements are placed, replaced, found and
 * deleted when sequences, items and encapsulated pixel fragments sit among them. AddTag appends
 * elements in call order, while InsertTag and InsertData place them by tag order. Which call a
 * test uses to build its set therefore decides which path it exercises. Two helpers reduce a tag's
 * bytes and a set's tag order to comparable values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dicom/DcmObj.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using test_support::LogCapture;

// Copies a tag's value bytes into a vector. A tag without a data pointer, such as an empty string
// value or an undefined-length sequence, yields an empty vector instead of reading through null.
std::vector<uint8_t> Value(const DcmTag& tag) {
  if (tag.data() == nullptr) return {};
  return std::vector<uint8_t>(tag.data(), tag.data() + tag.length());
}

// Renders each element as "GGGG,EEEE " in set order, trailing space included, so one string
// comparison checks the whole order. The 16-byte buffer fits the 10 characters plus the
// terminator.
std::string Tags(const DcmObj& set) {
  std::string out;
  char text[16];
  for (int i = 0; i < set.Count(); ++i) {
    std::snprintf(text, sizeof(text), "%04X,%04X ", set.GetTag(i)->group(),
                  set.GetTag(i)->element());
    out += text;
  }
  return out;
}

// An odd-length value gets one pad byte that depends on the VR: a zero byte for UI and a space for
// LO and PN, so the 5-byte "1.2.3" is stored as 6 bytes. An empty string stores nothing and leaves
// data() null.
TEST(DcmTagTest, OddValuesArePaddedByVR) {
  DcmTag uid(0x0008, 0x0016, "UI", "1.2.3");
  EXPECT_EQ(uid.length(), 6);
  EXPECT_EQ(Value(uid), (std::vector<uint8_t>{'1', '.', '2', '.', '3', 0}));
  DcmTag lo(0x0010, 0x0020, "LO", "1.2.3");
  EXPECT_EQ(Value(lo), (std::vector<uint8_t>{'1', '.', '2', '.', '3', ' '}));
  const uint8_t abc[] = {'A', 'B', 'C'};
  DcmTag bytes(0x0010, 0x0010, kNoVR, 3, abc);  // PN from the dictionary
  EXPECT_EQ(bytes.vr(), "PN");
  EXPECT_EQ(Value(bytes), (std::vector<uint8_t>{'A', 'B', 'C', ' '}));
  EXPECT_EQ(DcmTag(0x0010, 0x0010, "PN", "").length(), 0);
  EXPECT_EQ(DcmTag(0x0010, 0x0010, "PN", "").data(), nullptr);
}

// Numeric constructors write the low byte first, so 0x8030 is stored as 30 80. GetUS reads only
// two-byte values, which is why the 4-byte UL gives 0. After SetBigEndian(true) the same bytes 30
// 80 read back as 0x3080.
TEST(DcmTagTest, NumbersAreStoredLowByteFirst) {
  DcmTag us(0x0000, 0x0100, kNoVR, uint16_t{0x8030});
  EXPECT_EQ(us.vr(), "US");
  EXPECT_EQ(Value(us), (std::vector<uint8_t>{0x30, 0x80}));
  EXPECT_EQ(us.GetUS(), 0x8030);
  DcmTag ul(0x0000, 0x0000, "UL", uint32_t{0x01020304});
  EXPECT_EQ(Value(ul), (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(ul.GetUS(), 0);  // length 4
  us.SetBigEndian(true);
  EXPECT_EQ(us.GetUS(), 0x3080);
}

// A tag the dictionary lacks is taken as a sequence when given undefined length, and stored as -1
// with no data. The same tag with length 0 falls back to UN.
TEST(DcmTagTest, UnknownUndefinedLengthElementBecomesSequence) {
  DcmTag privateSq(0x0009, 0x1010, kNoVR, kUndefinedLength, nullptr);
  EXPECT_EQ(privateSq.vr(), "SQ");
  EXPECT_EQ(privateSq.length(), -1);
  EXPECT_EQ(privateSq.data(), nullptr);
  DcmTag privateEmpty(0x0009, 0x1010, kNoVR, 0, nullptr);
  EXPECT_EQ(privateEmpty.vr(), "UN");
}

// Each case goes through SetValue and checks both getters. GetString drops surrounding blanks and
// ends at a zero byte or at the value's length. GetFloat reads only the leading number of that
// text, so "-2.5e1x" gives -25 and "1.5\2.5" gives 1.5. It returns 0 for text that doesn't start
// with a plain decimal number and for a value beyond float range.
TEST(DcmTagTest, TextGettersStopAtZeroByteAndLength) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string text;
    float number;
  } cases[] = {
      {{' ', '1', '.', '5', '\\', '2', '.', '5', ' '}, "1.5\\2.5", 1.5f},
      {{'4', '2', 0, '9'}, "42", 42.0f},
      {{'\t', 'A', 'B', 0x01}, "AB", 0.0f},
      {{'7'}, "7", 7.0f},  // no zero byte: must stop at the length
      {{'x', '1'}, "x1", 0.0f},
      {{'-', '2', '.', '5', 'e', '1', 'x'}, "-2.5e1x", -25.0f},
      {{'.', '5', 'e', '+'}, ".5e+", 0.5f},
      {{'+', '3', ',', '5'}, "+3,5", 3.0f},
      {{'+', '-', '5'}, "+-5", 0.0f},
      {{'-', '+', '5'}, "-+5", 0.0f},
      {{'i', 'n', 'f'}, "inf", 0.0f},
      {{'N', 'a', 'N', ' '}, "NaN", 0.0f},
      {{'0', 'x', '1', '0'}, "0x10", 0.0f},
      {{'1', 'e', '9', '9'}, "1e99", 0.0f},
  };
  for (const Case& c : cases) {
    DcmTag tag;
    tag.SetValue(std::vector<uint8_t>(c.bytes));
    EXPECT_EQ(tag.GetString(), c.text);
    EXPECT_FLOAT_EQ(tag.GetFloat(), c.number);
  }
  // A default tag has no data, so both getters must return empty values without touching a null
  // pointer.
  EXPECT_EQ(DcmTag().GetString(), "");
  EXPECT_EQ(DcmTag().GetFloat(), 0.0f);
}

// Dump writes one line per tag: (group,element), the length right-aligned in two columns, the VR,
// the dictionary name and the value. A US value whose length isn't 2 prints "Vector!!". A newline
// in text prints as a dot, and pad spaces stay in the text. An undefined-length sequence shows -1
// with no value, and an unknown tag gets the "*** Unidentified ***" name.
TEST(DcmTagTest, DumpLines) {
  struct Case {
    DcmTag tag;
    std::string line;
  } cases[] = {
      {DcmTag(0x0000, 0x0100, "US", uint16_t{0x8030}), "(0000,0100),  2, US, Command Field: 32816"},
      {DcmTag(0x0028, 0x0010, "US", 6, reinterpret_cast<const uint8_t*>("\1\0\2\0\3\0")),
       "(0028,0010),  6, US, Rows: Vector!!"},
      {DcmTag(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.1.16"),
       "(0008,0016), 22, UI, SOP Class UID: 1.2.840.10008.5.1.1.16 (Printer SOP Class) "},
      {DcmTag(0x0010, 0x0010, "PN", "A\nB"), "(0010,0010),  4, PN, Patient's Name: A.B "},
      {DcmTag(0x2010, 0x0510, "SQ", kUndefinedLength, nullptr),
       "(2010,0510), -1, SQ, Referenced Image Box Sequence: "},
      {DcmTag(0x0009, 0x0010, "LO", "X"), "(0009,0010),  2, LO, *** Unidentified ***: X "},
  };
  for (Case& c : cases) EXPECT_EQ(c.tag.Dump(0), c.line);
  // Each nesting level prefixes two dots, so depth 3 gives six.
  DcmTag deep(0x0000, 0x0900, "US", uint16_t{0});
  EXPECT_EQ(deep.Dump(3), "......(0000,0900),  2, US, Status: 0");
}

// Binary values shorter than their VR's size must be read only as far as their own bytes. A 2-byte
// FL prints 0.00, and a single byte under US prints 255.
TEST(DcmTagTest, DumpOfShortBinaryValuesReadsOnlyTheirBytes) {
  const uint8_t two[] = {0x00, 0x00};
  DcmTag shortFloat(0x0070, 0x0253, "FL", 2, two);  // Line Thickness
  EXPECT_EQ(shortFloat.Dump(0), "(0070,0253),  2, FL, Line Thickness:  0.00");
  const uint8_t one[] = {0xFF};
  DcmTag oddUs;
  oddUs.SetGroup(0x0028);
  oddUs.SetElement(0x0010);
  oddUs.SetValue(1, one);
  EXPECT_EQ(oddUs.Dump(0), "(0028,0010),  1, US, Rows: 255");
}

// A default set starts with the implicit-VR little-endian transfer syntax and no elements.
TEST(DcmObjTest, NewSetIsImplicitLittleEndian) {
  DcmObj set;
  EXPECT_EQ(set.transferSyntax(), "1.2.840.10008.1.2");
  EXPECT_FALSE(set.explicitVR());
  EXPECT_FALSE(set.bigEndian());
  EXPECT_EQ(set.Count(), 0);
}

// The first (0000,0100) and the (0008,1150) sit inside the sequence's item, and a second
// (0000,0100) follows at top level. The getters see only top-level elements, so GetUS returns
// 0x8030 rather than 1 and the nested UID reads as empty. HasTag still reports the nested tag. A
// tag that is absent gives 0 or an empty string.
TEST(DcmObjTest, GettersSkipUndefinedLengthSequences) {
  DcmObj set;
  set.AddTag(DcmTag(0x2010, 0x0510, "SQ", kUndefinedLength, nullptr));
  set.AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
  set.AddTag(DcmTag(0x0000, 0x0100, "US", uint16_t{0x0001}));
  set.AddTag(DcmTag(0x0008, 0x1150, "UI", "1.2"));
  set.AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
  set.AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
  set.AddTag(DcmTag(0x0000, 0x0100, "US", uint16_t{0x8030}));
  EXPECT_EQ(set.GetUS(0x0000, 0x0100), 0x8030);
  EXPECT_EQ(set.GetString(0x0008, 0x1150), "");
  EXPECT_TRUE(set.HasTag(0x0008, 0x1150));
  EXPECT_FALSE(set.HasTag(0x0008, 0x1155));
  EXPECT_EQ(set.GetString(0x2010, 0x0510), "");
  EXPECT_EQ(set.GetUS(0x0028, 0x0010), 0);
}

// Elements inserted in any order land in (group, element) order among those already added.
TEST(DcmObjTest, InsertTagKeepsTagOrderAndReplacesInPlace) {
  DcmObj set;
  set.AddString(0x0008, 0x0016, "1.2.3");
  set.AddString(0x0010, 0x0010, "DOE");
  set.InsertTag(DcmTag(0x0010, 0x0020, "LO", "ID1"));
  set.InsertData(0x0008, 0x0005, 10, reinterpret_cast<const uint8_t*>("ISO_IR 100"));
  set.InsertTag(DcmTag(0x7FE0, 0x0010, "OW", uint16_t{1}));
  set.InsertTag(DcmTag(0x0008, 0x0018, "UI", "9.9"));
  EXPECT_EQ(Tags(set), "0008,0005 0008,0016 0008,0018 0010,0010 0010,0020 7FE0,0010 ");
  // InsertData takes no VR, so (0008,0005) gets CS from the dictionary.
  EXPECT_EQ(set.GetTag(0)->vr(), "CS");

  // A tag already in the set has its value replaced where it stands, so the count stays 6.
  set.InsertTag(DcmTag(0x0010, 0x0010, "LO", "SMITH^JOHN"));
  EXPECT_EQ(set.Count(), 6);
  EXPECT_EQ(set.GetString(0x0010, 0x0010), "SMITH^JOHN");
  EXPECT_EQ(set.GetTag(3)->vr(), "PN");  // the element keeps its VR
}

// Insertion matches and sorts only against top-level elements. A UID equal to one inside an item
// is added after the sequence delimiter rather than merged with it, which takes the count from 6
// to 7.
TEST(DcmObjTest, InsertTagSkipsNestedItemsAndEncapsulatedPixelData) {
  DcmObj set;
  set.AddTag(DcmTag(0x0008, 0x1140, "SQ", kUndefinedLength, nullptr));
  set.AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
  set.AddTag(DcmTag(0x0008, 0x1150, "UI", "1.2"));
  set.AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
  set.AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
  set.AddTag(DcmTag(0x0010, 0x0010, "PN", "A"));
  set.InsertTag(DcmTag(0x0008, 0x1150, "UI", "3.4"));  // not the nested one
  EXPECT_EQ(set.Count(), 7);
  EXPECT_EQ(set.GetTag(2)->GetString(), "1.2");
  EXPECT_EQ(Tags(set), "0008,1140 FFFE,E000 0008,1150 FFFE,E00D FFFE,E0DD 0008,1150 0010,0010 ");
  // Fragments of encapsulated pixel data are never replaced.
  DcmObj image;
  image.AddTag(DcmTag(0x7FE0, 0x0010, "OB", kUndefinedLength, nullptr));
  image.AddTag(DcmTag(0xFFFE, 0xE000, "", 4, reinterpret_cast<const uint8_t*>("\xFF\xD8\xFF\xD9")));
  image.AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
  // The new item tag is added as a fourth element, while the fragment at index 1 keeps its 4
  // bytes.
  image.InsertTag(DcmTag(0xFFFE, 0xE000, "", 2, reinterpret_cast<const uint8_t*>("AB")));
  EXPECT_EQ(image.Count(), 4);
  EXPECT_EQ(image.GetTag(1)->length(), 4);
}

// A sequence of undefined length is itself a top-level element: what sorts
// before it goes in front of it, not behind its items (a film box answer held
// (2010,0520) before (2010,0510)). Encapsulated pixel data ends no sequence.
TEST(DcmObjTest, InsertTagSortsAgainstTheElementThatOpensASequence) {
  struct Case {
    const char* what;
    uint16_t group, element;
    const char* tags;
  };
  const Case cases[] = {
      {"before the sequence", 0x2010, 0x0510,
       "2010,0010 2010,0510 2010,0520 FFFE,E000 0008,1155 FFFE,E00D FFFE,E0DD 7FE0,0010 FFFE,E000 "
       "FFFE,E0DD "},
      {"after the sequence", 0x2010, 0x0530,
       "2010,0010 2010,0520 FFFE,E000 0008,1155 FFFE,E00D FFFE,E0DD 2010,0530 7FE0,0010 FFFE,E000 "
       "FFFE,E0DD "},
      {"after the pixel data", 0xFFFC, 0xFFFC,
       "2010,0010 2010,0520 FFFE,E000 0008,1155 FFFE,E00D FFFE,E0DD 7FE0,0010 FFFE,E000 FFFE,E0DD "
       "FFFC,FFFC "},
      // Its items follow it, so a sequence is never given another value.
      {"the sequence's own tag", 0x2010, 0x0520,
       "2010,0010 2010,0520 FFFE,E000 0008,1155 FFFE,E00D FFFE,E0DD 2010,0520 7FE0,0010 FFFE,E000 "
       "FFFE,E0DD "},
  };
  // Each case builds the same set and inserts one undefined-length element; the expected order
  // shows where it lands. (2010,0510) goes in front of the sequence's opening element. (2010,0530)
  // goes after the sequence delimiter. (FFFC,FFFC) goes past the pixel data's delimiter.
  for (const Case& c : cases) {
    DcmObj set;
    set.AddString(0x2010, 0x0010, "STANDARD\\1,1");
    set.AddTag(DcmTag(0x2010, 0x0520, "SQ", kUndefinedLength, nullptr));
    set.AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
    set.AddTag(DcmTag(0x0008, 0x1155, "UI", "1.2"));
    set.AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
    set.AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
    set.AddTag(DcmTag(0x7FE0, 0x0010, "OB", kUndefinedLength, nullptr));
    set.AddTag(DcmTag(0xFFFE, 0xE000, "", 2, reinterpret_cast<const uint8_t*>("AB")));
    set.AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
    set.InsertData(c.group, c.element, kUndefinedLength, nullptr);
    EXPECT_EQ(Tags(set), c.tags) << c.what;
  }
}

// The command set's (0000,0000) is its first element and stays 66 after an insert into group 0000.
// The data set's (0010,0000) sits second, and it changes with each insert into group 0010. A new
// element adds its value length plus an 8-byte header, and a replacement adds only the difference
// in value length.
TEST(DcmObjTest, GroupLengthGrowsOnlyWhenNotFirst) {
  DcmObj command;
  command.AddTag(DcmTag(0x0000, 0x0000, "UL", uint32_t{66}));
  command.AddTag(DcmTag(0x0000, 0x0100, "US", uint16_t{0x8030}));
  command.InsertTag(DcmTag(0x0000, 0x0900, "US", uint16_t{0}));
  EXPECT_EQ(Value(*command.GetTag(0)), (std::vector<uint8_t>{66, 0, 0, 0}));

  DcmObj data;
  data.AddString(0x0008, 0x0016, "1.2");
  data.AddTag(DcmTag(0x0010, 0x0000, "UL", uint32_t{12}));
  data.AddString(0x0010, 0x0010, "ABCD");
  data.InsertTag(DcmTag(0x0010, 0x0020, "LO", "ID"));  // +2+8
  EXPECT_EQ(Value(*data.GetTag(1)), (std::vector<uint8_t>{22, 0, 0, 0}));
  data.InsertTag(DcmTag(0x0010, 0x0010, "PN", "ABCDEF"));  // replacement: +6-4
  EXPECT_EQ(Value(*data.GetTag(1)), (std::vector<uint8_t>{24, 0, 0, 0}));
  data.InsertData(0x0010, 0x1002, kUndefinedLength, nullptr);  // counted as -1 + 8
  EXPECT_EQ(Value(*data.GetTag(1)), (std::vector<uint8_t>{31, 0, 0, 0}));
  data.InsertTag(DcmTag(0x0010, 0x0000, "UL", uint32_t{99}));  // set directly
  EXPECT_EQ(Value(*data.GetTag(1)), (std::vector<uint8_t>{99, 0, 0, 0}));
}

// delTag takes an index. Index 5 is one past the last of five elements, so the call logs an error
// and removes nothing. Index 1 removes the second element, (0008,0002).
TEST(DcmObjTest, DelTagOutOfRangeLogsAndKeepsTheSet) {
  LogCapture log;
  DcmObj set;
  for (uint16_t e = 1; e <= 5; ++e) set.AddTag(DcmTag(0x0008, e, "LO", "X"));
  set.delTag(5);
  EXPECT_EQ(set.Count(), 5);
  EXPECT_NE(log.Text().find(", ERROR, DcmObj::delTag, tried to delete a nonexistent tag, 5\n"),
            std::string::npos);
  set.delTag(1);
  EXPECT_EQ(Tags(set), "0008,0001 0008,0003 0008,0004 0008,0005 ");
}

// A tag added with an empty VR still dumps with US, the VR the dictionary gives (0000,0100).
TEST(DcmObjTest, DumpGivesCommandElementsTheirVR) {
  DcmObj set;
  set.AddTag(DcmTag(0x0000, 0x0100, "", uint16_t{0x8030}));
  std::vector<std::string> lines;
  // Dump appends one string per element to the vector, indented for the given depth.
  set.Dump(&lines, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "(0000,0100),  2, US, Command Field: 32816");
}

}  // namespace
}  // namespace lumaxo
