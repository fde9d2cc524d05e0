/*
 * Streams the workbook-wide XML parts of a package through small event handlers and turns them
 * into plain values. Each Read function builds a handler for its part, passes it to ParsePart and
 * moves the collected values out only after the whole part has parsed, so a caller gets a complete
 * result or an Error, not a partial list. The handlers check a list's limit before adding to it.
 * ResolveTarget and DecodeEscapes need no archive: the first turns a relationship target into a
 * part name, the second restores characters that were stored as escapes.
 */
#include "platform/xlsx/package_parts.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "platform/utf8.h"
#include "platform/xlsx/xml_part.h"

namespace platform::xlsx {
namespace {

// Null stands for a missing attribute and counts as false, as does any other spelling, "TRUE"
// included.
bool IsTrue(const char* value) {
  return value != nullptr && (std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0);
}

// The whole value must be one decimal number that fits an int: "12px", " 5" and "99999999999" all
// give the fallback, just as a missing attribute does.
int ParseInt(const char* value, int fallback) {
  if (value == nullptr) return fallback;
  int parsed = 0;
  const char* end = value + std::strlen(value);
  auto [ptr, ec] = std::from_chars(value, end, parsed);
  return ec == std::errc() && ptr == end ? parsed : fallback;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of an escape _xHHHH_ at `at`, or -1.
long EscapeAt(std::string_view text, size_t at) {
  // The length test comes first so that the fixed positions can be indexed, and it lets a caller
  // probe at or past the end of the text. "_x0041_" has its underscores at 0 and 6 and gives 0x41.
  if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') {
    return -1;
  }
  long unit = 0;
  for (size_t i = 2; i < 6; ++i) {
    int digit = HexDigit(text[at + i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}


// Checks the root element only; depth_ is 0 just for an element that has no open parent, and what
// lies below is left to the XML parser.
class ContentTypesHandler : public XmlHandler {
 public:
  explicit ContentTypesHandler(std::string_view part) : part_(part) {}
  Status Start(const char* name, const char**) override {
    // Names arrive as the namespace, a space and the local name, so a root called Types in another
    // namespace is refused too.
    if (depth_++ == 0 && name != std::string(kContentTypesNs) + " Types") {
      return Fail(part_ + ": not a content types part");
    }
    return {};
  }
  Status End(const char*) override {
    --depth_;
    return {};
  }

 private:
  std::string part_;
  int depth_ = 0;
};

class WorkbookHandler : public XmlHandler {
 public:
  explicit WorkbookHandler(std::string_view part) : part_(part) {}
  Status Start(const char* name, const char** attributes) override {
    if (IsSheetElement(name, "sheet")) {
      if (info.sheets.size() >= kMaxSheets) {
        return Fail(part_ + ": more than " + std::to_string(kMaxSheets) + " sheets");
      }
      const char* sheetName = FindAttribute(attributes, "name");
      const char* id = FindRelationshipId(attributes);
      // A missing name or id is stored as an empty string instead of being refused, so the sheet
      // keeps its place in the list.
      info.sheets.push_back({sheetName ? sheetName : "", id ? id : ""});
    } else if (IsSheetElement(name, "workbookPr")) {
      // Without the attribute this gives false, which selects the 1900 date system.
      info.date1904 = IsTrue(FindAttribute(attributes, "date1904"));
    }
    return {};
  }
  Status End(const char*) override { return {}; }

  WorkbookInfo info;

 private:
  std::string part_;
};

class RelationshipsHandler : public XmlHandler {
 public:
  explicit RelationshipsHandler(std::string_view part) : part_(part) {}
  Status Start(const char* name, const char** attributes) override {
    if (name == std::string(kPackageRelNs) + " Relationship") {
      if (relationships.size() >= kMaxRelationships) {
        return Fail(part_ + ": more than " + std::to_string(kMaxRelationships) + " relationships");
      }
      const char* id = FindAttribute(attributes, "Id");
      const char* type = FindAttribute(attributes, "Type");
      const char* target = FindAttribute(attributes, "Target");
      const char* mode = FindAttribute(attributes, "TargetMode");
      // Missing attributes become empty strings. Only the exact value "External" marks a target
      // outside the package; no TargetMode means an internal one.
      relationships.push_back({id ? id : "", type ? type : "", target ? target : "",
                               mode != nullptr && std::strcmp(mode, "External") == 0});
    }
    return {};
  }
  Status End(const char*) override { return {}; }

  std::vector<Relationship> relationships;

 private:
  std::string part_;
};

// Collects the text of each <si>: its <t> runs, leaving out phonetic runs <rPh>.
class SharedStringsHandler : public XmlHandler {
 public:
  // `partSize`: the part's stated inflated size, which bounds the text and the count.
  SharedStringsHandler(std::string_view part, uint64_t partSize)
      : part_(part), partSize_(partSize) {}
  Status Start(const char* name, const char** attributes) override {
    const std::string_view local = SheetLocalName(name);
    if (local == "sst") {
      // The smallest item, "<si/>", takes 5 bytes; the text is shorter than the part.
      constexpr uint64_t kMaxReserve = uint64_t{64} << 20;
      // The count is only a hint for reserving memory, so a missing, negative or unreadable one
      // becomes 0 and does no harm.
      uint64_t count = static_cast<uint64_t>(
          std::max(0, ParseInt(FindAttribute(attributes, "uniqueCount"), 0)));
      // The stated count can not force a large allocation: a part of 1000 bytes that claims
      // 2000000000 strings reserves room for 200.
      count = std::min({count, partSize_ / 5, uint64_t{kMaxSharedStrings}});
      strings.Reserve(static_cast<size_t>(count),
                      static_cast<size_t>(std::min(partSize_, kMaxReserve)));
    } else if (local == "si") {
      inItem_ = true;
      // Clearing keeps the capacity, so one buffer serves all the items.
      item_.clear();
    } else if (local == "rPh") {
      ++inPhonetic_;
    } else if (local == "t") {
      // Runs of one item are appended to each other, so rich text split over several <t> elements
      // ends up as one string.
      inText_ = inItem_ && inPhonetic_ == 0;
    }
    return {};
  }
  Status End(const char* name) override {
    const std::string_view local = SheetLocalName(name);
    if (local == "si") {
      // An empty item is added as well, because cells refer to strings by position and a skipped
      // one would shift all later indexes. Escapes are decoded on the joined text, since the
      // parser may deliver an escape in pieces; the search for "_x" saves a copy for the many
      // strings without one.
      const bool added = item_.find("_x") == std::string::npos ? strings.Add(item_)
                                                                  : strings.Add(DecodeEscapes(item_));
      if (!added) {
        return Fail(part_ + ": more than " + std::to_string(kMaxSharedStrings) +
                    " shared strings or 4 GiB of them");
      }
      inItem_ = false;
    } else if (local == "rPh") {
      --inPhonetic_;
    } else if (local == "t") {
      inText_ = false;
    }
    return {};
  }
  Status Text(std::string_view text) override {
    if (inText_) item_ += text;
    return {};
  }

  SharedStrings strings;

 private:
  std::string part_;
  uint64_t partSize_;
  bool inItem_ = false;
  bool inText_ = false;
  int inPhonetic_ = 0;
  std::string item_;
};

class StylesHandler : public XmlHandler {
 public:
  explicit StylesHandler(std::string_view part) : part_(part) {}
  Status Start(const char* name, const char** attributes) override {
    if (IsSheetElement(name, "cellXfs")) {
      inCellXfs_ = true;
    } else if (IsSheetElement(name, "numFmts")) {
      inNumFmts_ = true;
    } else if (inCellXfs_ && IsSheetElement(name, "xf")) {
      // A cell names its style by position in this list, so each <xf> of cellXfs must add exactly
      // one entry. The flag keeps out the <xf> elements of cellStyleXfs, which are numbered
      // separately.
      if (formats.styleFormatIds.size() >= kMaxCellFormats) {
        return Fail(part_ + ": more than " + std::to_string(kMaxCellFormats) + " cell formats");
      }
      // A missing or unreadable id becomes 0, the General format.
      formats.styleFormatIds.push_back(ParseInt(FindAttribute(attributes, "numFmtId"), 0));
    } else if (inNumFmts_ && IsSheetElement(name, "numFmt")) {
      if (formats.codes.size() >= kMaxNumberFormats) {
        return Fail(part_ + ": more than " + std::to_string(kMaxNumberFormats) + " number formats");
      }
      int id = ParseInt(FindAttribute(attributes, "numFmtId"), -1);
      const char* code = FindAttribute(attributes, "formatCode");
      // A format without a usable id or code is skipped, and emplace keeps the first code when an
      // id is repeated.
      if (id >= 0 && code != nullptr) formats.codes.emplace(id, code);
    }
    return {};
  }
  Status End(const char* name) override {
    if (IsSheetElement(name, "cellXfs")) inCellXfs_ = false;
    if (IsSheetElement(name, "numFmts")) inNumFmts_ = false;
    return {};
  }

  CellFormats formats;

 private:
  std::string part_;
  bool inCellXfs_ = false;
  bool inNumFmts_ = false;  // the number formats of conditional formats (dxfs) do not count
};

}  // namespace

std::string_view SharedStrings::At(size_t index) const {
  // ends_ holds where each string stops, and a string starts where the one before it stops. For
  // "ab", "" and "c" it holds 2, 2, 3, so At(2) takes one byte from offset 2. The index must be
  // below Size(), as it is not checked here, and a later Add may move the buffer and invalidate
  // the view.
  size_t begin = index == 0 ? 0 : size_t{ends_[index - 1]};
  return std::string_view(text_).substr(begin, ends_[index] - begin);
}

void SharedStrings::Reserve(size_t count, size_t bytes) {
  ends_.reserve(count);
  text_.reserve(bytes);
}

bool SharedStrings::Add(std::string_view text) {
  // Offsets are stored in 32 bits, so the total length must fit them. Both limits are tested
  // before either member changes, which keeps text_ and ends_ in step.
  if (ends_.size() >= kMaxSharedStrings || text_.size() + text.size() > UINT32_MAX) return false;
  text_ += text;
  ends_.push_back(static_cast<uint32_t>(text_.size()));
  return true;
}

CellFormats::Format CellFormats::Of(size_t styleIndex) const {
  if (styleIndex >= styleFormatIds.size()) return {};
  int id = styleFormatIds[styleIndex];
  auto code = codes.find(id);
  // The code is a view into `codes`, so the result must not outlive this object or a change to
  // that entry. An id without an entry gives an empty code, which leaves the id alone to pick the
  // format.
  return {id, code == codes.end() ? std::string_view() : std::string_view(code->second)};
}

Status CheckContentTypes(ZipArchive& archive, std::string_view part) {
  ContentTypesHandler handler(part);
  return ParsePart(archive, part, handler);
}

Result<WorkbookInfo> ReadWorkbookInfo(ZipArchive& archive, std::string_view part) {
  WorkbookHandler handler(part);
  Status parsed = ParsePart(archive, part, handler);
  if (!parsed) return ErrorOf(parsed);
  // A member of a local object is not moved implicitly on return; without std::move the whole list
  // would be copied.
  return std::move(handler.info);
}

Result<std::vector<Relationship>> ReadRelationships(ZipArchive& archive, std::string_view part) {
  RelationshipsHandler handler(part);
  Status parsed = ParsePart(archive, part, handler);
  if (!parsed) return ErrorOf(parsed);
  return std::move(handler.relationships);
}

Result<SharedStrings> ReadSharedStrings(ZipArchive& archive, std::string_view part) {
  // The stated size is needed before parsing, because the handler sizes its reservation when it
  // meets <sst>.
  SharedStringsHandler handler(part, archive.StatedSize(part));
  Status parsed = ParsePart(archive, part, handler);
  if (!parsed) return ErrorOf(parsed);
  return std::move(handler.strings);
}

Result<CellFormats> ReadCellFormats(ZipArchive& archive, std::string_view part) {
  StylesHandler handler(part);
  Status parsed = ParsePart(archive, part, handler);
  if (!parsed) return ErrorOf(parsed);
  return std::move(handler.formats);
}

Result<std::string> ResolveTarget(std::string_view relsPart, std::string_view sourceFolder,
                                  std::string_view target) {
  // The folder is joined as it stands, so it must end in a slash: "xl/" and
  // "worksheets/sheet1.xml" give "xl/worksheets/sheet1.xml".
  std::string path = target.starts_with('/') ? std::string(target.substr(1))
                                             : std::string(sourceFolder) + std::string(target);
  // The segments are views into `path`, which must stay unchanged until they have been joined
  // again.
  std::vector<std::string_view> segments;
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // Each ".." removes one folder. "../docProps/a.xml" from "xl/" gives "docProps/a.xml", while
      // a second ".." finds nothing left to remove and is refused.
      if (segments.empty()) {
        return Fail(std::string(relsPart) + ": relationship target " + std::string(target) +
                    " leaves the package");
      }
      segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string resolved;
  for (std::string_view segment : segments) {
    if (!resolved.empty()) resolved += '/';
    resolved += segment;
  }
  return resolved;
}

std::string DecodeEscapes(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  // Decoding never lengthens the text: 7 bytes become at most 3, and a surrogate pair of 14 bytes
  // becomes 4.
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    long unit = EscapeAt(text, at);
    // A character beyond 0xFFFF is stored as two escapes that must be joined. "_xD83D__xDE00_"
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      long low = EscapeAt(text, at + 7);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        at += 14;
        continue;
      }
      // Half a pair is no character and has no valid UTF-8 form, so its escape stays in the text
      // as written.
      unit = -1;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      unit = -1;
    }
    if (unit < 0) {
      out += text[at++];
      continue;
    }
    AppendUtf8(out, static_cast<char32_t>(unit));
    // Moving past the closing underscore keeps it from opening another escape, so "_x005F_x000D_"
    // gives the literal text "_x000D_" and not a carriage return.
    at += 7;
  }
  return out;
}

}  // namespace platform::xlsx
