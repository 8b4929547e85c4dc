/*
 * Holds the generated dictionary table with an end marker appended, and answers tag lookups with a
 * binary search over an index of table positions sorted by tag. The index is a function-local
 * static built on the first lookup, so it is built once and then shared by all later lookups.
 */
#include "dicom/Dictionary.h"

#include <algorithm>
#include <array>

namespace lumaxo {
namespace {

constexpr DictStruct kTable[] = {
#include "dicom/DictionaryTable.inc"
    {0, 0, kNoVR, nullptr},
};

// kEntries leaves out the end marker, so the marker is never indexed and never found.
constexpr size_t kEntries = sizeof(kTable) / sizeof(kTable[0]) - 1;

// The group goes in the high 16 bits, so keys order by group first and then by element;
// (0008,0016) becomes 0x00080016.
constexpr uint32_t Key(uint16_t group, uint16_t element) {
  return (static_cast<uint32_t>(group) << 16) | element;
}

// Positions of the entries sorted by tag, so that lookups are a binary search
// whatever order the generated table is in.
struct Index {
  std::array<uint16_t, kEntries> order;
  Index() {
    for (size_t i = 0; i < kEntries; ++i) order[i] = static_cast<uint16_t>(i);
    // stable_sort keeps table order among equal tags, so lower_bound finds the earliest of them,
    // the same entry a scan from the front would find.
    std::stable_sort(order.begin(), order.end(), [](uint16_t a, uint16_t b) {
      return Key(kTable[a].group, kTable[a].element) < Key(kTable[b].group, kTable[b].element);
    });
  }
};

static_assert(kEntries < 65536, "index positions are 16-bit");

const Index& SortedIndex() {
  static const Index index;
  return index;
}

}  // namespace

const DictStruct* Dictionary() { return kTable; }

size_t DictionarySize() { return kEntries; }

const DictStruct* FindDictEntry(uint16_t group, uint16_t element) {
  const Index& index = SortedIndex();
  const uint32_t key = Key(group, element);
  auto it = std::lower_bound(
      index.order.begin(), index.order.end(), key,
      [](uint16_t pos, uint32_t k) { return Key(kTable[pos].group, kTable[pos].element) < k; });
  if (it == index.order.end()) return nullptr;
  const DictStruct& entry = kTable[*it];
  // lower_bound returns the first key not below the one sought; it is the wanted tag only when the
  // keys are equal.
  if (Key(entry.group, entry.element) != key) return nullptr;
  return &entry;
}

}  // namespace lumaxo
