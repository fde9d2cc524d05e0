// A scratch directory for tests that read a host file, and a host file of three hosts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace test_support {

class HostFileDir : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<TempDir>("sitepull_host_file");
    dir_ = temp_->Path();
  }
  // Removes the directory, also when a test has taken its permissions away.
  void TearDown() override { temp_.reset(); }
  // Writes `content` as the directory's host file and returns its path.
  std::string Write(const std::string& content) {
    std::string path = dir_ + "/config";
    WriteFile(path, content);
    return path;
  }
  std::string dir_;

 private:
  std::unique_ptr<TempDir> temp_;
};

inline const std::string kThreeHosts =
    "Host web1\n  HostName 192.0.2.10\n  Port 22\n  User deploy\n"
    "Host web2\n  HostName 192.0.2.11\n  Port 2222\n  User admin\n"
    "Host db\n  HostName db.example.org\n  User root\n";

}  // namespace test_support
