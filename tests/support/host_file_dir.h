// A scratch directory for tests that read a host file, and a host file of three hosts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

class HostFileDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sitepull_host_file.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // A test may have taken the directory's permissions away.
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }
  // Writes `content` as the directory's host file and returns its path.
  std::string Write(const std::string& content) {
    std::string path = dir_ + "/config";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
  std::string dir_;
};

inline const std::string kThreeHosts =
    "Host web1\n  HostName 192.0.2.10\n  Port 22\n  User deploy\n"
    "Host web2\n  HostName 192.0.2.11\n  Port 2222\n  User admin\n"
    "Host db\n  HostName db.example.org\n  User root\n";

}  // namespace test_support
