// Builds a ZIP archive in memory whose entries are stored, not deflated, so that a fuzzer's bytes
// reach the package's XML parts unchanged. Only what libzip needs to open it: local headers,
// the central directory and its end record, with real CRC-32s.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz {

using ZipMember = std::pair<std::string, std::string>;  // name, content

std::string StoredZip(const std::vector<ZipMember>& members);

}  // namespace fuzz
