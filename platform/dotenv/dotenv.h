// The settings file ".env": a pure parser of its syntax and a loader that puts its definitions
// into the process environment without overriding what the environment already holds. Nothing is
// set unless the whole file parses; errors name the line ("line 3: ...").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform::dotenv {

using Definition = std::pair<std::string, std::string>;

// The definitions of `text` in file order, values unquoted and expanded. A name defined twice
// appears twice. "$NAME" and "${NAME}" expand from earlier definitions of `text` only. "$(" is
// kept as written: nothing is ever run. A value that would hold a NUL byte is an error, since the
// environment cannot carry it.
Result<std::vector<Definition>> Parse(std::string_view text);

// The environment as Load uses it: walked once, added to once, so that loading takes time linear
// in the file and the environment (the C library's getenv and setenv each walk the whole
// environment, which made a large file quadratic).
class Environment {
 public:
  virtual ~Environment() = default;
  // Every entry, "NAME=value", as it stands.
  virtual std::vector<std::string_view> Entries() const = 0;
  // Appends these "NAME=value" entries, whose names it does not hold, keeping its own.
  virtual Status Add(std::vector<std::string> entries) = 0;
};

// The process environment (`environ`). Added entries live as long as the process.
Environment& ProcessEnvironment();

// Reads ".env" in the current directory and, when it parses, sets every name it defines that the
// environment does not hold yet (an empty value counts as held). The last definition of a name
// counts. Errors: the file layer's text, or ".env: line N: ..." for a syntax error.
Status Load(Environment& environment);
inline Status Load() { return Load(ProcessEnvironment()); }

}  // namespace platform::dotenv
