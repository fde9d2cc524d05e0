// The scanner of plain XML: the bytes it takes (names, UTF-8, the predefined entities), the XML
// declaration, text, start tags with their attributes and namespace declarations, and end tags,
// delivered to the handler as expat would deliver them.
#include "platform/xlsx/xml_scanner.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::xlsx::xml {

Error NestedTooDeep(std::string_view part) {
  return Error(std::string(part) + ": elements nested more than " + std::to_string(kMaxDepth) +
               " deep");
}

namespace {

constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNs = "http://www.w3.org/2000/xmlns/";

// What each byte is to the scanner.
enum : uint8_t {
  kNameStart = 1,
  kNameChar = 2,
  kSpace = 4,
  kPlainText = 8,        // stands for itself in text
  kPlainAttribute = 16,  // stands for itself in an attribute value
};

constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    uint8_t bits = 0;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (letter) bits |= kNameStart;
    if (letter || (c >= '0' && c <= '9') || c == '.' || c == '-') bits |= kNameChar;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') bits |= kSpace;
    if (c >= 0x20 && c < 0x80 && c != '&' && c != '<') {
      bits |= kPlainAttribute;
      if (c != '>') bits |= kPlainText;
    }
    classes[static_cast<size_t>(c)] = bits;
  }
  return classes;
}();

bool Is(char c, uint8_t bits) { return (kByteClass[static_cast<unsigned char>(c)] & bits) != 0; }
bool IsNameStart(char c) { return Is(c, kNameStart); }
bool IsNameChar(char c) { return Is(c, kNameChar); }
bool IsSpace(char c) { return Is(c, kSpace); }

// The length of the well-formed UTF-8 character of an XML document at `at` (a lead byte of 0x80
// or more), or 0: no overlong forms, surrogates, U+FFFE, U+FFFF or code points past U+10FFFF.
size_t Utf8Length(const unsigned char* at, const unsigned char* end) {
  auto continuation = [&](size_t k) { return at + k < end && (at[k] & 0xC0) == 0x80; };
  unsigned char lead = at[0];
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && at[1] < 0xA0) return 0;
    if (lead == 0xED && at[1] >= 0xA0) return 0;
    if (lead == 0xEF && at[1] == 0xBF && at[2] >= 0xBE) return 0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && at[1] < 0x90) return 0;
    if (lead == 0xF4 && at[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// The character that a predefined entity reference at `at` ("&lt;" ...) stands for, with its
// length; 0 for any other reference, which expat takes.
char PredefinedEntity(std::string_view text, size_t at, size_t& length) {
  static constexpr struct {
    std::string_view reference;
    char c;
  } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& entity : kEntities) {
    if (text.substr(at, entity.reference.size()) == entity.reference) {
      length = entity.reference.size();
      return entity.c;
    }
  }
  return 0;
}

// What Scanner does. A class of this file alone, so that its steps, each called from one place,
// are compiled into the loop of Scan as if written in one function.
class PlainScanner {
 public:
  using Outcome = Scanner::Outcome;

  PlainScanner(std::string_view part, XmlHandler& handler) : part_(part), handler_(handler) {}

  // As Scanner's.
  Outcome Scan(char* data, size_t size, size_t& at, bool last);
  bool Complete() const { return stage_ == Stage::kEpilog; }
  const std::optional<Error>& Stopped() const { return error_; }
  uint64_t Delivered() const { return delivered_; }

 private:
  enum class Stage { kStart, kProlog, kContent, kEpilog };
  enum class Step { kDone, kMore, kGiveUp };

  struct Binding {
    std::string prefix;  // "" for the default namespace
    std::string uri;     // "" when the default namespace is undeclared
  };
  struct Open {
    size_t nameAt;      // in openNames_
    size_t nameLength;  // the name as written
    size_t bindings;    // bindings_.size() before the element's own declarations
    size_t expanded;    // its entry in expanded_ while the generation is the same
    uint64_t generation;
  };
  // A NUL-terminated name or value for the handler: in names_ (owned) or in the scanned bytes.
  struct Piece {
    bool owned;
    size_t at;
    size_t size;
  };
  struct Expanded {
    std::string name;  // as written
    std::string expanded;
  };
  struct Attribute {
    std::string_view name;
    std::string_view value;  // as written, between the quotes
    bool entities;           // holds a predefined entity reference
    bool declaration;        // xmlns or xmlns:PREFIX
  };

  Step Declaration(std::string_view data, size_t& at, bool last);
  Step Text(std::string_view data, size_t& at, bool last);
  Step StartTag(std::string_view data, size_t& at, bool last);
  // The parts of StartTag. ReadAttributes reads the attributes from `k` (past the name) into
  // attributes_ and moves `k` past the ">" or "/>" (then `empty`). Bind adds the namespace
  // declarations among them to bindings_, and PointAttributes points pointers_ at the names and
  // values for the handler, expanded and decoded where needed; false for what only expat takes
  // (a duplicate attribute, a reserved prefix or namespace, an unbound prefix).
  Step ReadAttributes(std::string_view data, size_t& k, bool last, bool& empty);
  bool Bind(std::string_view name);
  bool PointAttributes(std::string_view data);
  Step EndTag(std::string_view data, size_t& at, bool last);

  // Moves `at` past a name (one colon at most, inside) and returns it; empty when there is none
  // the scanner takes.
  static std::string_view QName(std::string_view data, size_t& at);
  // Checks an attribute value or text and whether it holds entity references; false for what
  // only expat takes.
  static bool CheckChars(std::string_view text, bool attribute, bool& entities);
  static void AppendDecoded(std::string& out, std::string_view text);

  // The events to the handler, checked as expat's are; an error stops the scan.
  void DeliverStart(const char* name, const char** attributes);
  void DeliverEnd(const char* name);
  void DeliverText(std::string_view text);
  void Check(Status status);

  // Delivers the text before the tag being delivered; false when the scan stopped.
  bool FlushText();

  // The expanded name of element `name`, entry `index` of expanded_, valid until the next call;
  // nullptr when its prefix is unbound.
  const char* ElementName(std::string_view name, size_t& index);
  void ForgetExpanded();

  const Binding* Find(std::string_view prefix) const;
  // Appends the expanded name of `name` and a NUL to `out`; false when its prefix is unbound.
  bool AppendExpanded(std::string& out, std::string_view name, bool element) const;

  std::string_view part_;
  XmlHandler& handler_;
  std::optional<Error> error_;
  int depth_ = 0;
  uint64_t delivered_ = 0;
  Stage stage_ = Stage::kStart;
  std::vector<Binding> bindings_;
  std::vector<Open> open_;
  std::string openNames_;
  std::vector<Attribute> attributes_;
  std::string names_;  // the expanded names and values handed to the handler
  std::array<Piece, 2 * kMaxScannedAttributes> pieces_;
  size_t pieceCount_ = 0;
  std::array<const char*, 2 * kMaxScannedAttributes + 1> pointers_;
  // The expanded names of the elements seen under the current bindings.
  std::vector<Expanded> expanded_;
  uint64_t generation_ = 0;   // counts the times expanded_ was emptied
  char* writable_ = nullptr;  // the bytes being scanned
  std::string decoded_;
  std::string_view pendingText_;  // checked text waiting for the tag after it
};

void PlainScanner::DeliverStart(const char* name, const char** attributes) {
  ++delivered_;
  if (++depth_ > kMaxDepth) {
    if (!error_) error_ = NestedTooDeep(part_);
    return;
  }
  Check(handler_.Start(name, attributes));
}

void PlainScanner::DeliverEnd(const char* name) {
  ++delivered_;
  --depth_;
  Check(handler_.End(name));
}

void PlainScanner::DeliverText(std::string_view text) { Check(handler_.Text(text)); }

void PlainScanner::Check(Status status) {
  if (!status && !error_) error_ = status.error();
}

Scanner::Outcome PlainScanner::Scan(char* bytes, size_t size, size_t& at, bool last) {
  writable_ = bytes;
  const std::string_view data(bytes, size);
  while (!error_) {
    Step step;
    if (stage_ == Stage::kStart) {
      if (data.size() - at < 6 && !last) return Outcome::kMore;
      if (data.substr(at, 5) == "<?xml" && data.size() - at > 5 && IsSpace(data[at + 5])) {
        step = Declaration(data, at, last);
      } else {
        stage_ = Stage::kProlog;
        continue;
      }
    } else if (at == data.size()) {
      return Outcome::kMore;
    } else {
      // Text goes out with the tag after it, so that giving up at a tag leaves its text to
      // expat as well.
      size_t k = at;
      pendingText_ = {};
      if (data[k] != '<') {
        step = Text(data, k, last);
        if (step == Step::kDone && k == data.size()) {  // blanks after the root element
          at = k;
          continue;
        }
      } else {
        step = Step::kDone;
      }
      if (step == Step::kDone) {
        if (k + 1 == data.size()) {
          step = last ? Step::kGiveUp : Step::kMore;
        } else if (data[k + 1] == '/') {
          step = EndTag(data, k, last);
        } else if (IsNameStart(data[k + 1])) {
          step = StartTag(data, k, last);
        } else {
          step = Step::kGiveUp;  // comments, processing instructions, CDATA, a DTD, errors
        }
      }
      if (step == Step::kDone) at = k;
    }
    if (step == Step::kMore) return Outcome::kMore;
    if (step == Step::kGiveUp) return Outcome::kGiveUp;
  }
  return Outcome::kMore;
}

// <?xml version="1.0" encoding="UTF-8" standalone="yes"?>, the parts after the version optional.
PlainScanner::Step PlainScanner::Declaration(std::string_view data, size_t& at, bool last) {
  size_t end = data.find("?>", at);
  if (end == std::string_view::npos) return last ? Step::kGiveUp : Step::kMore;
  std::string_view rest = data.substr(at + 5, end - at - 5);
  auto pseudoAttribute = [&](std::string_view name, std::string_view& value) {
    size_t k = 0;
    while (k < rest.size() && IsSpace(rest[k])) ++k;
    if (k == 0 || rest.substr(k, name.size()) != name) return false;
    k += name.size();
    while (k < rest.size() && IsSpace(rest[k])) ++k;
    if (k == rest.size() || rest[k] != '=') return false;
    ++k;
    while (k < rest.size() && IsSpace(rest[k])) ++k;
    if (k == rest.size() || (rest[k] != '"' && rest[k] != '\'')) return false;
    size_t close = rest.find(rest[k], k + 1);
    if (close == std::string_view::npos) return false;
    value = rest.substr(k + 1, close - k - 1);
    rest.remove_prefix(close + 1);
    return true;
  };
  std::string_view value;
  if (!pseudoAttribute("version", value) || value != "1.0") return Step::kGiveUp;
  if (pseudoAttribute("encoding", value)) {
    if (value.size() != 5) return Step::kGiveUp;
    for (size_t k = 0; k < 5; ++k) {
      char c =
          value[k] >= 'a' && value[k] <= 'z' ? static_cast<char>(value[k] - 'a' + 'A') : value[k];
      if (c != "UTF-8"[k]) return Step::kGiveUp;
    }
  }
  if (pseudoAttribute("standalone", value) && value != "yes" && value != "no") {
    return Step::kGiveUp;
  }
  for (char c : rest) {
    if (!IsSpace(c)) return Step::kGiveUp;
  }
  at = end + 2;
  stage_ = Stage::kProlog;
  return Step::kDone;
}

bool PlainScanner::CheckChars(std::string_view text, bool attribute, bool& entities) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const uint8_t plain = attribute ? kPlainAttribute : kPlainText;
  for (const unsigned char* c = begin; c < end;) {
    if (kByteClass[*c] & plain) {
      ++c;
      continue;
    }
    if (*c >= 0x80) {
      size_t length = Utf8Length(c, end);
      if (length == 0) return false;
      c += length;
      continue;
    }
    if (*c < 0x20) {
      // Line ends and, in attribute values, tabs are normalised by expat.
      if (*c == '\r' || (*c != '\n' && *c != '\t') || attribute) return false;
    } else if (*c == '&') {
      size_t length = 0;
      if (PredefinedEntity(text, static_cast<size_t>(c - begin), length) == 0) return false;
      entities = true;
      c += length;
      continue;
    } else if (*c == '<') {
      return false;
    } else if (*c == '>' && !attribute && c - begin >= 2 && c[-1] == ']' && c[-2] == ']') {
      return false;  // "]]>" may not stand in text
    }
    ++c;
  }
  return true;
}

void PlainScanner::AppendDecoded(std::string& out, std::string_view text) {
  for (size_t k = 0; k < text.size();) {
    size_t length = 0;
    char c = text[k] == '&' ? PredefinedEntity(text, k, length) : 0;
    if (c != 0) {
      out += c;
      k += length;
    } else {
      out += text[k++];
    }
  }
}

PlainScanner::Step PlainScanner::Text(std::string_view data, size_t& at, bool last) {
  size_t lt = at;
  while (lt < data.size() && lt < at + 16 && data[lt] != '<') ++lt;  // most texts are short
  if (lt == data.size() || data[lt] != '<') lt = data.find('<', lt);
  if (lt == std::string_view::npos) {
    if (!last) return Step::kMore;
    lt = data.size();
  }
  std::string_view text = data.substr(at, lt - at);
  if (stage_ != Stage::kContent) {
    for (char c : text) {
      if (c != ' ' && c != '\t' && c != '\n') return Step::kGiveUp;
    }
    at = lt;
    return Step::kDone;
  }
  if (lt == data.size()) return Step::kGiveUp;  // the document ends inside the root element
  bool entities = false;
  if (!CheckChars(text, false, entities)) return Step::kGiveUp;
  if (entities) {
    decoded_.clear();
    AppendDecoded(decoded_, text);
    pendingText_ = decoded_;
  } else {
    pendingText_ = text;
  }
  at = lt;
  return Step::kDone;
}

std::string_view PlainScanner::QName(std::string_view data, size_t& at) {
  const size_t begin = at;
  size_t colon = 0;
  size_t k = at;
  if (k == data.size() || !IsNameStart(data[k])) return {};
  ++k;
  for (; k < data.size(); ++k) {
    char c = data[k];
    if (IsNameChar(c)) continue;
    if (c != ':' || colon != 0) break;
    if (k + 1 == data.size()) break;  // the bytes so far end here: the caller waits for more
    if (!IsNameStart(data[k + 1])) return {};
    colon = k;
  }
  // A name must end here: at a blank, "=", "/", ">" or the end of the bytes so far.
  if (k + 1 == data.size() && data[k] == ':') {
    ++k;
  } else if (k < data.size()) {
    char c = data[k];
    if (!IsSpace(c) && c != '=' && c != '/' && c != '>') return {};
  }
  at = k;
  return data.substr(begin, k - begin);
}

const char* PlainScanner::ElementName(std::string_view name, size_t& index) {
  for (index = 0; index < expanded_.size(); ++index) {
    std::string_view known = expanded_[index].name;
    if (known.size() != name.size()) continue;
    size_t k = 0;  // names are short: compared here rather than by a call
    while (k < name.size() && known[k] == name[k]) ++k;
    if (k == name.size()) return expanded_[index].expanded.c_str();
  }
  std::string expanded;
  if (!AppendExpanded(expanded, name, true)) return nullptr;
  expanded.pop_back();  // its NUL: c_str() has one
  if (expanded_.size() == 64) ForgetExpanded();
  index = expanded_.size();
  expanded_.push_back({std::string(name), std::move(expanded)});
  return expanded_.back().expanded.c_str();
}

void PlainScanner::ForgetExpanded() {
  expanded_.clear();
  ++generation_;
}

bool PlainScanner::FlushText() {
  if (!pendingText_.empty()) DeliverText(pendingText_);
  pendingText_ = {};
  return !error_.has_value();
}

const PlainScanner::Binding* PlainScanner::Find(std::string_view prefix) const {
  for (size_t k = bindings_.size(); k-- > 0;) {
    if (bindings_[k].prefix == prefix) return &bindings_[k];
  }
  return nullptr;
}

bool PlainScanner::AppendExpanded(std::string& out, std::string_view name, bool element) const {
  size_t colon = name.find(':');
  std::string_view prefix = colon == std::string_view::npos ? "" : name.substr(0, colon);
  std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  if (prefix == "xml" && !element) {  // bound to the XML namespace without a declaration
    out += kXmlNs;
    out += kNamespaceSeparator;
  } else if (!prefix.empty() || element) {
    const Binding* binding = Find(prefix);
    if (binding == nullptr) {
      if (!prefix.empty()) return false;  // unbound prefix
    } else if (!binding->uri.empty()) {
      out += binding->uri;
      out += kNamespaceSeparator;
    } else if (!prefix.empty()) {
      return false;
    }
  }
  out += local;
  out += '\0';
  return true;
}

PlainScanner::Step PlainScanner::ReadAttributes(std::string_view data, size_t& k, bool last,
                                                bool& empty) {
  attributes_.clear();
  for (;;) {
    size_t spaceFrom = k;
    while (k < data.size() && IsSpace(data[k])) ++k;
    if (k == data.size()) return last ? Step::kGiveUp : Step::kMore;
    if (data[k] == '>') {
      ++k;
      return Step::kDone;
    }
    if (data[k] == '/') {
      if (k + 1 == data.size()) return last ? Step::kGiveUp : Step::kMore;
      if (data[k + 1] != '>') return Step::kGiveUp;
      k += 2;
      empty = true;
      return Step::kDone;
    }
    if (k == spaceFrom || attributes_.size() == kMaxScannedAttributes) return Step::kGiveUp;
    std::string_view attribute = QName(data, k);
    if (attribute.empty()) return k >= data.size() && !last ? Step::kMore : Step::kGiveUp;
    while (k < data.size() && IsSpace(data[k])) ++k;
    if (k == data.size()) return last ? Step::kGiveUp : Step::kMore;
    if (data[k] != '=') return Step::kGiveUp;
    ++k;
    while (k < data.size() && IsSpace(data[k])) ++k;
    if (k == data.size()) return last ? Step::kGiveUp : Step::kMore;
    char quote = data[k];
    if (quote != '"' && quote != '\'') return Step::kGiveUp;
    size_t close = k + 1;
    while (close < data.size() && close < k + 17 && data[close] != quote) ++close;
    if (close == data.size() || data[close] != quote) close = data.find(quote, close);
    if (close == std::string_view::npos) return last ? Step::kGiveUp : Step::kMore;
    std::string_view value = data.substr(k + 1, close - k - 1);
    bool entities = false;
    if (!CheckChars(value, true, entities)) return Step::kGiveUp;
    const bool declaration = attribute.size() >= 5 && attribute[0] == 'x' &&
                             attribute.starts_with("xmlns") &&
                             (attribute.size() == 5 || attribute[5] == ':');
    attributes_.push_back({attribute, value, entities, declaration});
    k = close + 1;
  }
}

bool PlainScanner::Bind(std::string_view name) {
  const size_t bindingsBefore = bindings_.size();
  if (name[0] == 'x' && (name.starts_with("xml:") || name.starts_with("xmlns:"))) return false;
  for (size_t i = 0; i < attributes_.size(); ++i) {
    const Attribute& attribute = attributes_[i];
    for (size_t j = 0; j < i; ++j) {
      if (attributes_[j].name == attribute.name) return false;  // a duplicate
    }
    if (!attribute.declaration) continue;
    std::string_view prefix;
    if (attribute.name.size() > 5) {
      prefix = attribute.name.substr(6);
      if (prefix == "xml" || prefix == "xmlns" || attribute.value.empty()) return false;
    }
    if (attribute.entities || attribute.value == kXmlNs || attribute.value == kXmlnsNs ||
        attribute.value.find(kNamespaceSeparator) != std::string_view::npos) {
      return false;
    }
    bindings_.push_back({std::string(prefix), std::string(attribute.value)});
  }
  if (bindings_.size() != bindingsBefore) ForgetExpanded();
  return true;
}

bool PlainScanner::PointAttributes(std::string_view data) {
  // Attribute names and values stay where they are, ended by a NUL over the "=" or blank after
  // a name and over a value's closing quote; expanded names and decoded values go to names_.
  names_.clear();
  pieceCount_ = 0;
  for (const Attribute& attribute : attributes_) {
    if (attribute.declaration) continue;
    if (attribute.name.find(':') == std::string_view::npos) {
      pieces_[pieceCount_++] = {false, static_cast<size_t>(attribute.name.data() - data.data()),
                                attribute.name.size()};
    } else {
      size_t from = names_.size();
      if (!AppendExpanded(names_, attribute.name, false)) return false;
      pieces_[pieceCount_++] = {true, from, names_.size() - 1 - from};
    }
    if (attribute.entities) {
      size_t from = names_.size();
      AppendDecoded(names_, attribute.value);
      pieces_[pieceCount_++] = {true, from, names_.size() - from};
      names_ += '\0';
    } else {
      pieces_[pieceCount_++] = {false, static_cast<size_t>(attribute.value.data() - data.data()),
                                attribute.value.size()};
    }
  }
  // Two prefixes bound to one namespace make a duplicate of attributes written differently.
  for (size_t i = 0; i < pieceCount_; i += 2) {
    if (!pieces_[i].owned) continue;
    for (size_t j = 0; j < i; j += 2) {
      if (pieces_[j].owned && std::string_view(names_).substr(pieces_[i].at, pieces_[i].size) ==
                                  std::string_view(names_).substr(pieces_[j].at, pieces_[j].size)) {
        return false;
      }
    }
  }
  for (size_t i = 0; i < pieceCount_; ++i) {
    const Piece& piece = pieces_[i];
    if (piece.owned) {
      pointers_[i] = names_.data() + piece.at;
    } else {
      writable_[piece.at + piece.size] = '\0';
      pointers_[i] = writable_ + piece.at;
    }
  }
  pointers_[pieceCount_] = nullptr;
  return true;
}

PlainScanner::Step PlainScanner::StartTag(std::string_view data, size_t& at, bool last) {
  if (stage_ == Stage::kEpilog) return Step::kGiveUp;  // a second root element
  size_t k = at + 1;
  std::string_view name = QName(data, k);
  if (name.empty()) return k >= data.size() && !last ? Step::kMore : Step::kGiveUp;
  if (k == data.size()) return last ? Step::kGiveUp : Step::kMore;
  bool empty = false;
  const Step read = ReadAttributes(data, k, last, empty);
  if (read != Step::kDone) return read;

  // Namespace declarations first: they hold for the element's own name and attributes.
  const size_t bindingsBefore = bindings_.size();
  auto giveUp = [&] {
    bindings_.resize(bindingsBefore);
    ForgetExpanded();
    return Step::kGiveUp;
  };
  if (!Bind(name)) return giveUp();
  size_t expandedIndex = 0;
  const char* elementName = ElementName(name, expandedIndex);
  if (elementName == nullptr || !PointAttributes(data)) return giveUp();

  at = k;
  stage_ = Stage::kContent;
  if (!FlushText()) return Step::kDone;
  DeliverStart(elementName, pointers_.data());
  if (empty) {
    if (!error_) DeliverEnd(elementName);
    if (bindings_.size() != bindingsBefore) {
      bindings_.resize(bindingsBefore);
      ForgetExpanded();
    }
    if (open_.empty()) stage_ = Stage::kEpilog;
  } else {
    open_.push_back({openNames_.size(), name.size(), bindingsBefore, expandedIndex, generation_});
    openNames_ += name;
  }
  return Step::kDone;
}

PlainScanner::Step PlainScanner::EndTag(std::string_view data, size_t& at, bool last) {
  if (open_.empty()) return Step::kGiveUp;
  size_t k = at + 2;
  std::string_view name = QName(data, k);
  if (name.empty()) return k >= data.size() && !last ? Step::kMore : Step::kGiveUp;
  while (k < data.size() && IsSpace(data[k])) ++k;
  if (k == data.size()) return last ? Step::kGiveUp : Step::kMore;
  if (data[k] != '>') return Step::kGiveUp;
  const Open open = open_.back();
  if (name != std::string_view(openNames_).substr(open.nameAt, open.nameLength)) {
    return Step::kGiveUp;  // mismatched tag
  }
  size_t expandedIndex = open.expanded;
  const char* elementName = open.generation == generation_
                                ? expanded_[expandedIndex].expanded.c_str()
                                : ElementName(name, expandedIndex);  // bound at its start
  at = k + 1;
  if (!FlushText()) return Step::kDone;
  DeliverEnd(elementName);
  open_.pop_back();
  openNames_.resize(open.nameAt);
  if (bindings_.size() != open.bindings) {
    bindings_.resize(open.bindings);
    ForgetExpanded();
  }
  if (open_.empty()) stage_ = Stage::kEpilog;
  return Step::kDone;
}

}  // namespace

struct Scanner::State {
  PlainScanner scanner;
};

Scanner::Scanner(std::string_view part, XmlHandler& handler)
    : state_(std::make_unique<State>(State{PlainScanner(part, handler)})) {}

Scanner::~Scanner() = default;

Scanner::Outcome Scanner::Scan(char* data, size_t size, size_t& at, bool last) {
  return state_->scanner.Scan(data, size, at, last);
}

bool Scanner::Complete() const { return state_->scanner.Complete(); }

const std::optional<Error>& Scanner::Stopped() const { return state_->scanner.Stopped(); }

uint64_t Scanner::Delivered() const { return state_->scanner.Delivered(); }

}  // namespace platform::xlsx::xml
