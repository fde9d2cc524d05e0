#include "driver/streamed_dump.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "driver/dump_command.h"
#include "platform/digest/digest.h"
#include "platform/inflate/inflate.h"

namespace driver {

void StreamedDump::Take(std::span<const char> data) {
  if (!headerDone_) {
    std::size_t lineEnd = std::find(data.begin(), data.end(), '\n') - data.begin();
    header_.append(data.data(), std::min(lineEnd, kMaxHeader + 1 - header_.size()));
    if (lineEnd == data.size() && header_.size() <= kMaxHeader) return;
    headerDone_ = true;
    // Anything else first (a login script's greeting, say) means nothing usable follows.
    if (lineEnd == data.size() || !header_.starts_with(kStreamHeader)) return;
    ReadHeader();
    data = data.subspan(lineEnd + 1);
  }
  if (inflated_) inflated_->Append(data);
}

void StreamedDump::ReadHeader() {
  const std::string_view rest = std::string_view(header_).substr(kStreamHeader.size());
  if (rest == kNameTaken) {
    taken_ = true;
    return;
  }
  created_ = true;
  // "FORMAT DIGEST": a stream that cannot be decoded, or proven by its digest, is dropped and the
  // dump downloaded as it is.
  const std::size_t blank = rest.find(' ');
  auto format = platform::inflate::FormatNamed(rest.substr(0, blank));
  auto digest = blank == std::string_view::npos
                    ? std::nullopt
                    : platform::digest::KindNamed(rest.substr(blank + 1));
  if (format && digest) {
    auto made = simply_ssh::InflatedFile::Create(*format, {std::string(kDigestTag), *digest},
                                                 provisionalPath_);
    if (made) inflated_ = std::move(*made);
  }
}

}  // namespace driver
