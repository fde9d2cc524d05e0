// A ZIP archive held in memory: libzip reads it from a buffer that the archive owns. Entries are
// inflated in chunks with the inflated size bounded per entry and in total, so a hostile archive
// ends in an error, never in memory exhaustion. Move-only; failures are "zip: ..." texts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

struct zip;
struct zip_file;

namespace platform::xlsx {

struct ZipLimits {
  uint64_t perEntry = uint64_t{256} << 20;  // inflated bytes of one entry
  uint64_t total = uint64_t{1} << 30;       // inflated bytes of all reads of one archive
};

// Receives one chunk of an entry's inflated bytes; an error stops the read and is returned.
using ChunkSink = std::function<Status(std::string_view chunk)>;

class ZipArchive;

// One entry being inflated. Borrows its archive, which must outlive it; move-only.
class ZipEntry {
 public:
  // Inflates up to `size` bytes into `buffer`; 0 at the entry's end. Errors as ZipArchive::Read.
  Result<size_t> Read(char* buffer, size_t size);

  // Starts the entry over from its first byte. The bytes read again do not count twice towards
  // the limits. Errors: "zip: read NAME: <libzip text>".
  Status Rewind();

 private:
  friend class ZipArchive;
  struct Close {
    void operator()(struct zip_file* file) const;
  };
  ZipEntry(std::unique_ptr<struct zip_file, Close> file, uint64_t index, std::string name,
           ZipArchive& archive);

  std::unique_ptr<struct zip_file, Close> file_;
  uint64_t index_;
  std::string name_;
  ZipArchive* archive_;
  uint64_t inflated_ = 0;
};

class ZipArchive {
 public:
  // Takes the whole archive file. Errors: "zip: not a valid zip file" when it is no zip at all,
  // "zip: the archive is truncated or damaged" when it starts like one but cannot be read,
  // "zip: duplicate entry NAME" when two entries share a name (letter case ignored).
  static Result<ZipArchive> Open(std::string bytes, ZipLimits limits = {});

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  // Whether an entry has this name, letter case ignored as package part names are.
  bool Has(std::string_view name) const;

  // Opens entry `name` for inflating. Errors: "zip: no entry NAME", "zip: entry NAME is
  // encrypted", "zip: read NAME: <libzip text>"; reading adds "zip: entry NAME inflates to more
  // than N MiB" and "zip: the archive inflates to more than N MiB".
  Result<ZipEntry> OpenEntry(std::string_view name);

  // The inflated size that the archive states for entry `name`, 0 when it has no such entry or
  // states none. Only a hint: reading checks the real size.
  uint64_t StatedSize(std::string_view name) const;

  // Streams the inflated bytes of entry `name` to `sink`, with OpenEntry's errors.
  Status Read(std::string_view name, const ChunkSink& sink);

 private:
  struct Discard {
    void operator()(struct zip* archive) const;
  };
  friend class ZipEntry;
  ZipArchive(std::unique_ptr<std::string> bytes, std::unique_ptr<struct zip, Discard> archive,
             ZipLimits limits);

  std::unique_ptr<std::string> bytes_;  // declared first: the archive reads from it to the end
  std::unique_ptr<struct zip, Discard> archive_;
  ZipLimits limits_;
  uint64_t inflated_ = 0;
};

}  // namespace platform::xlsx
