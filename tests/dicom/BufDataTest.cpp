/*
 * Tests BufData, which encodes a DcmObj of DcmTag elements into bytes and decodes bytes back. It
 * covers implicit little-endian, explicit little-endian and explicit big-endian syntax. Helpers
 * encode a single tag, decode a byte vector after setting the set's VR and byte-order flags, and
 * compare raw values. The tests cover element layouts, command-set lengths, dictionary VR lookup,
 * short, truncated and oddly framed input, round trips, nesting and element-count limits, and file
 * saving.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dicom/BufData.h"
#include "dicom/DcmObj.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using test_support::LogCapture;

using Bytes = std::vector<uint8_t>;

// A tag with no data pointer gives an empty vector, so comparisons never dereference null.
Bytes Value(const DcmTag& tag) {
  if (tag.data() == nullptr) return {};
  return Bytes(tag.data(), tag.data() + tag.length());
}

// Swaps each byte pair, turning 16-bit little-endian words into big-endian ones; an odd final byte
// stays in place.
Bytes SwapWords(Bytes bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

Bytes EncodeTag(const DcmTag& tag, bool explicitVR, bool bigEndian) {
  BufData buffer(bigEndian);
  buffer.WriteTag(tag, explicitVR);
  return buffer.TakeBytes();
}

// Decodes `bytes` as a network data set in the given encoding.
bool Decode(const Bytes& bytes, bool explicitVR, bool bigEndian, DcmObj* set) {
  // Both the set and the buffer are told the encoding before ReadOjb runs; the buffer gets its own
  // copy of the bytes.
  set->SetExplicitVR(explicitVR);
  set->SetBigEndian(bigEndian);
  BufData buffer(Bytes(bytes), bigEndian);
  return buffer.ReadOjb(set);
}

struct Syntax {
  const char* uid;
  bool explicitVR;
  bool bigEndian;
};
const Syntax kSyntaxes[] = {{kImplicitVRLittleEndian, false, false},
                            {kExplicitVRLittleEndian, true, false},
                            {kExplicitVRBigEndian, true, true}};

TEST(BufDataTest, ElementLayouts) {
  const uint8_t abcd[] = {'A', 'B', 'C', 'D'};
  const DcmTag name(0x0010, 0x0010, "PN", 4, abcd);
  // Implicit VR is group, element, then a 4-byte length. Explicit VR puts the VR letters before a
  // 2-byte length. Big endian reverses each number's bytes but not the text.
  EXPECT_EQ(EncodeTag(name, false, false),
            (Bytes{0x10, 0, 0x10, 0, 4, 0, 0, 0, 'A', 'B', 'C', 'D'}));
  EXPECT_EQ(EncodeTag(name, true, false),
            (Bytes{0x10, 0, 0x10, 0, 'P', 'N', 4, 0, 'A', 'B', 'C', 'D'}));
  EXPECT_EQ(EncodeTag(name, true, true),
            (Bytes{0, 0x10, 0, 0x10, 'P', 'N', 0, 4, 'A', 'B', 'C', 'D'}));

  const uint8_t two[] = {0x00, 0x01};
  const DcmTag ob(0x0042, 0x0011, "OB", 2, two);
  // OB in explicit VR takes two reserved zero bytes and a 4-byte length, a 12-byte header. An
  // undefined-length SQ is framed the same way, with FF FF FF FF as its length.
  EXPECT_EQ(EncodeTag(ob, true, false),
            (Bytes{0x42, 0, 0x11, 0, 'O', 'B', 0, 0, 2, 0, 0, 0, 0x00, 0x01}));
  const DcmTag sq(0x2010, 0x0510, "SQ", kUndefinedLength, nullptr);
  EXPECT_EQ(EncodeTag(sq, true, false),
            (Bytes{0x10, 0x20, 0x10, 0x05, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

  // Command elements and items never carry a VR and always have 4-byte lengths.
  const DcmTag field(0x0000, 0x0100, "US", uint16_t{0x8030});
  for (bool explicitVR : {false, true}) {
    EXPECT_EQ(EncodeTag(field, explicitVR, false), (Bytes{0, 0, 0, 1, 2, 0, 0, 0, 0x30, 0x80}));
  }
  const DcmTag item(0xFFFE, 0xE000, "", kUndefinedLength, nullptr);
  EXPECT_EQ(EncodeTag(item, true, false), (Bytes{0xFE, 0xFF, 0, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(BufDataTest, CommandSetHasFourByteLengthsInEverySyntax) {
  DcmObj command;
  command.AddTag(DcmTag(0x0000, 0x0000, "UL", uint32_t{18}));
  command.AddTag(DcmTag(0x0000, 0x0100, "US", uint16_t{0x0030}));
  for (const Syntax& s : kSyntaxes) {
    command.SetTransferSyntax(s.uid);
    command.SetExplicitVR(s.explicitVR);
    BufData buffer(false);
    buffer.WriteObj(command);
    const Bytes bytes = buffer.TakeBytes();
    // Two 8-byte headers plus a 4-byte and a 2-byte value give 22 bytes in every syntax, since
    // command elements never use the 2-byte length form.
    ASSERT_EQ(bytes.size(), 22u) << s.uid;
    // Bytes 4 to 7 hold the first element's length, 4. Their order follows the set's syntax even
    // though the buffer was built little endian.
    const Bytes lengthField(bytes.begin() + 4, bytes.begin() + 8);
    EXPECT_EQ(lengthField, s.bigEndian ? (Bytes{0, 0, 0, 4}) : (Bytes{4, 0, 0, 0})) << s.uid;
  }
}

TEST(BufDataTest, ImplicitDecodeTakesVRFromDictionary) {
  DcmObj set;
  // No VR is on the wire, so PN comes from the dictionary entry for (0010,0010).
  ASSERT_TRUE(Decode({0x10, 0, 0x10, 0, 4, 0, 0, 0, 'A', 'B', 'C', 'D'}, false, false, &set));
  ASSERT_EQ(set.Count(), 1);
  EXPECT_EQ(set.GetTag(0)->vr(), "PN");
  EXPECT_EQ(set.GetTag(0)->length(), 4);
  EXPECT_EQ(set.GetString(0x0010, 0x0010), "ABCD");
}

TEST(BufDataTest, NetworkSetRules) {
  // Meta elements are dropped, a private undefined-length element is a sequence,
  // and zero bytes after the last element end the set.
  const Bytes bytes = {0x02, 0,    0x10, 0,    2,    0,    0,    0,    '1', 0,  // (0002,0010)
                       0x09, 0,    0x10, 0x10, 0xFF, 0xFF, 0xFF, 0xFF,  // (0009,1010) undefined
                       0xFE, 0xFF, 0,    0xE0, 0xFF, 0xFF, 0xFF, 0xFF,  // item
                       0x08, 0,    0x50, 0x11, 2,    0,    0,    0,    '1', 0,  // (0008,1150)
                       0xFE, 0xFF, 0x0D, 0xE0, 0,    0,    0,    0,             // item delimiter
                       0xFE, 0xFF, 0xDD, 0xE0, 0,    0,    0,    0,  // sequence delimiter
                       0x10, 0,    0x10, 0,    2,    0,    0,    0,    'A', ' ',  // (0010,0010)
                       0,    0,    0,    0,    0,    0,    0,    0,    0,   0,
                       0,    0,    0,    0,    0,    0};  // padding
  DcmObj set;
  ASSERT_TRUE(Decode(bytes, false, false, &set));
  // The six are the sequence, its item, the nested (0008,1150), the two delimiters and
  // (0010,0010). Nested elements share the flat list, but the set's GetString does not find them,
  // and the padded value 'A ' reads as A.
  ASSERT_EQ(set.Count(), 6);
  EXPECT_EQ(set.GetTag(0)->vr(), "SQ");
  EXPECT_EQ(set.GetTag(0)->length(), -1);
  EXPECT_EQ(set.GetTag(0)->data(), nullptr);
  EXPECT_EQ(set.GetTag(1)->vr(), "DL");
  EXPECT_EQ(set.GetTag(2)->GetString(), "1");
  EXPECT_EQ(set.GetString(0x0008, 0x1150), "");  // nested
  EXPECT_EQ(set.GetString(0x0010, 0x0010), "A");
  EXPECT_FALSE(set.HasTag(0x0002, 0x0010));
}

TEST(BufDataTest, ShortValueIsAWarningAndKeepsWhatArrived) {
  LogCapture log;
  DcmObj set;
  // The declared length is 10 with only 4 bytes left. The tag keeps those 4 bytes and length 4,
  // and the read still succeeds, with a warning line.
  ASSERT_TRUE(Decode({0x08, 0, 0x05, 0, 10, 0, 0, 0, 'I', 'S', 'O', '_'}, false, false, &set));
  ASSERT_EQ(set.Count(), 1);
  EXPECT_EQ(set.GetTag(0)->length(), 4);
  EXPECT_EQ(Value(*set.GetTag(0)), (Bytes{'I', 'S', 'O', '_'}));
  EXPECT_NE(log.Text().find(", WARNING, BufData::ReadTag, read bytes!=tag->length (0008,0005) "
                            "count=4, tag->length=10\n"),
            std::string::npos)
      << log.Text();

  // A huge declared length allocates only what the stream holds.
  DcmObj huge;
  // The little-endian length bytes F0 FF FF 7F declare 0x7FFFFFF0, yet the value holds only the
  // two bytes present.
  ASSERT_TRUE(Decode({0xE0, 0x7F, 0x10, 0, 0xF0, 0xFF, 0xFF, 0x7F, 1, 2}, false, false, &huge));
  EXPECT_EQ(huge.GetTag(0)->length(), 2);
}

TEST(BufDataTest, TruncatedHeaderFailsWithTheReadError) {
  struct Case {
    Bytes bytes;
    bool explicitVR;
    int elementsKept;
  } cases[] = {
      {{0x10, 0}, false, 0},
      {{0x10, 0, 0x10, 0, 4, 0}, false, 0},
      {{0x10, 0, 0x10, 0, 2, 0, 0, 0, 'A', 'B', 0x10, 0, 0x20}, false, 1},
      {{0x10, 0, 0x10, 0, 'P'}, true, 0},
      {{0x10, 0, 0x10, 0, 'P', 'N', 4}, true, 0},
      {{0xE0, 0x7F, 0x10, 0, 'O', 'W', 0, 0, 4, 0}, true, 0},
  };
  // The cases stop partway through a tag, a 4-byte length, the second element's tag after one
  // whole element, the VR, a 2-byte length, and an OW's 4-byte length. Each read fails, keeps only
  // whole elements and logs the stream size.
  for (const Case& c : cases) {
    LogCapture log;
    DcmObj set;
    EXPECT_FALSE(Decode(c.bytes, c.explicitVR, false, &set));
    EXPECT_EQ(set.Count(), c.elementsKept);
    EXPECT_NE(log.Text().find(", ERROR: BufData::ReadTag, ("), std::string::npos);
    EXPECT_NE(log.Text().find(", MS Size=" + std::to_string(c.bytes.size()) + ", MS Pos="),
              std::string::npos)
        << log.Text();
  }
}

TEST(BufDataTest, ExplicitStreamsWithoutUsualVR) {
  // "0" and a zero byte: an element written without VR, length low half 0x0030.
  Bytes noVR = {0x10, 0, 0x10, 0, '0', 0, 0, 0};
  noVR.resize(noVR.size() + 0x30, 'X');
  DcmObj set;
  ASSERT_TRUE(Decode(noVR, true, false, &set));
  ASSERT_EQ(set.Count(), 1);
  EXPECT_EQ(set.GetTag(0)->vr(), "PN");
  EXPECT_EQ(set.GetTag(0)->length(), 0x30);

  // Unknown VR bytes are framed with a 2-byte length, like any short VR.
  DcmObj odd;
  // 0x01 0xFE is no known VR. Its 2-byte length 2 covers AB, and (0010,0020) LO with length 0 is
  // then read normally.
  ASSERT_TRUE(
      Decode({0x10, 0, 0x10, 0, 0x01, 0xFE, 2, 0, 'A', 'B', 0x10, 0, 0x20, 0, 'L', 'O', 0, 0}, true,
             false, &odd));
  ASSERT_EQ(odd.Count(), 2);
  EXPECT_EQ(odd.GetTag(0)->length(), 2);
  EXPECT_EQ(odd.GetTag(1)->vr(), "LO");
}

// Builds a set holding every kind of element the print service exchanges: text,
// numbers, a defined-length sequence of two items, an undefined-length sequence,
// and pixel data.
void BuildSample(DcmObj* set, const Syntax& s) {
  set->SetTransferSyntax(s.uid);
  set->SetExplicitVR(s.explicitVR);
  set->SetBigEndian(s.bigEndian);
  set->AddString(0x0008, 0x0016, "1.2.840.10008.5.1.1.27");
  set->AddString(0x0010, 0x0010, "DOE^JOHN");
  set->AddTag(DcmTag(0x0028, 0x0010, "US", uint16_t{512}));
  set->AddTag(DcmTag(0x0028, 0x0030, "DS", "0.5\\0.5"));

  DcmObj items;
  items.SetExplicitVR(s.explicitVR);
  items.SetBigEndian(s.bigEndian);
  for (const char* uid : {"1.2.3.4", "1.2.3.5"}) {
    DcmObj attributes;
    attributes.SetExplicitVR(s.explicitVR);
    attributes.SetBigEndian(s.bigEndian);
    attributes.AddString(0x0008, 0x1150, "1.2.840.10008.5.1.1.4");
    attributes.AddString(0x0008, 0x1155, uid);
    attributes.AddTag(DcmTag(0x2020, 0x0010, "US", uint16_t{7}));
    DcmTag item;
    item.PackObj(0xFFFE, 0xE000, attributes);
    items.AddTag(std::move(item));
  }
  DcmTag sequence;
  sequence.PackObj(0x2000, 0x0500, items);
  set->AddTag(std::move(sequence));

  // The undefined-length sequence is added as flat elements in wire order: SQ header, item, one
  // element, item delimiter, sequence delimiter.
  set->AddTag(DcmTag(0x2010, 0x0510, "SQ", kUndefinedLength, nullptr));
  set->AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
  set->AddString(0x0008, 0x1155, "1.2.3.6");
  set->AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
  set->AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));

  std::vector<uint8_t> pixels(64);
  // Even bytes count up and odd bytes stay zero, so a word swap changes the value and shows up in
  // the comparison.
  for (size_t i = 0; i < pixels.size(); i += 2) pixels[i] = static_cast<uint8_t>(i);
  set->AddTag(DcmTag(0x7FE0, 0x0010, "OW", static_cast<int32_t>(pixels.size()), pixels.data()));
}

TEST(BufDataTest, RoundTripInEverySyntax) {
  for (const Syntax& s : kSyntaxes) {
    SCOPED_TRACE(s.uid);
    DcmObj original;
    BuildSample(&original, s);
    BufData writer(false);
    writer.WriteObj(original);
    // The writer was built little endian but reports the syntax's order after WriteObj, so the
    // set's transfer syntax decides.
    EXPECT_EQ(writer.bigEndian(), s.bigEndian);
    Bytes bytes = writer.TakeBytes();

    DcmObj decoded;
    ASSERT_TRUE(Decode(bytes, s.explicitVR, s.bigEndian, &decoded));
    ASSERT_EQ(decoded.Count(), original.Count());
    for (int i = 0; i < original.Count(); ++i) {
      const DcmTag& a = *original.GetTag(i);
      const DcmTag& b = *decoded.GetTag(i);
      EXPECT_EQ(a.group(), b.group());
      EXPECT_EQ(a.element(), b.element());
      EXPECT_EQ(a.length(), b.length());
      // Implicit VR items take the dictionary's pseudo-VR.
      EXPECT_EQ(a.group() == 0xFFFE && !s.explicitVR ? "DL" : a.vr(), b.vr()) << i;
      // Numbers built in memory are little endian; decoded ones keep the stream order.
      const bool swapped = s.bigEndian && (a.vr() == "US" || a.vr() == "OW");
      EXPECT_EQ(swapped ? SwapWords(Value(a)) : Value(a), Value(b)) << i;
      EXPECT_EQ(b.bigEndian(), s.bigEndian);
    }
    EXPECT_EQ(decoded.GetUS(0x0028, 0x0010), 512);
    EXPECT_EQ(decoded.GetString(0x0010, 0x0010), "DOE^JOHN");

    // The defined-length sequence unpacks into two items of three attributes each.
    const DcmTag* sequence = decoded.GetTag(4);
    DcmObj items;
    items.SetExplicitVR(s.explicitVR);
    ASSERT_TRUE(sequence->UnpackObj(&items));
    ASSERT_EQ(items.Count(), 2);
    DcmObj second;
    second.SetExplicitVR(s.explicitVR);
    ASSERT_TRUE(items.GetTag(1)->UnpackObj(&second));
    ASSERT_EQ(second.Count(), 3);
    EXPECT_EQ(second.GetString(0x0008, 0x1155), "1.2.3.5");
    EXPECT_EQ(second.GetUS(0x2020, 0x0010), 7);
    EXPECT_EQ(second.GetTag(0)->vr(), "UI");
    EXPECT_EQ(second.GetTag(2)->nesting(), 2);

    // Writing the decoded set again gives the same bytes.
    BufData again(s.bigEndian);
    again.WriteObj(decoded);
    EXPECT_EQ(again.Bytes(), bytes);
  }
}

TEST(BufDataTest, NumbersBuiltInMemoryAreWrittenInTheStreamOrder) {
  DcmObj set;
  set.SetTransferSyntax(kExplicitVRBigEndian);
  set.SetExplicitVR(true);
  set.AddTag(DcmTag(0x0028, 0x0010, "US", uint16_t{0x0200}));
  const uint8_t pixels[] = {1, 2, 3, 4};
  set.AddTag(DcmTag(0x7FE0, 0x0010, "OW", 4, pixels));
  BufData buffer(false);
  buffer.WriteObj(set);
  EXPECT_EQ(buffer.Bytes(),
            (Bytes{0,    0x28, 0,   0x10, 'U', 'S', 0, 2, 0x02, 0x00, 0x7F, 0xE0, 0,
                   0x10, 'O',  'W', 0,    0,   0,   0, 0, 4,    2,    1,    4,    3}));
}

TEST(BufDataTest, UnpackObjStopsAtTheNestingLimit) {
  // Each level wraps the previous one in an item inside a sequence.
  DcmObj inner;
  inner.AddString(0x0010, 0x0010, "X");
  DcmTag current;
  current.PackObj(0x0040, 0xA730, inner);
  // Builds kMaxSequenceNesting + 5 levels, more than unpacking may descend through.
  for (int level = 0; level < kMaxSequenceNesting + 5; ++level) {
    DcmObj itemContent;
    itemContent.AddTag(DcmTag(current));
    DcmTag item;
    item.PackObj(0xFFFE, 0xE000, itemContent);
    DcmObj itemList;
    itemList.AddTag(std::move(item));
    current.PackObj(0x0040, 0xA730, itemList);
  }
  LogCapture log;
  DcmTag walker(current);
  int depth = 0;
  // Each unpack descends one level. The walk must stop after exactly kMaxSequenceNesting
  // successes, with an error logged for the tag where it stopped.
  while (true) {
    DcmObj next;
    if (!walker.UnpackObj(&next)) break;
    ASSERT_EQ(next.Count(), 1);
    walker = *next.GetTag(0);
    ++depth;
  }
  EXPECT_EQ(depth, kMaxSequenceNesting);
  EXPECT_NE(log.Text().find("ERROR, DcmTag::UnpackObj, (0040,A730) nested deeper than 32"),
            std::string::npos);
}

TEST(BufDataTest, SaveToFileOfAnEmptyStreamFails) {
  LogCapture log;
  BufData empty;
  // An empty buffer and an uncreatable path fail with separate log lines, so the log tells the two
  // cases apart.
  EXPECT_FALSE(empty.SaveToFile("/tmp/never-written.dcm"));
  EXPECT_NE(log.Text().find(", ERROR, BufData::SaveToFile, ms->Size==0\n"), std::string::npos);
  BufData some;
  some.Write16(1);
  EXPECT_FALSE(some.SaveToFile("/nonexistent-dir/file.dcm"));
  EXPECT_NE(
      log.Text().find(", ERROR, BufData::SaveToFile, cannot create /nonexistent-dir/file.dcm"),
      std::string::npos);
  EXPECT_NE(log.Text().find(": No such file or directory\n"), std::string::npos);
}

// A set holds at most kMaxElementsPerDataSet elements, top level or inside a
// defined-length item: eight received bytes must not become a hundred decoded
// without end.
TEST(ElementCapTest, DecodingStopsAtTheCapAndSaysWhy) {
  struct Case {
    int elements;
    bool decodes;
  };
  // Runs the cap exactly and one element over. The first case decodes fully. The second fails,
  // sets too_many and keeps exactly kMaxElementsPerDataSet elements.
  for (const Case c :
       {Case{kMaxElementsPerDataSet, true}, Case{kMaxElementsPerDataSet + 1, false}}) {
    BufData writer(false);
    DcmObj sent;
    for (int i = 0; i < c.elements; ++i) sent.AddTag(DcmTag(0x0009, 0x1000, "US", uint16_t{1}));
    writer.WriteObj(sent);
    DcmObj set;
    BufData reader(writer.TakeBytes(), false);
    // Starts true so the check sees ReadOjb clear it when the set fits.
    bool too_many = true;
    EXPECT_EQ(reader.ReadOjb(&set, &too_many), c.decodes) << c.elements;
    EXPECT_EQ(too_many, !c.decodes);
    EXPECT_EQ(set.Count(), std::min(c.elements, kMaxElementsPerDataSet));

    DcmTag item;
    // The same elements packed as a defined-length item test the cap in UnpackObj, which logs the
    // reason once when it is exceeded.
    item.PackObj(0xFFFE, 0xE000, sent);
    DcmObj inner;
    LogCapture log;
    EXPECT_EQ(item.UnpackObj(&inner), c.decodes);
    EXPECT_EQ(inner.Count(), std::min(c.elements, kMaxElementsPerDataSet));
    EXPECT_EQ(log.CountOf("ERROR, DcmTag::UnpackObj, (FFFE,E000) holds more than 100000 elements"),
              c.decodes ? 0u : 1u);
  }
}

}  // namespace
}  // namespace lumaxo
