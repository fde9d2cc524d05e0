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

// Reads ".env" in the current directory and, when it parses, sets every name it defines that the
// environment does not hold yet (an empty value counts as held). The last definition of a name
// counts. Errors: the file layer's text, or ".env: line N: ..." for a syntax error.
Status Load();

}  // namespace platform::dotenv
