// Test support: a loopback sshd from scripts/sandbox, started once per test binary in a fresh
// temporary directory and stopped (directory removed) when the binary ends, also when it is
// killed. Needs SOURCE_DIR (set by ctest). Death tests must use the "fast" style: a re-executed
// child would start sandboxes of its own. Only *_sandbox_test.cpp files use it (ctest label
// sandbox).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/shell.h"

namespace test_support::sandbox {

struct Values {
  std::string dir;                         // the sandbox directory
  std::map<std::string, std::string> env;  // the variables of env.sh
  std::string Get(const std::string& name) const {
    auto found = env.find(name);
    return found == env.end() ? "" : found->second;
  }
  std::string Port() const { return Get("SANDBOX_PORT"); }
  std::string User() const { return Get("SANDBOX_USER"); }
  std::string Key() const { return Get("SANDBOX_KEY"); }
  std::string HostKey() const { return Get("SANDBOX_HOST_KEY_PUB"); }
};

// One sandbox: started in a fresh temporary directory, stopped and removed by Stop or the
// destructor. `sshdOptions` are sshd_config lines that take precedence (SANDBOX_SSHD_OPTIONS).
class Instance {
 public:
  Instance() = default;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance() { Stop(); }

  // Returns an empty text on success, else what went wrong.
  std::string Start(const std::string& sshdOptions = "") {
    const char* source = std::getenv("SOURCE_DIR");
    if (source == nullptr) return "SOURCE_DIR must name the source tree (ctest sets it)";
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sitepull-sandbox-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return "mkdtemp failed";
    values.dir = pattern;
    script_ = std::string(source) + "/scripts/sandbox";
    int code = 0;
    Shell("SANDBOX_SSHD_OPTIONS=" + Quote(sshdOptions) + " " + Quote(script_) + " start " +
              Quote(values.dir) + " >&2",
          &code);
    if (code != 0) return "sandbox start " + values.dir + " failed";
    // Should this process end without Stop (killed, or a crash), a watcher stops the sandbox.
    Shell("(while kill -0 " + std::to_string(::getpid()) + " 2>/dev/null; do sleep 1; done; " +
          Quote(script_) + " stop " + Quote(values.dir) + "; rm -rf " + Quote(values.dir) +
          ") </dev/null >/dev/null 2>&1 &");
    std::istringstream lines(ReadFile(values.dir + "/env.sh"));
    for (std::string line; std::getline(lines, line);) {
      auto equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string value = line.substr(equals + 1);
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        value = value.substr(1, value.size() - 2);
      }
      values.env[line.substr(0, equals)] = value;
    }
    return "";
  }

  void Stop() {
    if (values.dir.empty()) return;
    Shell(Quote(script_) + " stop " + Quote(values.dir) + " >&2");
    Shell("rm -rf " + Quote(values.dir));
    values = Values();
  }

  Values values;

 private:
  std::string script_;
};

inline Instance& Shared() {
  static Instance instance;
  return instance;
}

// The sandbox of this test binary.
inline Values& Current() { return Shared().values; }

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string problem = Shared().Start();
    ASSERT_EQ(problem, "");
  }
  void TearDown() override { Shared().Stop(); }
};

// Registers the environment once per binary: `static const bool kSandbox = sandbox::Register();`
inline bool Register() {
  ::testing::AddGlobalTestEnvironment(new Environment);
  return true;
}

}  // namespace test_support::sandbox
