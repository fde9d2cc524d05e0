// Streaming, namespace-aware parsing of one package part: a scanner reads the plain XML that
// spreadsheet writers produce, expat reads the rest and words every error. Element and attribute
// names reach the handler as "NAMESPACE-URI LOCAL" (a plain "LOCAL" without a namespace).
// Documents with a DTD are refused, so no entity is ever declared or expanded. Failures name the
// part.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/xlsx/zip_archive.h"

namespace platform::xlsx {

inline constexpr std::string_view kMainNs =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kStrictMainNs = "http://purl.oclc.org/ooxml/spreadsheetml/main";
inline constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kStrictRelNs =
    "http://purl.oclc.org/ooxml/officeDocument/relationships";
inline constexpr std::string_view kPackageRelNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kContentTypesNs =
    "http://schemas.openxmlformats.org/package/2006/content-types";

// Receives the parse events of one part. An error returned from a callback stops the parse and
// becomes its result.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // `attributes` is expat's list: name, value, name, value, ..., nullptr.
  virtual Status Start(const char* name, const char** attributes) = 0;
  virtual Status End(const char* name) = 0;
  virtual Status Text(std::string_view) { return {}; }
};

// The local part of element `name` when it is in the SpreadsheetML namespace (transitional or
// strict), else "".
std::string_view SheetLocalName(const char* name);

// Whether `name` is element `local` of the SpreadsheetML namespace.
bool IsSheetElement(const char* name, std::string_view local);

// The value of attribute `name` (an expanded name), or nullptr.
const char* FindAttribute(const char** attributes, const char* name);

// The value of the relationship id attribute (r:id in either namespace), or nullptr.
const char* FindRelationshipId(const char** attributes);

// Parses entry `part` of `archive` as it inflates. Errors: the archive's, the handler's,
// "PART: a DTD is not allowed", "PART: XML error at line N: <expat text>", and for what would
// make expat hold too much, "PART: elements nested more than 256 deep" and
// "PART: more than 16 MiB without a tag delimiter".
Status ParsePart(ZipArchive& archive, std::string_view part, XmlHandler& handler);

// Parses `text` as the content of `part`, with the same rules; for tests and small parts.
Status ParseText(std::string_view part, std::string_view text, XmlHandler& handler);

// ParseText reading `text` in steps of `step` bytes as ParsePart reads an entry, by the scanner
// with expat behind it or, with `expatOnly`, by expat alone: the reference for the scanner, for
// tests.
Status ParseTextInSteps(std::string_view part, std::string_view text, size_t step, bool expatOnly,
                        XmlHandler& handler);

}  // namespace platform::xlsx
