// The compressed formats as the tests use them, read from the decoders' table
// (platform::inflate::Formats()): every format, one whose streams a format must refuse, and a
// text compressed by the format's sample command, the command-line tool the servers run.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inflate/inflate.h"
#include "tests/support/shell.h"

namespace test_support {

// Every format of the table, in its order.
inline std::vector<platform::inflate::Format> AllFormats() {
  std::vector<platform::inflate::Format> formats;
  for (const platform::inflate::FormatRow& row : platform::inflate::Formats()) {
    formats.push_back(row.format);
  }
  return formats;
}

// The format after `format` in the table (the first after the last).
inline platform::inflate::Format OtherFormat(platform::inflate::Format format) {
  const auto formats = platform::inflate::Formats();
  const auto at = static_cast<std::size_t>(&platform::inflate::RowOf(format) - formats.data());
  return formats[(at + 1) % formats.size()].format;
}

// The name of `format`, for the messages of assertions: "gzip".
inline std::string FormatName(platform::inflate::Format format) {
  return std::string(platform::inflate::RowOf(format).name);
}

// `data` compressed by the sample command of `format`, fed to it as mysqldump's output would be.
inline std::string Compressed(std::string_view data, platform::inflate::Format format) {
  const std::string command(platform::inflate::RowOf(format).sampleCommand);
  int status = 0;
  std::string out = Filter(command, data, &status);
  EXPECT_EQ(status, 0) << command;
  return out;
}

}  // namespace test_support
