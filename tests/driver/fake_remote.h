// A scripted remote for the job tests: it records every call as a line of text and fails the
// calls named in `failures` with the given error text: "run" fails every run, "run #2" only the
// second. Single-threaded, owned by the test.
#pragma once

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/job_remote.h"

namespace driver::fakes {

class FakeRemote : public JobRemote {
 public:
  std::vector<std::string> calls;
  // "open session", "run", "open sftp", "download", each alone or with " #N" for its N-th call
  // (from 1) -> error text.
  std::map<std::string, std::string> failures;
  // "run" or "run #N" -> what that run sends on its standard output.
  std::map<std::string, std::string> outputs;
  // "run" or "run #N" -> what that run writes on its standard error.
  std::map<std::string, std::string> errorOutputs;
  // "size" or "size #N" -> the remote file size that call gives (0 by default).
  std::map<std::string, std::string> sizes;
  // When set, every call is also appended to this file, a line each, so that the parent of a
  // death test can read what its child asked for.
  std::string journalPath;

  platform::Result<std::unique_ptr<CommandSession>> OpenSession() override {
    if (auto error = Failure("open session")) return platform::Fail(*error);
    Record("open session");
    return std::make_unique<Session>(*this);
  }

  platform::Result<std::unique_ptr<FileClient>> OpenFileClient() override {
    if (auto error = Failure("open sftp")) return platform::Fail(*error);
    Record("open sftp");
    return std::make_unique<Client>(*this);
  }

 private:
  class Session : public CommandSession {
   public:
    explicit Session(FakeRemote& remote) : remote_(remote) {}
    platform::Status Run(const std::string& command, const std::string& input,
                         const OutputSink& output) override {
      remote_.Record("run " + command + " <<< " + input);
      std::optional<std::string> error = remote_.Failure("run");
      if (auto sent = remote_.Lookup(remote_.outputs, "run"); sent && output) {
        // In pieces, as a channel hands them over.
        for (std::size_t at = 0; at < sent->size(); at += 7) {
          output(std::span<const char>(*sent).subspan(at,
                                                      std::min<std::size_t>(7, sent->size() - at)));
        }
      }
      errorOutput_ = remote_.Lookup(remote_.errorOutputs, "run").value_or("");
      if (error) return platform::Fail(*error);
      return {};
    }
    std::string ErrorOutput() const override { return errorOutput_; }
    void Close() override { remote_.Record("close session"); }

   private:
    FakeRemote& remote_;
    std::string errorOutput_;
  };

  class Client : public FileClient {
   public:
    explicit Client(FakeRemote& remote) : remote_(remote) {}
    platform::Status DownloadFile(const std::string& remotePath,
                                  const std::string& localPath) override {
      remote_.Record("download " + remotePath + " -> " + localPath);
      if (auto error = remote_.Failure("download")) return platform::Fail(*error);
      return {};
    }
    platform::Status DownloadDirectory(const std::string& remoteDir,
                                       const std::string& localDir) override {
      remote_.Record("download directory " + remoteDir + " -> " + localDir);
      if (auto error = remote_.Failure("download")) return platform::Fail(*error);
      return {};
    }
    platform::Result<std::int64_t> FileSize(const std::string& remotePath) override {
      remote_.Record("size " + remotePath);
      if (auto error = remote_.Failure("size")) return platform::Fail(*error);
      auto size = remote_.Lookup(remote_.sizes, "size");
      return size ? std::stoll(*size) : 0;
    }
    void Close() override { remote_.Record("close sftp"); }

   private:
    FakeRemote& remote_;
  };

  void Record(const std::string& call) {
    calls.push_back(call);
    if (journalPath.empty()) return;
    std::ofstream journal(journalPath, std::ios::binary | std::ios::app);
    journal << call << '\n';
  }

  // Counts the call, then looks up its failure by number first.
  std::optional<std::string> Failure(const std::string& call) {
    ++counts_[call];
    return Lookup(failures, call);
  }

  // The entry of `table` for the latest `call` (counted by Failure), by number first.
  std::optional<std::string> Lookup(const std::map<std::string, std::string>& table,
                                    const std::string& call) const {
    auto count = counts_.find(call);
    const std::string numbered =
        call + " #" + std::to_string(count == counts_.end() ? 0 : count->second);
    for (const std::string& key : {numbered, call}) {
      auto entry = table.find(key);
      if (entry != table.end()) return entry->second;
    }
    return std::nullopt;
  }

  std::map<std::string, int> counts_;
};

}  // namespace driver::fakes
