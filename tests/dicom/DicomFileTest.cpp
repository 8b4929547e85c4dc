/*
 * Integration tests write files with DcmObj::SaveFile into a temporary folder and check the
 * result. They test the bytes: the 128-byte zero preamble, the DICM marker, and a meta group whose
 * length leads exactly to the data set. They also check that the external dcmdump tool and
 * DcmObj::LoadFile read the file back in all three transfer syntaxes. The fixture provides the
 * folder, whole-file reads, shell commands through popen and little-endian 32-bit decoding, so
 * each test works on raw bytes or command output.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dicom/BufData.h"
#include "dicom/DcmObj.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using Bytes = std::vector<uint8_t>;

// temp_ is declared before dir_, so the folder already exists when dir_ takes its path in member
// initialisation order.
class DicomFileTest : public ::testing::Test {
 protected:
  // With an empty folder path, the files would be written under the filesystem root, so the test
  // stops first.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  // Reads the whole file as bytes. A missing file yields an empty vector, which the callers' size
  // checks then catch.
  static Bytes ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  // Output of a command (stdout and stderr together) and its exit status.
  static std::string Run(const std::string& command, int* status) {
    std::string out;
    // Appending 2>&1 merges stderr into the captured text, so warnings and errors printed there
    // can be searched too.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
    // pclose returns the wait status; a command that ended without a normal exit reports -1.
    const int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
  }
  // Builds a 32-bit value from four bytes, lowest first, as the meta group stores them. Callers
  // keep at + 3 inside the vector.
  static uint32_t U32(const Bytes& b, size_t at) {
    return b[at] | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
  }

  test_support::TempFolder temp_{"lumaxo_dicom_file_"};
  std::string dir_ = temp_.Path().string();
};

// Checks the file at fixed offsets. Bytes 132 to 139 are the (0002,0000) header, its 4-byte value
// sits at 140, and the next element starts at 144. (0002,0001) uses the explicit OB form with two
// reserved bytes and a 4-byte length. The first data-set element is written without a VR and with
// a 4-byte length of 22, because a default set is implicit.
TEST_F(DicomFileTest, MetaHeaderLayout) {
  DcmObj set;
  set.AddString(0x0008, 0x0016, "1.2.840.10008.5.1.1.27");
  const std::string path = dir_ + "/sp.dcm";
  ASSERT_TRUE(set.SaveFile(path, "1.2.840.10008.5.1.1.27", "1.2.3.4.5"));
  const Bytes file = ReadAll(path);
  ASSERT_GT(file.size(), 200u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 128), Bytes(128, 0));
  EXPECT_EQ(std::string(file.begin() + 128, file.begin() + 132), "DICM");
  EXPECT_EQ(Bytes(file.begin() + 132, file.begin() + 140), (Bytes{0x02, 0, 0, 0, 'U', 'L', 4, 0}));
  EXPECT_EQ(Bytes(file.begin() + 144, file.begin() + 158),
            (Bytes{0x02, 0, 0x01, 0, 'O', 'B', 0, 0, 2, 0, 0, 0, 0x00, 0x01}));
  // (0002,0002): the UID has 22 characters, so it needs no padding.
  EXPECT_EQ(Bytes(file.begin() + 158, file.begin() + 166),
            (Bytes{0x02, 0, 0x02, 0, 'U', 'I', 22, 0}));
  EXPECT_EQ(std::string(file.begin() + 166, file.begin() + 188), "1.2.840.10008.5.1.1.27");
  // (0002,0003): an odd UID gets a zero byte.
  EXPECT_EQ(Bytes(file.begin() + 188, file.begin() + 196),
            (Bytes{0x02, 0, 0x03, 0, 'U', 'I', 10, 0}));
  EXPECT_EQ(std::string(file.begin() + 196, file.begin() + 206), std::string("1.2.3.4.5\0", 10));
  // The group length counts everything from offset 144 to the end of the meta
  // group, which ends where the data set's first element begins.
  const uint32_t groupLength = U32(file, 140);
  const size_t dataStart = 144 + groupLength;
  ASSERT_LT(dataStart + 8, file.size());
  EXPECT_EQ(Bytes(file.begin() + dataStart, file.begin() + dataStart + 8),
            (Bytes{0x08, 0, 0x16, 0, 22, 0, 0, 0}));
  // The 20 bytes just before the data set hold the meta group's last element, (0002,0013): an
  // 8-byte header and a 12-byte even-length value.
  const std::string tail(file.begin() + dataStart - 20, file.begin() + dataStart);
  EXPECT_EQ(tail, std::string("\x02\x00\x13\x00SH\x0c\x00VelkoraSoft ", 20));
}

// One transfer syntax under test: its UID, whether elements carry explicit VRs, and the name
// dcmdump prints for it.
struct Syntax {
  const char* uid;
  bool explicitVR;
  const char* dcmdumpName;
};

// For each syntax, builds a set of strings, US values, a one-item sequence and OW pixel data, and
// saves it. It then checks that dcmdump lists every element with no warnings or errors, and that
// LoadFile returns the syntax, element count and values.
TEST_F(DicomFileTest, DcmdumpReadsWhatSaveFileWrites) {
  const Syntax syntaxes[] = {{kImplicitVRLittleEndian, false, "=LittleEndianImplicit"},
                             {kExplicitVRLittleEndian, true, "=LittleEndianExplicit"},
                             {kExplicitVRBigEndian, true, "=BigEndianExplicit"}};
  for (const Syntax& s : syntaxes) {
    SCOPED_TRACE(s.uid);
    DcmObj set;
    set.SetTransferSyntax(s.uid);
    set.SetExplicitVR(s.explicitVR);
    set.AddString(0x0008, 0x0016, "1.2.840.10008.5.1.1.29");
    set.AddString(0x0008, 0x0018, "1.2.826.0.1.3680043.2.4471.5.1");
    set.AddString(0x0010, 0x0010, "DOE^JANE");
    set.AddTag(DcmTag(0x0028, 0x0010, "US", uint16_t{2}));
    set.AddTag(DcmTag(0x0028, 0x0011, "US", uint16_t{3}));
    // The item's set is packed into a tag value that is written into the file unchanged. So it
    // takes the outer set's VR mode and byte order, or dcmdump would misread the item.
    DcmObj itemContent;
    itemContent.SetExplicitVR(s.explicitVR);
    itemContent.SetBigEndian(set.transferSyntax() == kExplicitVRBigEndian);
    itemContent.AddString(0x0008, 0x1150, "1.2.840.10008.5.1.1.4");
    itemContent.AddTag(DcmTag(0x2020, 0x0010, "US", uint16_t{1}));
    // PackObj turns the two-element set into an explicit-length item. The single-item set is then
    // packed again as the (2020,0110) sequence, which dcmdump reports with explicit length.
    DcmTag item;
    item.PackObj(0xFFFE, 0xE000, itemContent);
    DcmObj items;
    items.SetExplicitVR(s.explicitVR);
    items.SetBigEndian(itemContent.bigEndian());
    items.AddTag(std::move(item));
    DcmTag sequence;
    sequence.PackObj(0x2020, 0x0110, items);
    set.AddTag(std::move(sequence));
    const uint8_t pixels[12] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6};
    set.AddTag(DcmTag(0x7FE0, 0x0010, "OW", 12, pixels));

    const std::string path = dir_ + "/file.dcm";
    ASSERT_TRUE(set.SaveFile(path, "1.2.840.10008.5.1.1.29", "1.2.826.0.1.3680043.2.4471.5.1"));
    int status = 0;
    // The path is single-quoted so the shell passes it as one argument.
    const std::string out = Run("dcmdump -q +L '" + path + "'", &status);
    EXPECT_EQ(status, 0) << out;
    // Each expected line is matched as a substring of the output, so nested elements match
    // whatever their indentation and trailing columns.
    for (const std::string& expected : {
             std::string("(0002,0001) OB 00\\01"),
             std::string("(0002,0002) UI =RETIRED_HardcopyGrayscaleImageStorage"),
             std::string("(0002,0003) UI [1.2.826.0.1.3680043.2.4471.5.1]"),
             std::string("(0002,0010) UI ") + s.dcmdumpName,
             std::string("(0002,0012) UI [1.2.826.0.1.3680043.2.4471.999]"),
             std::string("(0002,0013) SH [VelkoraSoft]"),
             std::string("(0008,0016) UI =RETIRED_HardcopyGrayscaleImageStorage"),
             std::string("(0010,0010) PN [DOE^JANE]"),
             std::string("(0028,0010) US 2"),
             std::string("(0028,0011) US 3"),
             std::string("(2020,0110) SQ (Sequence with explicit length #=1)"),
             std::string("  (fffe,e000) na (Item with explicit length #=2)"),
             std::string("(0008,1150) UI =BasicGrayscaleImageBoxSOPClass"),
             std::string("(2020,0010) US 1"),
             std::string("(7fe0,0010) OW 0100\\0200\\0300\\0400\\0500\\0600"),
         }) {
      EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    }
    // dcmdump marks warnings and errors with these prefixes, so finding neither means it accepted
    // the encoding as written.
    EXPECT_EQ(out.find("W: "), std::string::npos) << out;
    EXPECT_EQ(out.find("E: "), std::string::npos) << out;

    // Our own reader gives back what was written.
    DcmObj loaded;
    ASSERT_TRUE(loaded.LoadFile(path));
    EXPECT_EQ(loaded.transferSyntax(), s.uid);
    EXPECT_EQ(loaded.Count(), set.Count());
    EXPECT_EQ(loaded.GetUS(0x0028, 0x0011), 3);
    EXPECT_EQ(loaded.GetString(0x0010, 0x0010), "DOE^JANE");
  }
}

}  // namespace
}  // namespace lumaxo
