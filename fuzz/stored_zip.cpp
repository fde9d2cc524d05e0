/*
 * Writes the archive in one pass over the members, building two strings side by side: the archive
 * takes each local header, name and content, while the directory collects the matching central
 * entries. The directory is then appended, followed by the end record that locates it. Names,
 * sizes and counts have to fit the 16-bit and 32-bit fields, since no ZIP64 records are written.
 */
#include "fuzz/stored_zip.h"

#include <array>
#include <cstdint>

namespace fuzz {
namespace {

constexpr uint16_t kVersion = 20;
// Month and day count from 1 in the DOS format, so a plain 0 would not be a valid date.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01

uint32_t Crc32(std::string_view bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> entries{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i;
      for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
      entries[i] = value;
    }
    return entries;
  }();
  // The start value and the final inversion belong to the ZIP checksum; for empty content they
  // cancel out to 0.
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void U16(std::string& out, uint16_t value) {
  // ZIP fields are little-endian, so the signature 0x04034b50 lands as the bytes 50 4b 03 04.
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void U32(std::string& out, uint32_t value) {
  U16(out, static_cast<uint16_t>(value & 0xFFFF));
  U16(out, static_cast<uint16_t>(value >> 16));
}

}  // namespace

std::string StoredZip(const std::vector<ZipMember>& members) {
  std::string archive;
  std::string directory;
  for (const auto& [name, content] : members) {
    // Taken before the header is appended, so the central entry points at the start of this
    // member's local header.
    uint32_t offset = static_cast<uint32_t>(archive.size());
    uint32_t crc = Crc32(content);
    auto size = static_cast<uint32_t>(content.size());
    auto nameSize = static_cast<uint16_t>(name.size());

    U32(archive, 0x04034b50);
    U16(archive, kVersion);
    U16(archive, 0);  // flags
    U16(archive, 0);  // stored
    U16(archive, 0);  // time
    U16(archive, kDosDate);
    U32(archive, crc);
    // Compressed and uncompressed size are the same, as the content is stored.
    U32(archive, size);
    U32(archive, size);
    U16(archive, nameSize);
    U16(archive, 0);  // extra field
    archive += name;
    archive += content;

    U32(directory, 0x02014b50);
    U16(directory, kVersion);
    U16(directory, kVersion);
    U16(directory, 0);
    U16(directory, 0);
    U16(directory, 0);
    U16(directory, kDosDate);
    U32(directory, crc);
    U32(directory, size);
    U32(directory, size);
    U16(directory, nameSize);
    U16(directory, 0);  // extra field
    U16(directory, 0);  // comment
    U16(directory, 0);  // disk
    U16(directory, 0);  // internal attributes
    U32(directory, 0);  // external attributes
    U32(directory, offset);
    directory += name;
  }
  // Must be read before the directory is appended, or the end record would point past it.
  uint32_t directoryOffset = static_cast<uint32_t>(archive.size());
  archive += directory;
  U32(archive, 0x06054b50);
  U16(archive, 0);
  U16(archive, 0);
  // Entries on this disk, then entries in total, equal in a single-disk archive. With no members,
  // the result is just this 22-byte end record.
  U16(archive, static_cast<uint16_t>(members.size()));
  U16(archive, static_cast<uint16_t>(members.size()));
  U32(archive, static_cast<uint32_t>(directory.size()));
  U32(archive, directoryOffset);
  U16(archive, 0);  // comment
  return archive;
}

}  // namespace fuzz
