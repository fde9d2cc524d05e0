/*
 * Recognizes an OLE compound file by its signature and looks in its directory for the streams of
 * an encrypted workbook, without decrypting anything. The header gives the sector size and the
 * sectors of the allocation table; that table must be gathered first, since it links each
 * directory sector to the next. Reads past the end yield values that end the search instead of
 * failing.
 */
#include "platform/xlsx/ole_file.h"

#include <cstdint>
#include <vector>

namespace platform::xlsx {
namespace {

constexpr std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
// Larger values are markers, such as end of chain or free sector, not positions.
constexpr uint32_t kLastRegularSector = 0xFFFFFFFA;
constexpr size_t kHeaderDifatEntries = 109;
constexpr size_t kDirectoryEntrySize = 128;
constexpr int kStreamObject = 2;

// Past the end it gives 0xFFFFFFFF, which `valid` rejects as a sector, so a chain running out of
// the file stops.
uint32_t Le32(std::string_view bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0xFFFFFFFF;
  auto b = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

uint16_t Le16(std::string_view bytes, size_t at) {
  if (at + 2 > bytes.size()) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Whether the directory entry at `at` names a stream `name` (ASCII, compared as UTF-16LE).
bool NamesStream(std::string_view bytes, size_t at, std::string_view name) {
  // Reads without a bounds check: the caller must ensure that the whole 128-byte entry lies within
  // `bytes`.
  if (bytes[at + 66] != kStreamObject) return false;
  // The stored length is in bytes and counts the terminating null: 30 for the 14 letters of
  // "EncryptionInfo".
  if (Le16(bytes, at + 64) != (name.size() + 1) * 2) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (Le16(bytes, at + 2 * i) != static_cast<unsigned char>(name[i])) return false;
  }
  return true;
}

}  // namespace

bool IsOleFile(std::string_view bytes) { return bytes.starts_with(kSignature); }

bool HoldsEncryptedWorkbook(std::string_view bytes) {
  if (!IsOleFile(bytes) || bytes.size() < 512) return false;
  const uint16_t shift = Le16(bytes, 30);
  if (shift != 9 && shift != 12) return false;
  const size_t sectorSize = size_t{1} << shift;
  const size_t sectorCount = bytes.size() / sectorSize - 1;
  // The header takes the first sector's place, so with 512-byte sectors sector 0 starts at 512.
  auto sectorAt = [&](uint32_t sector) { return (size_t{sector} + 1) * sectorSize; };
  auto valid = [&](uint32_t sector) {
    return sector <= kLastRegularSector && sector < sectorCount;
  };

  // The sectors that hold the allocation table: 109 named in the header, the rest in a chain.
  std::vector<uint32_t> fatSectors;
  const uint32_t fatSectorCount = Le32(bytes, 44);
  for (size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatSectorCount; ++i) {
    uint32_t sector = Le32(bytes, 76 + 4 * i);
    if (!valid(sector)) break;
    fatSectors.push_back(sector);
  }
  const size_t perSector = sectorSize / 4;
  uint32_t difat = Le32(bytes, 68);
  // The step limit ends a chain that loops back on itself.
  for (size_t steps = 0; valid(difat) && steps < sectorCount && fatSectors.size() < fatSectorCount;
       ++steps) {
    // The last slot links to the next sector of this chain, leaving 127 entries of 128 in a
    // 512-byte sector.
    for (size_t i = 0; i + 1 < perSector && fatSectors.size() < fatSectorCount; ++i) {
      uint32_t sector = Le32(bytes, sectorAt(difat) + 4 * i);
      if (valid(sector)) fatSectors.push_back(sector);
    }
    difat = Le32(bytes, sectorAt(difat) + sectorSize - 4);
  }
  // With 128 entries per sector, the link of sector 200 is entry 72 of the second table sector.
  auto next = [&](uint32_t sector) -> uint32_t {
    size_t table = sector / perSector;
    if (table >= fatSectors.size()) return 0xFFFFFFFF;
    return Le32(bytes, sectorAt(fatSectors[table]) + 4 * (sector % perSector));
  };

  uint32_t directory = Le32(bytes, 48);
  // Entries are scanned in stored order, ignoring the directory's tree; either name suffices.
  for (size_t steps = 0; valid(directory) && steps < sectorCount; ++steps) {
    size_t start = sectorAt(directory);
    for (size_t at = start; at + kDirectoryEntrySize <= start + sectorSize;
         at += kDirectoryEntrySize) {
      if (at + kDirectoryEntrySize > bytes.size()) return false;
      if (NamesStream(bytes, at, "EncryptionInfo") || NamesStream(bytes, at, "EncryptedPackage")) {
        return true;
      }
    }
    directory = next(directory);
  }
  return false;
}

}  // namespace platform::xlsx
