#include "hosts/host_file.h"

#include <optional>
#include <string_view>

#include "platform/files.h"
#include "platform/output.h"

namespace simply_ssh {
namespace {

// The size of the UTF-8 white-space character at `pos`, or 0 for anything else (bytes that are
// no valid UTF-8 included). White space is Unicode's White_Space set: the ASCII blanks and line
// ends, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
// Every one of them starts with a byte that never continues a sequence, so the other characters
// can be stepped over byte by byte.
std::size_t SpaceSizeAt(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  unsigned char lead = byte(pos);
  switch (lead) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return 1;
    case 0xC2:
      return byte(pos + 1) == 0x85 || byte(pos + 1) == 0xA0 ? 2 : 0;
    case 0xE1:
      return byte(pos + 1) == 0x9A && byte(pos + 2) == 0x80 ? 3 : 0;
    case 0xE2: {
      unsigned char second = byte(pos + 1), third = byte(pos + 2);
      if (second == 0x80) {
        return (third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF
                   ? 3
                   : 0;
      }
      return second == 0x81 && third == 0x9F ? 3 : 0;
    }
    case 0xE3:
      return byte(pos + 1) == 0x80 && byte(pos + 2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// The words of a line are its longest runs of characters other than white space; this is the
// second one, or nullopt when the line has fewer.
std::optional<std::string_view> SecondWord(std::string_view line) {
  std::size_t pos = 0;
  for (int word = 0; pos < line.size();) {
    if (std::size_t space = SpaceSizeAt(line, pos)) {
      pos += space;
      continue;
    }
    std::size_t start = pos;
    while (pos < line.size() && SpaceSizeAt(line, pos) == 0) ++pos;
    if (++word == 2) return line.substr(start, pos - start);
  }
  return std::nullopt;
}

std::string_view Trim(std::string_view line) {
  std::size_t pos = 0;
  std::size_t begin = line.size();
  std::size_t end = 0;
  while (pos < line.size()) {
    if (std::size_t space = SpaceSizeAt(line, pos)) {
      pos += space;
      continue;
    }
    if (begin == line.size()) begin = pos;
    ++pos;
    end = pos;
  }
  return begin < end ? line.substr(begin, end - begin) : std::string_view();
}

class HostFileReader {
 public:
  void Line(std::string_view raw) {
    std::string_view line = Trim(raw);
    if (line.starts_with("Host ")) {
      if (!current_.Host.empty()) records_.push_back(std::move(current_));
      current_ = hostConnection();
      current_.Id = userLines_;
      SetSecondWord(line, current_.Host);
    } else if (line.starts_with("HostName ")) {
      SetSecondWord(line, current_.HostName);
    } else if (line.starts_with("Port ")) {
      SetSecondWord(line, current_.Port);
    } else if (line.starts_with("User ")) {
      if (SetSecondWord(line, current_.User)) ++userLines_;
    }
  }

  std::vector<hostConnection> Finish() && {
    if (!current_.Host.empty()) records_.push_back(std::move(current_));
    return std::move(records_);
  }

 private:
  static bool SetSecondWord(std::string_view line, std::string& field) {
    std::optional<std::string_view> word = SecondWord(line);
    if (!word) return false;
    field = *word;
    return true;
  }

  std::vector<hostConnection> records_;
  hostConnection current_;
  std::uint64_t userLines_ = 0;
};

}  // namespace

std::vector<hostConnection> GetHost(const std::string& path) {
  platform::Result<std::string> content = platform::ReadWholeFile(path);
  if (!content) {
    platform::PrintLine("Error reading file: " + content.error().Text());
    return {};
  }
  HostFileReader reader;
  std::string_view rest = *content;
  // Only a line feed ends a line; what follows the last one never forms a line.
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    reader.Line(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return std::move(reader).Finish();
}

}  // namespace simply_ssh
