// Test support for the workbook reader: writes the test workbooks once per test process into a
// temporary folder (libxlsxwriter program, openpyxl and zipfile script). The folder is removed
// when the process exits; a failed writer aborts the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace xlsx_test {

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

inline void Run(const std::string& command) {
  int status = 0;
  test_support::Shell(command, &status);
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
    static const test_support::TempDir scratch("xlsx-test");
    const std::string& made = scratch.Path();
    Run("'" + build + "/tests/platform/xlsx/xlsx_write_workbooks' '" + made + "'");
    Run("/usr/bin/python3 '" + source + "/tests/platform/xlsx/make_packages.py' '" + made + "'");
    return made;
  }();
  return folder;
}

inline std::string WorkbookPath(const std::string& name) { return WorkbookFolder() + "/" + name; }

}  // namespace xlsx_test
