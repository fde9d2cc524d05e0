/*
 * Opens a ZIP file with libzip from memory and hands out its entries as inflated bytes. Open
 * settles first that the bytes are a consistent archive without repeated names; OpenEntry then
 * finds an entry, refuses it early on what the archive states about it, and gives the open handle
 * to a ZipEntry. ZipArchive::Read is a loop over that entry's Read. Entries of one archive add to
 * a shared count of inflated bytes in the ZipArchive, so the object must stay in place while an
 * entry is open.
 */
#include "platform/xlsx/zip_archive.h"

#include <zip.h>

#include <cctype>
#include <set>

namespace platform::xlsx {
namespace {

constexpr size_t kChunkSize = 64 * 1024;

// Works byte by byte. The cast to unsigned char matters because std::tolower is undefined for the
// negative values a plain char can hold.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Rounds down to whole MiB: a limit of 256 << 20 bytes reads "256 MiB", one of 1.5 MiB reads "1
// MiB".
std::string MiB(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// libzip's text for an error, starting in lower case like the rest of our texts.
std::string ZipText(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  // "Read error" reads "read error"; an acronym such as "CRC error" keeps its case.
  if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// An archive normally starts with an entry's header; one without entries starts with the end
// record, hence two signatures.
bool LooksLikeZip(std::string_view bytes) {
  return bytes.starts_with(std::string_view("PK\x03\x04", 4)) ||
         bytes.starts_with(std::string_view("PK\x05\x06", 4));
}

// Opens the archive in `bytes`; `error` receives libzip's code on failure.
zip_t* OpenBuffer(const std::string& bytes, int flags, int& error) {
  zip_error_t zipError;
  zip_error_init(&zipError);
  // The 0 leaves the bytes in the caller's ownership: libzip neither copies nor frees them, so
  // they must stay at the same address until the archive is discarded.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zipError);
  zip_t* archive = source == nullptr ? nullptr : zip_open_from_source(source, flags, &zipError);
  // Read before zip_error_fini ends the use of zipError.
  error = zip_error_code_zip(&zipError);
  zip_error_fini(&zipError);
  // A successful open passes the source to the archive, which frees it; only after a failed open
  // is it still ours to free.
  if (archive == nullptr && source != nullptr) zip_source_free(source);
  return archive;
}

// The first name that two entries share, letter case ignored, or "".
std::string DuplicateName(struct zip* archive) {
  std::set<std::string> names;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    // insert reports false when the lowered name is already there. With "xl/A.xml" followed by
    // "XL/a.xml", both lower to "xl/a.xml" and the result is "XL/a.xml", the later entry's own
    // spelling.
    if (name != nullptr && !names.insert(Lower(name)).second) return name;
  }
  return "";
}

}  // namespace

// zip_discard frees the archive without writing anything back, unlike zip_close.
void ZipArchive::Discard::operator()(struct zip* archive) const { zip_discard(archive); }

ZipArchive::ZipArchive(std::unique_ptr<std::string> bytes,
                       std::unique_ptr<struct zip, Discard> archive, ZipLimits limits)
    : bytes_(std::move(bytes)), archive_(std::move(archive)), limits_(limits) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::Open(std::string content, ZipLimits limits) {
  // The smallest archive is its 22-byte end record; libzip would take an empty file as an
  // empty archive.
  constexpr size_t kEndRecordSize = 22;
  if (content.size() < kEndRecordSize) return Fail("zip: not a valid zip file");
  // On the heap so that moving the ZipArchive leaves the characters where libzip reads them; a
  // short string moved by value could take its characters to a new address.
  auto bytes = std::make_unique<std::string>(std::move(content));
  int error = 0;
  std::unique_ptr<struct zip, Discard> archive(
      OpenBuffer(*bytes, ZIP_RDONLY | ZIP_CHECKCONS, error));
  if (archive == nullptr && error == ZIP_ER_EXISTS) {
    // Two entries with one name: find it for the message.
    std::unique_ptr<struct zip, Discard> lenient(OpenBuffer(*bytes, ZIP_RDONLY, error));
    std::string name = lenient == nullptr ? "" : DuplicateName(lenient.get());
    return Fail(name.empty() ? "zip: duplicate entry" : "zip: duplicate entry " + name);
  }
  if (archive == nullptr) {
    if (!LooksLikeZip(*bytes)) return Fail("zip: not a valid zip file");
    return Fail("zip: the archive is truncated or damaged");
  }
  // Lookups ignore letter case, so names that differ only in case would compete for one lookup
  // even though libzip opened the archive.
  std::string duplicate = DuplicateName(archive.get());
  if (!duplicate.empty()) return Fail("zip: duplicate entry " + duplicate);
  return ZipArchive(std::move(bytes), std::move(archive), limits);
}

bool ZipArchive::Has(std::string_view name) const {
  // The copy supplies the terminating NUL that libzip needs and a string_view may lack. A missing
  // name gives a negative index.
  return zip_name_locate(archive_.get(), std::string(name).c_str(), ZIP_FL_NOCASE) >= 0;
}

uint64_t ZipArchive::StatedSize(std::string_view name) const {
  zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), ZIP_FL_NOCASE);
  if (index < 0) return 0;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0) return 0;
  // libzip marks in `valid` which fields it filled in; size means nothing without its bit.
  return (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
}

Result<ZipEntry> ZipArchive::OpenEntry(std::string_view name) {
  std::string entry(name);
  zip_int64_t index = zip_name_locate(archive_.get(), entry.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return Fail("zip: no entry " + entry);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
    return Fail("zip: read " + entry + ": " + ZipText(zip_get_error(archive_.get())));
  }
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
    return Fail("zip: entry " + entry + " is encrypted");
  }
  // Refuses an oversized entry before inflating any of it. An entry of exactly perEntry bytes
  // passes, and ZipEntry::Read still counts the real bytes, since the stated size may be absent or
  // wrong.
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > limits_.perEntry) {
    return Fail("zip: entry " + entry + " inflates to more than " + MiB(limits_.perEntry));
  }
  std::unique_ptr<zip_file_t, ZipEntry::Close> file(
      zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0));
  if (file == nullptr) {
    return Fail("zip: read " + entry + ": " + ZipText(zip_get_error(archive_.get())));
  }
  // The index is kept so that Rewind can open the same entry again without a lookup.
  return ZipEntry(std::move(file), static_cast<uint64_t>(index), std::move(entry), *this);
}

// The sink's view points into one reused buffer, so it holds only until the sink returns. An empty
// entry never reaches the sink. Reading an entry again through here counts its bytes again towards
// the total.
Status ZipArchive::Read(std::string_view name, const ChunkSink& sink) {
  Result<ZipEntry> entry = OpenEntry(name);
  if (!entry) return ErrorOf(entry);
  std::string buffer(kChunkSize, '\0');
  for (;;) {
    Result<size_t> got = entry->Read(buffer.data(), buffer.size());
    if (!got) return ErrorOf(got);
    if (*got == 0) return {};
    Status taken = sink(std::string_view(buffer.data(), *got));
    if (!taken) return taken;
  }
}

void ZipEntry::Close::operator()(struct zip_file* file) const { zip_fclose(file); }

ZipEntry::ZipEntry(std::unique_ptr<struct zip_file, Close> file, uint64_t index, std::string name,
                   ZipArchive& archive)
    : file_(std::move(file)), index_(index), name_(std::move(name)), archive_(&archive) {}

Status ZipEntry::Rewind() {
  // The new handle is opened before the old one is dropped, so after a failure the entry keeps its
  // position and counts.
  std::unique_ptr<zip_file_t, Close> file(zip_fopen_index(archive_->archive_.get(), index_, 0));
  if (file == nullptr) {
    return Fail("zip: read " + name_ + ": " + ZipText(zip_get_error(archive_->archive_.get())));
  }
  file_ = std::move(file);
  // Takes back only this entry's share, and must come before the reset. With 10 MiB read here and
  // 5 MiB from another entry, the total falls from 15 to 5 MiB.
  archive_->inflated_ -= inflated_;
  inflated_ = 0;
  return {};
}

Result<size_t> ZipEntry::Read(char* buffer, size_t size) {
  zip_int64_t got = zip_fread(file_.get(), buffer, size);
  if (got < 0) return Fail("zip: read " + name_ + ": " + ZipText(zip_file_get_error(file_.get())));
  const ZipLimits& limits = archive_->limits_;
  // Counted after inflating, so a limit can be overrun by at most one call's `size` before the
  // error. The counts stay raised, and further reads fail as well.
  inflated_ += static_cast<uint64_t>(got);
  archive_->inflated_ += static_cast<uint64_t>(got);
  if (inflated_ > limits.perEntry) {
    return Fail("zip: entry " + name_ + " inflates to more than " + MiB(limits.perEntry));
  }
  // Reaching the limit exactly is allowed: with the default limits four entries of 256 MiB fill
  // the 1 GiB total, and the first byte of a fifth fails.
  if (archive_->inflated_ > limits.total) {
    return Fail("zip: the archive inflates to more than " + MiB(limits.total));
  }
  return static_cast<size_t>(got);
}

}  // namespace platform::xlsx
