/*
 * Tests the film box and film session objects of the print service against hand-built flat DICOM
 * data sets. The helpers write sequences as separate tags: the sequence element, item starts, item
 * ends and the sequence delimitation. Elements() reads the data set back in stored order, so tests
 * can check positions as well as values. FilmBox::Create parses the display format, removes
 * odd-group elements and inserts the image box sequence, or returns 0x0106 and leaves the set
 * alone. FilmSession tests check rule intake, generated UIDs, Print/Delete UID matching, and
 * handing settings to a box through TakeSession.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/PrintingRule.h"
#include "dicom/DcmObj.h"
#include "dicom/DcmTag.h"
#include "imaging/FilmBox.h"
#include "imaging/FilmSession.h"

namespace lumaxo {
namespace {

// One stored tag flattened for comparison; text stays empty unless the tag has a positive length.
struct Element {
  uint16_t group, element;
  int32_t length;
  std::string text;
};

// Walks tags by index, so sequence, item and delimiter tags each show up as their own entry.
std::vector<Element> Elements(const DcmObj& set) {
  std::vector<Element> out;
  for (int i = 0; i < set.Count(); ++i) {
    const DcmTag* t = set.GetTag(i);
    // GetString is only called when length() > 0, so zero-length item ends and delimiters read as
    // "".
    out.push_back({t->group(), t->element(), t->length(), t->length() > 0 ? t->GetString() : ""});
  }
  return out;
}

// Sequence with undefined length; its items and its (FFFE,E0DD) end are added as separate tags.
void AddUndefinedSequence(DcmObj& set, uint16_t group, uint16_t element) {
  set.AddTag(DcmTag(group, element, "SQ", kUndefinedLength, nullptr));
}
void AddItemStart(DcmObj& set) {
  set.AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
}
void AddItemEnd(DcmObj& set) { set.AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr)); }
void AddSequenceEnd(DcmObj& set) { set.AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr)); }

// Each number parses on its own: "x,y" gives 1,1, but "99999999999,2" keeps rows 2. A missing
// comma also gives 1,1. Zero and negatives come back unchanged, and Create rejects them.
TEST(ParseDisplayFormatTest, ColumnsAndRows) {
  struct Case {
    const char* text;
    int columns, rows;
  };
  const Case cases[] = {
      {"STANDARD\\2,3", 2, 3},
      {"2,3", 2, 3},
      {"STANDARD\\4", 1, 1},
      {"ROW\\2,1", 2, 1},
      {"STANDARD\\0,3", 0, 3},
      {"STANDARD\\x,y", 1, 1},
      {"", 1, 1},
      {"STANDARD\\-2,-3", -2, -3},
      {"STANDARD\\99999999999,2", 1, 2},  // out of range is not a valid integer
      {"STANDARD\\99999,99999", 99999, 99999},
  };
  for (const Case& c : cases) {
    const auto [columns, rows] = ParseDisplayFormat(c.text);
    EXPECT_EQ(columns, c.columns) << c.text;
    EXPECT_EQ(rows, c.rows) << c.text;
  }
}

class FilmBoxCreateTest : public ::testing::Test {
 protected:
  // Inserts the display format (2010,0010) only for a non-empty format, so the ScuSequence tests
  // can build their own.
  uint16_t Create(DcmObj& set, const std::string& format, const std::string& uid = "1.2.3") {
    if (!format.empty()) set.InsertTag(DcmTag(0x2010, 0x0010, kNoVR, format));
    return box_.Create(set, "999.1.x", uid);
  }
  FilmBox box_;
};

// 4 x 5 gives 20 boxes; each UID is the film box UID followed by 100 + n with no dot, so box 1
// ends "12101" and box 20 ends "12120".
TEST_F(FilmBoxCreateTest, TwentyImageBoxesWithGeneratedUids) {
  DcmObj set;
  ASSERT_EQ(Create(set, "STANDARD\\4,5", "999.2.20240305.53344.12"), 0);
  ASSERT_EQ(box_.image_boxes_.size(), 20u);
  EXPECT_EQ(box_.image_boxes_[0]->sop_instance_uid_, "999.2.20240305.53344.12101");
  EXPECT_EQ(box_.image_boxes_[19]->sop_instance_uid_, "999.2.20240305.53344.12120");
  EXPECT_EQ(box_.film_orientation_, "PORTRAIT");
  EXPECT_EQ(box_.film_size_id_, "14INX17IN");
  // Sequence element, 20 items of four elements, sequence delimitation.
  const auto elements = Elements(set);
  // 2 + 20 * 4 + 1 = 83: display format, sequence, 20 items of start/class/instance/end, then the
  // delimiter.
  ASSERT_EQ(elements.size(), 2u + 20 * 4 + 1);
  EXPECT_EQ(elements[1].group, 0x2010);
  EXPECT_EQ(elements[1].element, 0x0510);
  // elements[2] is the first item start, so [3] is its class UID and [4] its instance UID.
  EXPECT_EQ(elements[3].text, "1.2.840.10008.5.1.1.4");
  EXPECT_EQ(elements[4].text, "999.2.20240305.53344.12101");
  EXPECT_EQ(elements.back().element, 0xE0DD);
}

// 4 x 5 = 20 is accepted but 5 x 9 = 45 is refused, like zero and negative counts.
TEST_F(FilmBoxCreateTest, BadDisplayFormatsGive0106AndNoImageBoxes) {
  for (const char* format : {"STANDARD\\5,9", "STANDARD\\0,3", "STANDARD\\99999,99999",
                             "STANDARD\\-2,-3", "STANDARD\\-2,3"}) {
    DcmObj set;
    EXPECT_EQ(Create(set, format), 0x0106) << format;
    EXPECT_TRUE(box_.image_boxes_.empty());
    // One tag remains, the display format the fixture inserted, so nothing was added before the
    // failure.
    EXPECT_EQ(set.Count(), 1) << "the data set stays as it was";
  }
}

// (0009,1010) is odd, so its item content (0008,0100) is removed with it even though that group is
// even. Orientation is still read from (2010,0040).
TEST_F(FilmBoxCreateTest, PrivateElementsAndTheirSequencesAreRemoved) {
  DcmObj set;
  set.AddString(0x0009, 0x0010, "PRIVATE CREATOR");
  AddUndefinedSequence(set, 0x0009, 0x1010);
  AddItemStart(set);
  set.AddString(0x0008, 0x0100, "X");
  AddItemEnd(set);
  AddSequenceEnd(set);
  set.AddString(0x2010, 0x0040, "LANDSCAPE");
  set.AddString(0x2011, 0x0010, "ODD");
  ASSERT_EQ(Create(set, "STANDARD\\1,1"), 0);
  for (const Element& e : Elements(set)) {
    EXPECT_EQ(e.group % 2, 0) << std::hex << e.group << "," << e.element;
    EXPECT_NE(e.element, 0x0100) << "the private sequence's contents went too";
  }
  EXPECT_EQ(box_.film_orientation_, "LANDSCAPE");
}

// Elements sorting after (2010,0510) stay outside the sequence.
TEST_F(FilmBoxCreateTest, ItemsFollowTheSequenceElementWhateverComesAfterIt) {
  DcmObj set;
  set.AddString(0x2020, 0x0050, "STANDARD");
  AddUndefinedSequence(set, 0x2050, 0x0500);
  AddItemStart(set);
  set.AddString(0x0008, 0x1150, "1.2.840.10008.5.1.1.23");
  set.AddString(0x0008, 0x1155, "9.9");
  AddItemEnd(set);
  AddSequenceEnd(set);
  ASSERT_EQ(Create(set, "STANDARD\\1,2", "5.5"), 0);
  const auto e = Elements(set);
  // Display format, sequence, 2 items of 4, delimiter, (2020,0050), then the 6 tags of the
  // (2050,0500) sequence: 13 in all.
  ASSERT_EQ(e.size(), 1u + 1 + 2 * 4 + 1 + 1 + 6);
  EXPECT_EQ(e[1].element, 0x0510);
  EXPECT_EQ(e[2].element, 0xE000);
  EXPECT_EQ(e[4].text, "5.5101");
  EXPECT_EQ(e[8].text, "5.5102");
  // The new sequence ends at index 10, before (2020,0050) at 11, although that tag was in the set
  // first.
  EXPECT_EQ(e[10].element, 0xE0DD);
  EXPECT_EQ(e[11].group, 0x2020);
  EXPECT_EQ(e[12].group, 0x2050);
  // Index 15 is the instance UID inside the (2050,0500) item, so that item was kept as it was.
  EXPECT_EQ(e[15].text, "9.9");
  EXPECT_EQ(e.back().element, 0xE0DD);
}

TEST_F(FilmBoxCreateTest, ColourFlagMakesColourImageBoxes) {
  box_.colour_ = true;
  DcmObj set;
  ASSERT_EQ(Create(set, "STANDARD\\1,1"), 0);
  // With colour_ set, the class UID in the first item (index 3) becomes the colour one.
  EXPECT_EQ(Elements(set)[3].text, "1.2.840.10008.5.1.1.4.1");
}

// Calibration overrides the requested 2 x 2 with 3 x 3 but makes one box whose UID gets ".1", not
// 101. Tag count: format, sequence, one item of 4, delimiter.
TEST_F(FilmBoxCreateTest, CalibrationMakesOneImageBoxOnThreeByThree) {
  box_.settings_.configuration.Calibration = true;
  DcmObj set;
  ASSERT_EQ(Create(set, "STANDARD\\2,2", "7.7"), 0);
  EXPECT_EQ(box_.columns_, 3);
  EXPECT_EQ(box_.rows_, 3);
  ASSERT_EQ(box_.image_boxes_.size(), 1u);
  EXPECT_EQ(box_.image_boxes_[0]->sop_instance_uid_, "7.7.1");
  EXPECT_EQ(set.Count(), 1 + 1 + 4 + 1);
}

// Builds a (2010,0510) sequence as an SCU would send it, one four-tag item per given instance UID.
void AddScuSequence(DcmObj& set, const std::vector<std::string>& uids) {
  AddUndefinedSequence(set, 0x2010, 0x0510);
  for (const auto& uid : uids) {
    AddItemStart(set);
    set.AddString(0x0008, 0x1150, "1.2.840.10008.5.1.1.4");
    set.AddString(0x0008, 0x1155, uid);
    AddItemEnd(set);
  }
  AddSequenceEnd(set);
}

// The boxes take the SCU's UIDs in order; the third is unused for 1 x 2. Only the odd (2011,0010)
// leaves the set, so the count drops by one.
TEST_F(FilmBoxCreateTest, ScuSequenceGivesItsUidsAndTheResponseIsTheRequest) {
  DcmObj set;
  set.AddString(0x2010, 0x0010, "STANDARD\\1,2");
  AddScuSequence(set, {"4.1", "4.2", "4.3"});
  set.AddString(0x2011, 0x0010, "ODD");
  const int before = set.Count();
  ASSERT_EQ(box_.Create(set, "s", "f"), 0);
  ASSERT_EQ(box_.image_boxes_.size(), 2u);
  EXPECT_EQ(box_.image_boxes_[0]->sop_instance_uid_, "4.1");
  EXPECT_EQ(box_.image_boxes_[1]->sop_instance_uid_, "4.2");
  EXPECT_EQ(set.Count(), before - 1);
}

// 2 x 2 needs four UIDs but gets three, so Create fails and makes no boxes.
TEST_F(FilmBoxCreateTest, ScuSequenceWithTooFewUidsGives0106) {
  DcmObj set;
  set.AddString(0x2010, 0x0010, "STANDARD\\2,2");
  AddScuSequence(set, {"4.1", "4.2", "4.3"});
  EXPECT_EQ(box_.Create(set, "s", "f"), 0x0106);
  EXPECT_TRUE(box_.image_boxes_.empty());
}

// PackObj turns the items into one defined-length sequence tag, so Create must also read nested
// sequences.
TEST_F(FilmBoxCreateTest, ScuSequenceOfDefinedLength) {
  DcmObj items;
  items.AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
  items.AddString(0x0008, 0x1150, "1.2.840.10008.5.1.1.4");
  items.AddString(0x0008, 0x1155, "6.1");
  items.AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
  DcmTag sequence;
  sequence.PackObj(0x2010, 0x0510, items);
  DcmObj set;
  set.AddString(0x2010, 0x0010, "STANDARD\\1,1");
  set.AddTag(std::move(sequence));
  ASSERT_EQ(box_.Create(set, "s", "f"), 0);
  ASSERT_EQ(box_.image_boxes_.size(), 1u);
  EXPECT_EQ(box_.image_boxes_[0]->sop_instance_uid_, "6.1");
}

// The counter is shared by every FilmBox in the process, so the test reads the value Create used
// rather than assuming it.
TEST(FilmBoxUidTest, GeneratedUidUsesTheCounterWhichWrapsAfter10000) {
  FilmBox box;
  DcmObj set;
  ASSERT_EQ(box.Create(set, "s", ""), 0);
  const std::string& uid = box.sop_instance_uid_;
  ASSERT_EQ(uid.rfind("999.2.", 0), 0u);
  const int used = std::stoi(uid.substr(uid.rfind('.') + 1));
  // Values run 1..10000: after 10000 the next is 1, hence used % 10000 + 1.
  EXPECT_EQ(NextFilmBoxCounter(), used % 10000 + 1);
  // Run the counter up to its last value; the next generated UID ends in ".1".
  while (NextFilmBoxCounter() != 10000) {
  }
  FilmBox next;
  DcmObj other;
  ASSERT_EQ(next.Create(other, "s", ""), 0);
  EXPECT_EQ(next.sop_instance_uid_.substr(next.sop_instance_uid_.rfind('.')), ".1");
}

// Copies (2000,0010) "2" and label (2000,0050) go into session settings; Printer and PaperSize
// come from the given rule, Gamma 9 from the editor default.
TEST(FilmSessionTest, CreateTakesRuleAndGeneratesUid) {
  FilmSession session;
  PrintingRule rule = MakeEditorDefaultRule("LASER1", "PDF");
  rule.PaperSize = 1;
  FilmSettings settings;
  settings.rule = rule;
  settings.association_number = 7;
  DcmObj set;
  set.AddString(0x2000, 0x0010, "2");
  set.AddString(0x2000, 0x0050, "LABEL");
  ASSERT_EQ(session.Create(set, "", settings), 0);
  EXPECT_EQ(session.settings_.rule.Printer, "PDF");
  EXPECT_EQ(session.settings_.rule.PaperSize, 1);
  EXPECT_EQ(session.settings_.rule.Gamma, 9);
  EXPECT_EQ(session.settings_.film_session_label, "LABEL");
  const std::string& uid = session.sop_instance_uid_;
  ASSERT_EQ(uid.rfind("999.1.", 0), 0u);
  // 999.1.date.ms.association.counter
  size_t dots = 0;
  for (char c : uid) dots += c == '.';
  // Five dots separate the six parts of the generated UID, and ".7." is the association number 3
  // set in settings.
  EXPECT_EQ(dots, 5u);
  EXPECT_NE(uid.find(".7."), std::string::npos);

  FilmBox box;
  // TakeSession copies the session's copies, label and association number into the box's settings.
  box.TakeSession(session);
  EXPECT_EQ(box.settings_.copies, 2);
  EXPECT_EQ(box.settings_.film_session_label, "LABEL");
  EXPECT_EQ(box.settings_.association_number, 7);
}

// 0x0112 comes back for a wrong UID, for Print with no film boxes, and for Delete after a
// deletion. A correct Delete drops the boxes and clears Created().
TEST(FilmSessionTest, PrintAndDeleteCheckTheUid) {
  FilmSession session;
  DcmObj set;
  FilmSettings settings;
  settings.association_number = 3;
  ASSERT_EQ(session.Create(set, "1.1", settings), 0);
  EXPECT_EQ(session.Print("1.1"), 0x0112) << "no film boxes";
  EXPECT_EQ(session.Print("1.2"), 0x0112);
  EXPECT_EQ(session.Delete("1.2"), 0x0112);
  session.film_boxes_.push_back(std::make_unique<FilmBox>());
  EXPECT_EQ(session.Delete("1.1"), 0);
  EXPECT_TRUE(session.film_boxes_.empty());
  EXPECT_FALSE(session.Created());
  EXPECT_EQ(session.Delete("1.1"), 0x0112) << "already deleted";
}

// Anything not a positive number that fits becomes 1, including "", "0", "-4" and overflow.
TEST(CopiesFromTextTest, DecimalOrOne) {
  EXPECT_EQ(CopiesFromText("3"), 3);
  EXPECT_EQ(CopiesFromText(""), 1);
  EXPECT_EQ(CopiesFromText("x"), 1);
  EXPECT_EQ(CopiesFromText("0"), 1);
  EXPECT_EQ(CopiesFromText("-4"), 1);
  EXPECT_EQ(CopiesFromText("99999999999"), 1);
}

// Private elements are removed in one pass, however many and wherever they are:
// alone, in runs, as private sequences with nested sequences, at the end.
TEST_F(FilmBoxCreateTest, ManyPrivateElementsAnywhereAreRemovedAndTheRestKept) {
  DcmObj set;
  int ordinary = 0;
  // i % 3 == 0 adds 6667 kept tags (0 to 19998); every pass adds an odd (0009,xxxx). i % 5000 == 0
  // adds four nested private sequences.
  for (int i = 0; i < 20000; ++i) {
    if (i % 3 == 0) {
      set.AddString(0x0008, 0x0100, "KEEP");
      ++ordinary;
    }
    set.AddTag(DcmTag(0x0009, static_cast<uint16_t>(0x1000 + i % 256), "US", uint16_t{1}));
    if (i % 5000 == 0) {
      AddUndefinedSequence(set, 0x0019, 0x1010);
      AddItemStart(set);
      AddUndefinedSequence(set, 0x0008, 0x1140);  // even, but inside the private one
      AddItemStart(set);
      set.AddString(0x0008, 0x1155, "1.2");
      AddItemEnd(set);
      AddSequenceEnd(set);
      AddItemEnd(set);
      AddSequenceEnd(set);
    }
  }
  set.AddString(0x2010, 0x0040, "LANDSCAPE");
  // An odd tag last in the set checks that removal reaches the end.
  set.AddString(0x7FE1, 0x0010, "LAST");
  ASSERT_EQ(Create(set, "STANDARD\\1,1"), 0);
  int kept = 0;
  for (const Element& e : Elements(set)) {
    EXPECT_EQ(e.group % 2, 0) << std::hex << e.group << "," << e.element;
    EXPECT_FALSE(e.group == 0x0008 && e.element == 0x1140) << "the private sequence's contents";
    EXPECT_NE(e.text, "1.2") << "the private sequence's contents went too";
    kept += e.group == 0x0008 && e.element == 0x0100;
  }
  EXPECT_EQ(kept, ordinary);
  EXPECT_EQ(box_.film_orientation_, "LANDSCAPE");
  // Display format, orientation, the sequence with one item of four, its end.
  EXPECT_EQ(set.Count(), ordinary + 2 + 1 + 4 + 1);
}

}  // namespace
}  // namespace lumaxo
