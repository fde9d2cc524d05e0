// Shell commands for tests: a text quoted for /bin/sh, a command's standard output and exit
// status, and a command run as a filter over a given input.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace test_support {

// Single quotes for the shell.
inline std::string Quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs `command` with /bin/sh; its standard output (what it gave before a failure too). The exit
// status goes to `exitCode`: -1 when the command did not exit normally.
inline std::string Shell(const std::string& command, int* exitCode = nullptr) {
  std::string output;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (exitCode != nullptr) *exitCode = -1;
    return output;
  }
  std::array<char, 65536> chunk;
  for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
    output.append(chunk.data(), got);
  }
  int status = ::pclose(pipe);
  if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

// What `command` writes with `input` as its standard input (a file, as a dump arrives from a
// pipe: "gzip -1 -c", "zstd -q -3 -c").
inline std::string Filter(const std::string& command, std::string_view input,
                          int* exitCode = nullptr) {
  TempDir scratch("sitepull-filter");
  const std::string in = scratch.Path() + "/input";
  WriteFile(in, input);
  return Shell(command + " < " + Quote(in), exitCode);
}

}  // namespace test_support
