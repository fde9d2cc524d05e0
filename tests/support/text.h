// Texts for test cases and their messages: bytes made visible, a literal as a regular expression,
// the pattern of the program's fatal line, replacements and deterministic bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace test_support {

// Shows line feeds, backslashes, control and non-ASCII bytes as escapes, so that a failing case
// can be read; two texts are equal exactly when their visible forms are.
inline std::string Visible(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\\') {
      shown += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      shown.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  return shown;
}

// `text` as a POSIX extended regular expression that matches it literally.
inline std::string RegexLiteral(std::string_view text) {
  std::string pattern;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// A death-test pattern for the whole standard error of a process that ended with Fatal(message):
// one log line, "YYYY/MM/DD HH:MM:SS message\n".
inline std::string LogLinePattern(std::string_view message) {
  return "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + RegexLiteral(message) + "\n$";
}

// `text` with every `from` replaced by `to`.
inline std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t at; (at = text.find(from)) != std::string_view::npos;) {
    out.append(text.substr(0, at)).append(to);
    text.remove_prefix(at + from.size());
  }
  return out.append(text);
}

// Deterministic pseudo-random bytes: the same `size` and `seed` give the same bytes.
inline std::string PatternBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    bytes[i] = static_cast<char>(state >> 56);
  }
  return bytes;
}

}  // namespace test_support
