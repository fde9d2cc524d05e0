#include "platform/xlsx/xml_part.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>

namespace platform::xlsx {
namespace {

// Separates the namespace URI from the local name; URIs and names hold no blank.
constexpr char kNamespaceSeparator = ' ';
// Inflated bytes per parse step. The bound on bytes without a tag delimiter is checked at each
// step's end, so the step size is part of what that check lets through: keep it as it is.
constexpr int kChunkSize = 64 * 1024;
// Bounds on what expat would hold for hostile input: open elements (SpreadsheetML nests a dozen
// deep) and bytes between two tag delimiters (one start tag with millions of attributes).
constexpr int kMaxDepth = 256;
constexpr size_t kMaxRunWithoutTag = size_t{16} << 20;

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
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

  Status Feed(std::string_view chunk, bool last) {
    if (parser_ == nullptr) return Fail(part_ + ": cannot create an XML parser");
    while (true) {
      int size = chunk.size() > INT_MAX ? INT_MAX : static_cast<int>(chunk.size());
      bool final = last && static_cast<size_t>(size) == chunk.size();
      Status bounded = CheckRun(chunk.substr(0, static_cast<size_t>(size)));
      if (!bounded) return bounded;
      if (XML_Parse(parser_.get(), chunk.data(), size, final) != XML_STATUS_OK) return Failure();
      chunk.remove_prefix(static_cast<size_t>(size));
      if (chunk.empty()) return {};
    }
  }

  // Inflates `entry` straight into expat's buffer, chunk by chunk.
  Status FeedFrom(ZipEntry& entry) {
    if (parser_ == nullptr) return Fail(part_ + ": cannot create an XML parser");
    for (;;) {
      void* buffer = XML_GetBuffer(parser_.get(), kChunkSize);
      if (buffer == nullptr) return Fail(part_ + ": XML parser out of memory");
      Result<size_t> got = entry.Read(static_cast<char*>(buffer), kChunkSize);
      if (!got) return std::unexpected(got.error());
      const bool last = *got == 0;
      Status bounded = CheckRun(std::string_view(static_cast<char*>(buffer), *got));
      if (!bounded) return bounded;
      if (XML_ParseBuffer(parser_.get(), static_cast<int>(*got), last) != XML_STATUS_OK) {
        return Failure();
      }
      if (last) return {};
    }
  }

 private:
  static Parse& Self(void* data) { return *static_cast<Parse*>(data); }

  // Counts the bytes since the last '<' or '>' across chunks.
  Status CheckRun(std::string_view chunk) {
    size_t at = chunk.find_last_of("<>");
    sinceTag_ = at == std::string_view::npos ? sinceTag_ + chunk.size() : chunk.size() - at - 1;
    if (sinceTag_ <= kMaxRunWithoutTag) return {};
    return Fail(part_ + ": more than 16 MiB without a tag delimiter");
  }

  Status Failure() {
    if (error_) return std::unexpected(*error_);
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
    if (++self.depth_ > kMaxDepth) {
      self.Stop(
          Error(self.part_ + ": elements nested more than " + std::to_string(kMaxDepth) + " deep"));
      return;
    }
    self.Check(self.handler_.Start(name, attributes));
  }
  static void OnEnd(void* data, const XML_Char* name) {
    Parse& self = Self(data);
    --self.depth_;
    if (!self.error_) self.Check(self.handler_.End(name));
  }
  static void OnText(void* data, const XML_Char* text, int length) {
    Parse& self = Self(data);
    if (!self.error_) {
      self.Check(self.handler_.Text(std::string_view(text, static_cast<size_t>(length))));
    }
  }

  std::string part_;
  XmlHandler& handler_;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
  std::optional<Error> error_;
  int depth_ = 0;
  size_t sinceTag_ = 0;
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
  if (!entry) return std::unexpected(entry.error());
  Parse parse(part, handler);
  return parse.FeedFrom(*entry);
}

Status ParseText(std::string_view part, std::string_view text, XmlHandler& handler) {
  Parse parse(part, handler);
  return parse.Feed(text, true);
}

}  // namespace platform::xlsx
