// Test support for the SFTP client: a child process (a real sftp-server or our hostile server)
// reached over two pipes as a platform::sftp::Channel, and channel wrappers that count round
// trips. Waits are bounded: a read that sees no data for kReadLimit fails, and the child is
// killed if it has not ended shortly after its pipes were closed. Files, temporary directories
// and captured output come from tests/support/.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sftp/channel.h"

namespace sftp_test {

constexpr std::chrono::seconds kReadLimit{30};

class PipeChannel final : public platform::sftp::Channel {
 public:
  // Starts `argv` with its standard input and output on pipes; its standard error is kept.
  static std::unique_ptr<PipeChannel> Spawn(const std::vector<std::string>& argv);
  PipeChannel(const PipeChannel&) = delete;
  PipeChannel& operator=(const PipeChannel&) = delete;
  // Closes both pipes and waits for the child.
  ~PipeChannel() override;

  platform::Result<std::size_t> Read(std::span<std::byte> buffer) override;
  platform::Status Write(std::span<const std::byte> data) override;

 private:
  PipeChannel(pid_t pid, int toChild, int fromChild)
      : pid_(pid), toChild_(toChild), fromChild_(fromChild) {}
  pid_t pid_;
  int toChild_;
  int fromChild_;
};

// Counts round trips: each time the client starts reading after it has written something.
class CountingChannel final : public platform::sftp::Channel {
 public:
  struct Counts {
    int roundTrips = 0;
    int writes = 0;
  };
  CountingChannel(std::unique_ptr<platform::sftp::Channel> inner, std::shared_ptr<Counts> counts)
      : inner_(std::move(inner)), counts_(std::move(counts)) {}

  platform::Result<std::size_t> Read(std::span<std::byte> buffer) override;
  platform::Status Write(std::span<const std::byte> data) override;

 private:
  std::unique_ptr<platform::sftp::Channel> inner_;
  std::shared_ptr<Counts> counts_;
  bool wroteSinceRead_ = false;
};

// A link on which every round trip is as slow as the slowest: what the client writes is held
// until it waits for a reply; then everything held goes to the server at once and comes back
// answered in full, as one round trip. Counting those rounds tells how many round trips a
// download would cost on a long link, whatever the timing on this machine.
// `mostReads`, when given, keeps the most READ requests that one round carried: all that were in
// flight at once.
class LockstepChannel final : public platform::sftp::Channel {
 public:
  LockstepChannel(std::unique_ptr<platform::sftp::Channel> inner, std::shared_ptr<int> rounds,
                  std::shared_ptr<std::size_t> mostReads = nullptr)
      : inner_(std::move(inner)), rounds_(std::move(rounds)), mostReads_(std::move(mostReads)) {}
  // What the client wrote last (its closing requests) leaves as the link closes.
  ~LockstepChannel() override {
    if (!held_.empty()) (void)inner_->Write(held_);
  }

  platform::Result<std::size_t> Read(std::span<std::byte> buffer) override;
  platform::Status Write(std::span<const std::byte> data) override;

 private:
  std::unique_ptr<platform::sftp::Channel> inner_;
  std::shared_ptr<int> rounds_;
  std::shared_ptr<std::size_t> mostReads_;
  std::vector<std::byte> held_;     // written by the client, not yet sent
  std::vector<std::byte> answers_;  // answers of the last round not yet read by the client
  std::size_t answersBegin_ = 0;
};

// Records the requests that the client writes, as they pass: how many of each packet type, and
// in order, "OPEN path", "OPENDIR path" and "STAT path" for the requests that name a path.
class RequestLog final : public platform::sftp::Channel {
 public:
  struct Record {
    std::map<std::string, int> counts;  // by type name: "OPEN", "READ", ...
    std::vector<std::string> paths;

    int Count(const std::string& type) const {
      auto found = counts.find(type);
      return found == counts.end() ? 0 : found->second;
    }
  };
  RequestLog(std::unique_ptr<platform::sftp::Channel> inner, std::shared_ptr<Record> record)
      : inner_(std::move(inner)), record_(std::move(record)) {}

  platform::Result<std::size_t> Read(std::span<std::byte> buffer) override {
    return inner_->Read(buffer);
  }
  platform::Status Write(std::span<const std::byte> data) override;

 private:
  std::unique_ptr<platform::sftp::Channel> inner_;
  std::shared_ptr<Record> record_;
  std::vector<std::byte> partial_;  // the start of a packet that the next write ends
};

// The real OpenSSH sftp-server with `root` as its start directory.
std::unique_ptr<PipeChannel> SpawnSftpServer(const std::string& root);

// Our hostile server serving `root` with the given options ("short=1", "fault=zero-length", ...).
std::unique_ptr<PipeChannel> SpawnHostileServer(const std::string& root,
                                                const std::vector<std::string>& options);

// Path of the hostile server program.
std::string HostileServerPath();

}  // namespace sftp_test
