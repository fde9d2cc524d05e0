// The SSH wire format's uint32 and string fields (RFC 4251), as the key file and the agent
// protocol carry them, read over a borrowed text that must outlive the reader. Every read is
// bounded by what remains: a field that runs past the end reads as nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::ssh {

class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}

  std::optional<std::uint32_t> Uint32() {
    if (data_.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) value = (value << 8) | static_cast<unsigned char>(data_[k]);
    data_.remove_prefix(4);
    return value;
  }

  std::optional<std::string_view> String() {
    std::optional<std::uint32_t> length = Uint32();
    if (!length || *length > data_.size()) return std::nullopt;
    std::string_view value = data_.substr(0, *length);
    data_.remove_prefix(*length);
    return value;
  }

 private:
  std::string_view data_;
};

}  // namespace platform::ssh
