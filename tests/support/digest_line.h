// Test support: the line that ends a streamed dump, holding the digest of `content` as this
// machine's sha256sum or cksum prints it: "\nsitepull-digest sha256 HEX\n" or
// "\nsitepull-digest cksum CRC SIZE\n".
#pragma once

#include <string>

#include "tests/support/shell.h"

namespace test_support {

inline std::string DigestLine(const std::string& content, const std::string& kind) {
  std::string printed = Filter(kind == "sha256" ? "sha256sum" : "cksum", content);
  // sha256sum's first word ("HEX  -"); cksum's whole line ("CRC SIZE").
  if (kind == "sha256") printed = printed.substr(0, printed.find(' ')) + "\n";
  return "\nsitepull-digest " + kind + " " + printed;
}

}  // namespace test_support
