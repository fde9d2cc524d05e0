/*
 * Turns text of unknown content into something that can be shown on a terminal or in a message.
 * Both public functions walk the text one code point at a time, copy what may be shown and write
 * the rest as escapes. EscapeForDisplay escapes a control character byte by byte, while Quote
 * names the code point and adds surrounding quotes.
 */
#include "platform/quote.h"

#include <cstdint>

#include "platform/utf8.h"

namespace platform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the highest digit first and drops bits above the requested digits: 0x1b with two digits
// takes shift 4 for "1", then shift 0 for "b".
void AppendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void AppendHexBytes(std::string& out, std::string_view bytes) {
  for (char byte : bytes) {
    out += "\\x";
    AppendHex(out, static_cast<unsigned char>(byte), 2);
  }
}

}  // namespace

std::string EscapeForDisplay(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c = 0;
    std::size_t length = DecodeCodePoint(text, c);
    if (length == 0) {
      length = 1;
      AppendHexBytes(out, text.substr(0, 1));
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // A control from U+0080 up takes two bytes in UTF-8, so U+0085 shows as \xc2\x85.
      AppendHexBytes(out, text.substr(0, length));
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t c = 0;
    std::size_t length = DecodeCodePoint(text, c);
    if (length == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrintable(c)) {
      out.append(text.substr(0, length));
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < ' ' || c == 0x7F) {
            out += "\\x";
            AppendHex(out, c, 2);
          } else if (c < 0x10000) {
            out += "\\u";
            AppendHex(out, c, 4);
          } else {
            out += "\\U";
            AppendHex(out, c, 8);
          }
      }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace platform
