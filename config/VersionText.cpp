/*
 * Embeds this build's version in an ELF note section of every executable that links it, and reads
 * such a note back from an executable on disk. GetVersionString opens the file through File,
 * checks the ELF header, and reads the section header table and the section name table. It then
 * finds the note section by name and checks the note's owner, type and size before formatting its
 * first two description words. Counts taken from the file are checked before allocating, and any
 * short read gives the empty text.
 */
#include "config/VersionText.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#ifndef LUMAXO_VERSION_MAJOR
#error "LUMAXO_VERSION_MAJOR/MINOR/PATCH/TWEAK come from the project version"
#endif

namespace lumaxo {
namespace {

constexpr char kNoteSection[] = ".note.lumaxo.version";
constexpr char kNoteOwner[] = "Lumaxo";
constexpr uint32_t kNoteType = 0x4C560001;
constexpr uint32_t kVersionMS = (LUMAXO_VERSION_MAJOR << 16) | LUMAXO_VERSION_MINOR;
constexpr uint32_t kVersionLS = (LUMAXO_VERSION_PATCH << 16) | LUMAXO_VERSION_TWEAK;

struct VersionNote {
  uint32_t name_size;
  uint32_t desc_size;
  uint32_t type;
  // Eight bytes hold the seven-byte owner with its terminating zero plus one padding byte, keeping
  // desc 4-aligned as note entries require; the static_assert pins the 36-byte layout that
  // GetVersionString reads back.
  char name[8];
  uint32_t desc[4];
};
static_assert(sizeof(VersionNote) == 36);

// Linked into every executable that can report a version: the object holding
// GetVersionString is pulled in by its callers, and `used` keeps the note.
[[gnu::used, gnu::section(".note.lumaxo.version")]] alignas(4) const VersionNote kVersionNote = {
    sizeof kNoteOwner, 16, kNoteType, "Lumaxo", {kVersionMS, kVersionLS, kVersionMS, kVersionLS}};

class File {
 public:
  // A failed open leaves fd_ negative, which Size and ReadAt both check; O_CLOEXEC keeps the
  // descriptor out of programs executed later.
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Size of the file; 0 when unknown.
  uint64_t Size() const {
    struct stat info;
    return fd_ >= 0 && ::fstat(fd_, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  }
  // Reads exactly `size` bytes at `offset`; false on any shortfall.
  bool ReadAt(uint64_t offset, void* out, size_t size) const {
    // The offset must fit the signed off_t. pread may return fewer bytes than asked, so the loop
    // continues; end of file (0) or an error (-1) gives false.
    if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX)) return false;
    auto* bytes = static_cast<char*>(out);
    size_t done = 0;
    while (done < size) {
      const ssize_t got =
          ::pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

std::string FormatVersion(uint32_t ms, uint32_t ls) {
  char text[40];
  // The tweak half of ls is not printed: ms 0x00020005 and ls 0x00010007 give "2.5.1".
  std::snprintf(text, sizeof text, "%d.%d.%d", static_cast<int>(ms >> 16),
                static_cast<int>(ms & 0xFFFF), static_cast<int>(ls >> 16));
  return text;
}

}  // namespace

std::string GetVersionString(const std::string& path) {
  const File file(path);
  Elf64_Ehdr header;
  if (!file.ReadAt(0, &header, sizeof header)) return "";
  // Only little-endian 64-bit files with the standard section header size and a valid name table
  // index go on, because headers are read straight into the Elf64 types.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shnum == 0 || header.e_shstrndx == SHN_UNDEF ||
      header.e_shstrndx >= header.e_shnum) {
    return "";
  }
  // Header counts come from the file: check them against its size before allocating.
  const uint64_t table_size = uint64_t{header.e_shnum} * sizeof(Elf64_Shdr);
  // e_shoff is checked first, so the subtraction cannot wrap.
  if (header.e_shoff > file.Size() || table_size > file.Size() - header.e_shoff) return "";
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!file.ReadAt(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
    return "";
  }
  const Elf64_Shdr& names_header = sections[header.e_shstrndx];
  constexpr uint64_t kMaxNames = 1 << 20;
  if (names_header.sh_size == 0 || names_header.sh_size > kMaxNames ||
      names_header.sh_size > file.Size()) {
    return "";
  }
  std::vector<char> names(names_header.sh_size);
  if (!file.ReadAt(names_header.sh_offset, names.data(), names.size())) return "";
  // Zeroing the last byte makes strcmp stop inside the buffer for any sh_name below its size.
  names.back() = '\0';

  for (const Elf64_Shdr& section : sections) {
    if (section.sh_name >= names.size() || section.sh_type != SHT_NOTE ||
        std::strcmp(&names[section.sh_name], kNoteSection) != 0) {
      continue;
    }
    // The section may be longer than the note (padding added by the toolchain).
    VersionNote note;
    // Only the first section with the note's name is examined; a bad note there ends the search
    // with the empty text.
    if (section.sh_size < sizeof note || !file.ReadAt(section.sh_offset, &note, sizeof note)) {
      return "";
    }
    if (note.name_size != sizeof kNoteOwner || note.type != kNoteType ||
        std::memcmp(note.name, kNoteOwner, sizeof kNoteOwner) != 0 || note.desc_size != 16) {
      return "";
    }
    // Only the file version words are read; the repeated product version is ignored.
    return FormatVersion(note.desc[0], note.desc[1]);
  }
  return "";
}

std::string BuiltVersionString() { return FormatVersion(kVersionMS, kVersionLS); }

}  // namespace lumaxo
