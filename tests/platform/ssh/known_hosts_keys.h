// The keys of the known_hosts tests: the server's host key {ED}, keys of every other type and
// hashed names, written at test time by ssh-keygen, and the tokens that stand for them in a case.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace platform::ssh {

namespace fs = std::filesystem;

// Runs a shell command, bounded in time; returns its exit status and what it wrote (standard
// error too).
inline int RunShell(const std::string& command, std::string* output = nullptr) {
  int code = 0;
  std::string text =
      test_support::Shell("timeout 60 sh -c " + test_support::Quote(command) + " 2>&1", &code);
  if (output != nullptr) *output = text;
  return code;
}

// The server's host key, other keys and hashed names, written by ssh-keygen once per suite
// into a scratch directory.
class KnownHostsKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new test_support::TempDir("known_hosts");
    dir_ = new fs::path(scratch_->Path());
    tokens_ = new std::map<std::string, std::string>;
    struct Key {
      const char* token;
      const char* options;
    } keys[] = {
        {"{ED}", "-t ed25519"},         {"{ED2}", "-t ed25519"},
        {"{RSA}", "-t rsa -b 2048"},    {"{EC}", "-t ecdsa -b 256"},
        {"{EC384}", "-t ecdsa -b 384"}, {"{EC521}", "-t ecdsa -b 521"},
        {"{SEC}", "-t ecdsa -b 256"},   {"{SRSA}", "-t rsa -b 2048"},
    };
    for (const Key& key : keys) {
      fs::path file = *dir_ / std::string(key.token).substr(1, std::string(key.token).size() - 2);
      ASSERT_EQ(
          RunShell("ssh-keygen -q -N '' " + std::string(key.options) + " -f " + file.string()), 0);
      std::string pub = test_support::ReadFile(file.string() + ".pub");
      (*tokens_)[key.token] = pub.substr(0, pub.find(' ', pub.find(' ') + 1));
    }
    std::string server = (*tokens_)["{ED}"];
    // The bare key of {SRSA}, for lines typed with an RSA signature algorithm's name.
    std::string rsa = (*tokens_)["{SRSA}"];
    (*tokens_)["{SRSA-BLOB}"] = rsa.substr(rsa.find(' ') + 1);
    (*tokens_)["{ED-BLOB}"] = server.substr(server.find(' ') + 1);

    // Hashed names as ssh-keygen -H writes them: token {H:name}.
    for (std::string name : {"localhost", "[localhost]:2222", "example.org"}) {
      fs::path file = *dir_ / "to_hash";
      test_support::WriteFile(file, name + " " + server + "\n");
      ASSERT_EQ(RunShell("ssh-keygen -q -H -f " + file.string()), 0);
      std::string hashed = test_support::ReadFile(file);
      ASSERT_TRUE(hashed.starts_with("|1|")) << hashed;
      (*tokens_)["{H:" + name + "}"] = hashed.substr(0, hashed.find(' '));
    }
  }
  static void TearDownTestSuite() {
    delete scratch_;
    delete dir_;
    delete tokens_;
  }

  static std::string Expand(std::string text) {
    for (const auto& [token, value] : *tokens_) text = test_support::ReplaceAll(text, token, value);
    return text;
  }

  inline static test_support::TempDir* scratch_ = nullptr;
  inline static fs::path* dir_ = nullptr;
  inline static std::map<std::string, std::string>* tokens_ = nullptr;
};

}  // namespace platform::ssh
