// Test support for the workbook reader: writes the test workbooks once per test process into a
// temporary folder (libxlsxwriter program, openpyxl and zipfile script) and captures standard
// output. The folder is removed when the process exits; a failed writer aborts the test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/files.h"

namespace xlsx_test {

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

inline void Run(const std::string& command) {
  int status = std::system(command.c_str());
  if (status != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
    std::abort();
  }
}

// The folder holding every test workbook, written on first use.
inline const std::string& WorkbookFolder() {
  static const std::string folder = [] {
    // Without the variables: the build tree holds this binary in tests/, and the source tree
    // holds this header in tests/platform/xlsx/.
    std::string build = Env("BUILD_DIR");
    if (build.empty()) {
      std::error_code error;
      build = std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path();
    }
    std::string source = Env("SOURCE_DIR");
    if (source.empty()) {
      source = std::filesystem::path(__FILE__)
                   .parent_path()
                   .parent_path()
                   .parent_path()
                   .parent_path();
    }
    if (build.empty() || source.empty()) {
      std::fprintf(stderr, "BUILD_DIR and SOURCE_DIR must name the build and source trees\n");
      std::abort();
    }
    char pattern[] = "/tmp/xlsx-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    std::string made = pattern;
    static std::string removeAtExit = made;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    Run("'" + build + "/tests/platform/xlsx/xlsx_write_workbooks' '" + made + "'");
    Run("/usr/bin/python3 '" + source + "/tests/platform/xlsx/make_packages.py' '" + made + "'");
    return made;
  }();
  return folder;
}

inline std::string WorkbookPath(const std::string& name) { return WorkbookFolder() + "/" + name; }

// Everything `action` writes to standard output (file descriptor 1).
inline std::string CaptureStdout(const std::function<void()>& action) {
  char pattern[] = "/tmp/xlsx-stdout-XXXXXX";
  int file = ::mkstemp(pattern);
  if (file < 0) std::abort();
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  action();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  platform::Result<std::string> text = platform::ReadWholeFile(pattern);
  ::unlink(pattern);
  return text ? *text : std::string("(unreadable)");
}

}  // namespace xlsx_test
