// Sheet names: the checks a requested name must pass before a lookup, and the comparison that
// ignores letter case by Unicode simple case folding (Basic Multilingual Plane). Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::xlsx {

// Refuses, in this order, an empty name, one of more than 31 characters, one that starts or ends
// with an apostrophe, and one that holds any of : \ / ? * [ ].
Status CheckSheetName(std::string_view name);

// `text` with every character replaced by its simple case folding; bytes that are not UTF-8 stay.
std::string FoldCase(std::string_view text);

// Whether two names are equal once case-folded.
bool SameSheetName(std::string_view a, std::string_view b);

}  // namespace platform::xlsx
