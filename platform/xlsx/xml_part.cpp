// A part's parse: its bytes from the zip entry (or a text), the scanner first (xml_scanner.cpp),
// expat from the start where the scanner gives up, the bounds on what either holds, and the
// helpers that read expanded names.
#include "platform/xlsx/xml_part.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/xlsx/xml_scanner.h"

namespace platform::xlsx {
namespace {

using xml::kMaxDepth;
using xml::kNamespaceSeparator;
using xml::NestedTooDeep;
using xml::Scanner;

// Inflated bytes per parse step. The bound on bytes without a tag delimiter is checked at each
// step's end, so the step size is part of what that check lets through: keep it as it is.
constexpr size_t kChunkSize = 64 * 1024;
// Bounds what expat would hold for hostile input, as kMaxDepth does: bytes between two tag
// delimiters (one start tag with millions of attributes).
constexpr size_t kMaxRunWithoutTag = size_t{16} << 20;
// A construct that the scanner has not seen the end of after this many bytes goes to expat.
constexpr size_t kMaxScannedToken = size_t{1} << 20;

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Where a part's bytes come from, in steps of Step() bytes, and again from the start.
class Source {
 public:
  virtual ~Source() = default;
  virtual Result<size_t> Read(char* buffer, size_t size) = 0;
  virtual size_t Step() const = 0;
  virtual Status Rewind() = 0;
};

class EntrySource : public Source {
 public:
  explicit EntrySource(ZipEntry& entry) : entry_(entry) {}
  Result<size_t> Read(char* buffer, size_t size) override { return entry_.Read(buffer, size); }
  size_t Step() const override { return kChunkSize; }
  Status Rewind() override { return entry_.Rewind(); }

 private:
  ZipEntry& entry_;
};

class TextSource : public Source {
 public:
  TextSource(std::string_view text, size_t step) : text_(text), step_(step) {}
  Result<size_t> Read(char* buffer, size_t size) override {
    size_t count = std::min(size, text_.size() - at_);
    std::memcpy(buffer, text_.data() + at_, count);
    at_ += count;
    return count;
  }
  size_t Step() const override { return step_; }
  Status Rewind() override {
    at_ = 0;
    return {};
  }

 private:
  std::string_view text_;
  size_t step_;
  size_t at_ = 0;
};

// One parse: owns the expat parser, forwards its events and keeps the first error.
class Parse {
 public:
  Parse(std::string_view part, XmlHandler& handler)
      : part_(part), handler_(handler), parser_(XML_ParserCreateNS(nullptr, kNamespaceSeparator)) {
    if (parser_ == nullptr) return;
    XML_SetUserData(parser_.get(), this);
    XML_SetParamEntityParsing(parser_.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetStartDoctypeDeclHandler(parser_.get(), &Parse::OnDoctype);
    XML_SetEntityDeclHandler(parser_.get(), &Parse::OnEntity);
    XML_SetElementHandler(parser_.get(), &Parse::OnStart, &Parse::OnEnd);
    XML_SetCharacterDataHandler(parser_.get(), &Parse::OnText);
  }

  // The scanner first; expat from the start when it gives up.
  Status Run(Source& source, bool expatOnly) {
    if (parser_ == nullptr) return Fail(part_ + ": cannot create an XML parser");
    if (!expatOnly) {
      bool givenUp = false;
      Scanner scanner(part_, handler_);
      Status scanned = ScanFrom(source, scanner, givenUp);
      if (!scanned || !givenUp) return scanned;
      Status rewound = source.Rewind();
      if (!rewound) return rewound;
      skip_ = scanner.Delivered();
      depth_ = 0;
      sinceTag_ = 0;
    }
    return FeedFrom(source);
  }

 private:
  static Parse& Self(void* data) { return *static_cast<Parse*>(data); }

  // Runs `scanner` over `source`; `givenUp` when expat must read the part again.
  Status ScanFrom(Source& source, Scanner& scanner, bool& givenUp) {
    std::vector<char> buffer;
    size_t filled = 0;
    size_t at = 0;
    for (;;) {
      // Keep the unscanned rest, then read one step after it.
      if (at > 0) {
        std::memmove(buffer.data(), buffer.data() + at, filled - at);
        filled -= at;
        at = 0;
      }
      if (filled > kMaxScannedToken) {
        givenUp = true;
        return {};
      }
      const size_t step = source.Step();
      if (buffer.size() < filled + step) buffer.resize(filled + step);
      Result<size_t> got = source.Read(buffer.data() + filled, step);
      if (!got) return ErrorOf(got);
      Status bounded = CheckRun(std::string_view(buffer.data() + filled, *got));
      if (!bounded) return bounded;
      filled += *got;
      const bool last = *got == 0;
      Scanner::Outcome outcome = scanner.Scan(buffer.data(), filled, at, last);
      if (scanner.Stopped()) return Fail(*scanner.Stopped());
      if (outcome == Scanner::Outcome::kGiveUp || (last && !scanner.Complete())) {
        givenUp = true;
        return {};
      }
      if (last) return {};
    }
  }

  // Inflates `source` straight into expat's buffer, step by step.
  Status FeedFrom(Source& source) {
    const size_t step = source.Step();
    const int size = step > INT_MAX ? INT_MAX : static_cast<int>(step);
    for (;;) {
      void* buffer = XML_GetBuffer(parser_.get(), size);
      if (buffer == nullptr) return Fail(part_ + ": XML parser out of memory");
      Result<size_t> got = source.Read(static_cast<char*>(buffer), static_cast<size_t>(size));
      if (!got) return ErrorOf(got);
      const bool last = *got == 0;
      Status bounded = CheckRun(std::string_view(static_cast<char*>(buffer), *got));
      if (!bounded) return bounded;
      if (XML_ParseBuffer(parser_.get(), static_cast<int>(*got), last) != XML_STATUS_OK) {
        return Failure();
      }
      if (last) return {};
    }
  }

  // Counts the bytes since the last '<' or '>' across chunks.
  Status CheckRun(std::string_view chunk) {
    size_t at = chunk.find_last_of("<>");
    sinceTag_ = at == std::string_view::npos ? sinceTag_ + chunk.size() : chunk.size() - at - 1;
    if (sinceTag_ <= kMaxRunWithoutTag) return {};
    return Fail(part_ + ": more than 16 MiB without a tag delimiter");
  }

  Status Failure() {
    if (error_) return Fail(*error_);
    return Fail(part_ + ": XML error at line " +
                std::to_string(XML_GetCurrentLineNumber(parser_.get())) + ": " +
                XML_ErrorString(XML_GetErrorCode(parser_.get())));
  }

  void Stop(Error error) {
    if (!error_) error_ = std::move(error);
    XML_StopParser(parser_.get(), XML_FALSE);
  }
  void Check(Status status) {
    if (!status) Stop(status.error());
  }

  static void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Parse& self = Self(data);
    self.Stop(Error(self.part_ + ": a DTD is not allowed"));
  }
  static void OnEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
    Parse& self = Self(data);
    self.Stop(Error(self.part_ + ": a DTD is not allowed"));
  }
  static void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Parse& self = Self(data);
    if (self.error_) return;
    if (self.skip_ > 0) {  // delivered by the scanner already
      --self.skip_;
      ++self.depth_;
      return;
    }
    if (++self.depth_ > kMaxDepth) {
      self.Stop(NestedTooDeep(self.part_));
      return;
    }
    self.Check(self.handler_.Start(name, attributes));
  }
  static void OnEnd(void* data, const XML_Char* name) {
    Parse& self = Self(data);
    --self.depth_;
    if (self.skip_ > 0) {
      --self.skip_;
      return;
    }
    if (!self.error_) self.Check(self.handler_.End(name));
  }
  static void OnText(void* data, const XML_Char* text, int length) {
    Parse& self = Self(data);
    if (!self.error_ && self.skip_ == 0) {
      self.Check(self.handler_.Text(std::string_view(text, static_cast<size_t>(length))));
    }
  }

  std::string part_;
  XmlHandler& handler_;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
  std::optional<Error> error_;
  int depth_ = 0;
  size_t sinceTag_ = 0;
  uint64_t skip_ = 0;  // start and end events the scanner delivered that expat has yet to pass
};

bool InNamespace(std::string_view name, std::string_view ns, std::string_view local) {
  return name.size() == ns.size() + 1 + local.size() && name.starts_with(ns) &&
         name[ns.size()] == kNamespaceSeparator && name.ends_with(local);
}

}  // namespace

std::string_view SheetLocalName(const char* name) {
  for (std::string_view ns : {kMainNs, kStrictMainNs}) {
    // strncmp stops at the end of a shorter name; past a match the name goes on.
    if (std::strncmp(name, ns.data(), ns.size()) == 0 && name[ns.size()] == kNamespaceSeparator) {
      return std::string_view(name + ns.size() + 1);
    }
  }
  return {};
}

bool IsSheetElement(const char* name, std::string_view local) {
  return SheetLocalName(name) == local;
}

const char* FindAttribute(const char** attributes, const char* name) {
  for (const char** at = attributes; at != nullptr && at[0] != nullptr; at += 2) {
    if (std::strcmp(at[0], name) == 0) return at[1];
  }
  return nullptr;
}

const char* FindRelationshipId(const char** attributes) {
  for (const char** at = attributes; at != nullptr && at[0] != nullptr; at += 2) {
    if (InNamespace(at[0], kRelNs, "id") || InNamespace(at[0], kStrictRelNs, "id")) return at[1];
  }
  return nullptr;
}

Status ParsePart(ZipArchive& archive, std::string_view part, XmlHandler& handler) {
  Result<ZipEntry> entry = archive.OpenEntry(part);
  if (!entry) return ErrorOf(entry);
  Parse parse(part, handler);
  EntrySource source(*entry);
  return parse.Run(source, false);
}

Status ParseText(std::string_view part, std::string_view text, XmlHandler& handler) {
  Parse parse(part, handler);
  TextSource source(text, std::max<size_t>(text.size(), 1));
  return parse.Run(source, false);
}

Status ParseTextInSteps(std::string_view part, std::string_view text, size_t step, bool expatOnly,
                        XmlHandler& handler) {
  Parse parse(part, handler);
  TextSource source(text, std::max<size_t>(step, 1));
  return parse.Run(source, expatOnly);
}

}  // namespace platform::xlsx
