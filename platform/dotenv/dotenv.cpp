#include "platform/dotenv/dotenv.h"

#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/files.h"
#include "platform/utf8.h"

namespace platform::dotenv {
namespace {

// One character of UTF-8 text; an invalid byte is a character of its own with valid == false.
struct Char {
  char32_t code;
  std::size_t size;
  bool valid;
};

Char DecodeAt(std::string_view text, std::size_t pos) {
  char32_t code;
  if (std::size_t size = DecodeCodePoint(text.substr(pos), code)) return {code, size, true};
  return {static_cast<unsigned char>(text[pos]), 1, false};
}

// Blanks: space, tab, vertical tab, form feed, carriage return, U+0085 and U+00A0.
std::size_t BlankSizeAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  switch (text[pos]) {
    case ' ':
    case '\t':
    case '\v':
    case '\f':
    case '\r':
      return 1;
    case '\xC2':
      if (pos + 1 < text.size() && (text[pos + 1] == '\x85' || text[pos + 1] == '\xA0')) return 2;
      return 0;
    default:
      return 0;
  }
}

// The size of the blank that ends just before `end`, looking no further back than `low`.
std::size_t BlankSizeBefore(std::string_view text, std::size_t end, std::size_t low) {
  if (end >= low + 1) {
    char last = text[end - 1];
    if (last == ' ' || last == '\t' || last == '\v' || last == '\f' || last == '\r') return 1;
    if (end >= low + 2 && text[end - 2] == '\xC2' && (last == '\x85' || last == '\xA0')) return 2;
  }
  return 0;
}

// Name characters: letters and digits (non-ASCII ones as the C.UTF-8 locale classes them), "_"
// and ".".
bool IsNameChar(const Char& c) {
  if (!c.valid) return false;
  if (c.code < 0x80) {
    return (c.code >= 'a' && c.code <= 'z') || (c.code >= 'A' && c.code <= 'Z') ||
           (c.code >= '0' && c.code <= '9') || c.code == '_' || c.code == '.';
  }
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return unicode != locale_t{} && iswalnum_l(static_cast<wint_t>(c.code), unicode) != 0;
}

std::string Describe(const Char& c) {
  char text[32];
  if (!c.valid) {
    std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(c.code));
  } else if (c.code >= 0x20 && c.code < 0x7F) {
    std::snprintf(text, sizeof text, "\"%c\"", static_cast<char>(c.code));
  } else {
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c.code));
  }
  return text;
}

// How much longer than the file its values may be together: references can double a value on
// every line, so a small file could otherwise expand to gigabytes.
constexpr std::size_t kMaxExpansion = std::size_t{1} << 20;

bool IsReferenceNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

class Parser {
 public:
  explicit Parser(std::string_view text) {
    // Carriage return and line feed pairs become line feeds before anything else.
    text_.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      text_.push_back(text[i]);
    }
  }

  Result<std::vector<Definition>> Run() {
    std::vector<Definition> definitions;
    for (;;) {
      SkipWhiteSpace();
      if (pos_ == text_.size()) return definitions;
      if (text_[pos_] == '#') {
        SkipToLineEnd();
        continue;
      }
      Result<Definition> definition = ParseDefinition();
      if (!definition) return ErrorOf(definition);
      defined_[definition->first] = definition->second;
      definitions.push_back(*std::move(definition));
    }
  }

 private:
  Result<Definition> ParseDefinition() {
    std::size_t start = pos_;
    if (text_.compare(pos_, 6, "export") == 0 && BlankSizeAt(text_, pos_ + 6) > 0) {
      pos_ += 6;
      SkipBlanks();
    }
    std::size_t nameStart = pos_;
    while (pos_ < text_.size() && text_[pos_] != '=' && text_[pos_] != ':') {
      Char c = DecodeAt(text_, pos_);
      if (!IsNameChar(c)) break;
      pos_ += c.size;
    }
    std::size_t nameEnd = pos_;
    SkipBlanks();
    if (pos_ == text_.size() || text_[pos_] == '\n') {
      return SyntaxError(start, "variable name without \"=\" or \":\"");
    }
    if (text_[pos_] != '=' && text_[pos_] != ':') {
      return SyntaxError(
          nameEnd, "invalid character " + Describe(DecodeAt(text_, nameEnd)) + " in variable name");
    }
    if (nameEnd == nameStart) return SyntaxError(start, "empty variable name");
    std::string name = text_.substr(nameStart, nameEnd - nameStart);
    ++pos_;
    SkipBlanks();

    std::string value;
    if (pos_ < text_.size() && (text_[pos_] == '"' || text_[pos_] == '\'')) {
      Result<std::string> quoted = QuotedValue();
      if (!quoted) return ErrorOf(quoted);
      value = *std::move(quoted);
    } else {
      value = UnquotedValue();
    }
    if (value.size() > ValueBudget() - valueBytes_) {
      return SyntaxError(start, "references make the values more than 1 MiB longer than the file");
    }
    valueBytes_ += value.size();
    if (value.find('\0') != std::string::npos) {
      return SyntaxError(start, "value of " + name + " holds a NUL byte");
    }
    return Definition(std::move(name), std::move(value));
  }

  // Runs to the line end. The last "#" that directly follows a blank starts a comment.
  std::string UnquotedValue() {
    std::size_t lineEnd = text_.find('\n', pos_);
    if (lineEnd == std::string::npos) lineEnd = text_.size();
    std::size_t end = lineEnd;
    for (std::size_t i = pos_ + 1; i < lineEnd; ++i) {
      if (text_[i] == '#' && BlankSizeBefore(text_, i, pos_) > 0) end = i;
    }
    while (std::size_t blank = BlankSizeBefore(text_, end, pos_)) end -= blank;
    std::string value = Expand(std::string_view(text_).substr(pos_, end - pos_));
    pos_ = lineEnd;
    return value;
  }

  // Ends at the next quote of the same kind that no backslash stands directly before.
  Result<std::string> QuotedValue() {
    std::size_t open = pos_;
    char quote = text_[open];
    std::size_t close = open + 1;
    for (;;) {
      close = text_.find(quote, close);
      if (close == std::string::npos) return SyntaxError(open, "unterminated quoted value");
      if (text_[close - 1] != '\\') break;
      ++close;
    }
    std::string_view content = std::string_view(text_).substr(open + 1, close - open - 1);
    while (!content.empty() && content.front() == quote) content.remove_prefix(1);
    while (!content.empty() && content.back() == quote) content.remove_suffix(1);
    pos_ = close + 1;
    if (quote == '\'') return std::string(content);

    std::string unescaped;
    unescaped.reserve(content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
      if (content[i] != '\\' || i + 1 == content.size()) {
        unescaped.push_back(content[i]);
        continue;
      }
      char next = content[++i];
      if (next == 'n') {
        unescaped.push_back('\n');
      } else if (next == 'r') {
        unescaped.push_back('\r');
      } else if (next == '$') {
        unescaped += "\\$";  // left for Expand, which drops the backslash
      } else {
        unescaped.push_back(next);
      }
    }
    return Expand(unescaped);
  }

  // "$NAME", "${NAME}" from earlier definitions; "\$" is a plain "$"; a lone "$" stays.
  std::string Expand(std::string_view value) const {
    std::string expanded;
    expanded.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
      if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '$') {
        expanded.push_back('$');
        i += 2;
        continue;
      }
      if (value[i] != '$') {
        expanded.push_back(value[i++]);
        continue;
      }
      std::size_t end = i + 1;
      if (end < value.size() && value[end] == '{') ++end;
      std::size_t nameStart = end;
      while (end < value.size() && IsReferenceNameChar(value[end])) ++end;
      std::string name(value.substr(nameStart, end - nameStart));
      if (end < value.size() && value[end] == '}') ++end;
      if (end == i + 1) {
        expanded.push_back('$');
      } else if (auto found = defined_.find(name); found != defined_.end()) {
        expanded += found->second;
        if (expanded.size() > ValueBudget()) return expanded;  // refused by ParseDefinition
      }
      i = end;
    }
    return expanded;
  }

  std::size_t ValueBudget() const { return text_.size() + kMaxExpansion; }

  void SkipBlanks() {
    while (std::size_t blank = BlankSizeAt(text_, pos_)) pos_ += blank;
  }

  void SkipWhiteSpace() {
    for (;;) {
      if (pos_ < text_.size() && text_[pos_] == '\n') {
        ++pos_;
      } else if (std::size_t blank = BlankSizeAt(text_, pos_)) {
        pos_ += blank;
      } else {
        return;
      }
    }
  }

  void SkipToLineEnd() {
    pos_ = text_.find('\n', pos_);
    if (pos_ == std::string::npos) pos_ = text_.size();
  }

  platform::Unexpected<platform::Error> SyntaxError(std::size_t at, const std::string& what) const {
    std::size_t line = 1;
    for (std::size_t i = 0; i < at && i < text_.size(); ++i) line += text_[i] == '\n';
    return Fail("line " + std::to_string(line) + ": " + what);
  }

  std::string text_;
  std::size_t pos_ = 0;
  std::size_t valueBytes_ = 0;  // of the definitions so far
  std::unordered_map<std::string, std::string> defined_;
};

}  // namespace

Result<std::vector<Definition>> Parse(std::string_view text) { return Parser(text).Run(); }

Status Load(Environment& environment) {
  Result<std::string> text = ReadWholeFile(".env");
  if (!text) return ErrorOf(text);
  Result<std::vector<Definition>> definitions = Parse(*text);
  if (!definitions) return Fail(".env: " + definitions.error().Text());

  // Which names the environment holds is decided before anything is set, so that a name the
  // file defines twice takes its last value. An entry without "=" holds no name.
  const std::vector<std::string_view> entries = environment.Entries();
  std::unordered_set<std::string_view> held;
  held.reserve(entries.size());
  for (std::string_view entry : entries) {
    if (std::size_t equals = entry.find('='); equals != std::string_view::npos) {
      held.insert(entry.substr(0, equals));
    }
  }
  std::vector<std::string> order;
  std::unordered_map<std::string, std::string> last;
  for (auto& [name, value] : *definitions) {
    if (held.contains(name)) continue;
    if (!last.contains(name)) order.push_back(name);
    last[name] = std::move(value);
  }
  if (order.empty()) return {};
  std::vector<std::string> added;
  added.reserve(order.size());
  for (const std::string& name : order) added.push_back(name + "=" + last[name]);
  return environment.Add(std::move(added));
}

namespace {

class ProcessEnvironmentImpl final : public Environment {
 public:
  std::vector<std::string_view> Entries() const override {
    std::vector<std::string_view> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      entries.emplace_back(*entry);
    }
    return entries;
  }

  // A new array replaces `environ` once, holding the old entries and copies of the new ones.
  // Both stay owned here, never freed, as the environment may hand out its strings at any time.
  Status Add(std::vector<std::string> entries) override {
    std::size_t count = 0;
    while (environ != nullptr && environ[count] != nullptr) ++count;
    auto next = std::make_unique<char*[]>(count + entries.size() + 1);
    std::copy(environ, environ + count, next.get());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto entry = std::make_unique<char[]>(entries[i].size() + 1);
      std::memcpy(entry.get(), entries[i].c_str(), entries[i].size() + 1);
      next[count + i] = entry.get();
      entries_.push_back(std::move(entry));
    }
    next[count + entries.size()] = nullptr;
    environ = next.get();
    arrays_.push_back(std::move(next));
    return {};
  }

 private:
  std::vector<std::unique_ptr<char[]>> entries_;
  std::vector<std::unique_ptr<char*[]>> arrays_;
};

}  // namespace

Environment& ProcessEnvironment() {
  // Never destroyed: the entries must outlive every exit handler that reads the environment.
  static ProcessEnvironmentImpl* environment = new ProcessEnvironmentImpl;
  return *environment;
}

}  // namespace platform::dotenv
