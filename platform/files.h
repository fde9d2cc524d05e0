// Small file-system helpers shared by the layers: reading a whole file, lexical path cleaning,
// creating a directory with its parents and naming the subdirectories of one. Errors carry the file
// layer's text, for example "open hosts: no such file or directory".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

// Reads the whole file. Errors: "open PATH: ..." when it cannot be opened, "read PATH: ..." when
// reading fails (a directory gives "read PATH: is a directory"). PATH is `path` as given.
Result<std::string> ReadWholeFile(const std::string& path);

// The shortest lexically equivalent path: repeated "/" collapsed, "." elements dropped, ".."
// dropped with the element before it where there is one. "" cleans to ".".
std::string CleanPath(std::string_view path);

// The directory that holds `path`, lexically cleaned; "." when it has no "/".
std::string ParentDirectory(const std::string& path);

// Creates `path` and every missing parent with mode 0755 (before the umask). Succeeds when the
// directory exists already. Error: "mkdir PATH: ..." naming the element that failed.
Status MakeDirectories(const std::string& path);

// The names of the subdirectories of `path`, in the order the system lists them; links to
// directories are not among them. None when `path` cannot be read.
std::vector<std::string> Subdirectories(const std::string& path);

}  // namespace platform
