// The scanner of a part's plain XML, which xml_part.cpp runs before expat, and what the two share.
// For this module's own files only; everyone else uses xml_part.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  Scanner(std::string_view part, XmlHandler& handler) : part_(part), handler_(handler) {}

  // Delivers the events of the complete constructs in `data` from `at` on and moves `at` past
  // them; it may overwrite the bytes of the constructs it delivers. kMore: the rest needs more
  // bytes (or, when `last`, the document ended well); kGiveUp: expat must take over at `at`. An
  // error stops the scan (see Stopped).
  Outcome Scan(char* data, size_t size, size_t& at, bool last);

  // Whether the document so far is complete: its root element closed.
  bool Complete() const { return stage_ == Stage::kEpilog; }

  // The error that stopped the scan: the handler's or too deep a nesting.
  const std::optional<Error>& Stopped() const { return error_; }

  // The start and end events delivered so far, which expat passes over when it takes over.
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

}  // namespace platform::xlsx::xml
