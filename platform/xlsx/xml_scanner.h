// The scanner of a part's plain XML, which xml_part.cpp runs before expat, and what the two share.
// For this module's own files only; everyone else uses xml_part.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/error.h"
#include "platform/xlsx/xml_part.h"

namespace platform::xlsx::xml {

// Separates the namespace URI from the local name; URIs and names hold no blank.
inline constexpr char kNamespaceSeparator = ' ';
// Bounds open elements, for what expat would hold for hostile input (SpreadsheetML nests a dozen
// deep).
inline constexpr int kMaxDepth = 256;
// Start tags with more attributes go to expat (the scanner's duplicate check is quadratic).
inline constexpr size_t kMaxScannedAttributes = 32;

// "PART: elements nested more than 256 deep".
Error NestedTooDeep(std::string_view part);

// Reads the plain XML that spreadsheet writers produce (UTF-8, an XML declaration, elements,
// attributes, namespaces, text with the five predefined entities) in one pass and delivers the
// events expat would. Anything else, well-formed or not (a DTD, comments, CDATA, character
// references, other encodings, carriage returns, any error), stops it before that construct's
// events: the part's parse (xml_part.cpp) then has expat read it again from the start, skipping
// the events already delivered, so expat decides and words whatever the scanner does not take.
// The scanner checks its events as the parse checks expat's: elements nested more than
// kMaxDepth deep stop it with an error, as a handler's error does.
class Scanner {
 public:
  enum class Outcome { kMore, kGiveUp };

  // `part` names the part in errors; it and `handler` must outlive the scanner.
  Scanner(std::string_view part, XmlHandler& handler);
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;
  ~Scanner();

  // Delivers the events of the complete constructs in `data` from `at` on and moves `at` past
  // them; it may overwrite the bytes of the constructs it delivers. kMore: the rest needs more
  // bytes (or, when `last`, the document ended well); kGiveUp: expat must take over at `at`. An
  // error stops the scan (see Stopped).
  Outcome Scan(char* data, size_t size, size_t& at, bool last);

  // Whether the document so far is complete: its root element closed.
  bool Complete() const;

  // The error that stopped the scan: the handler's or too deep a nesting.
  const std::optional<Error>& Stopped() const;

  // The start and end events delivered so far, which expat passes over when it takes over.
  uint64_t Delivered() const;

 private:
  // The scanner's state and steps, in xml_scanner.cpp.
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::xlsx::xml
