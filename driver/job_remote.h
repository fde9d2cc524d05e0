// What the two backup jobs need of a selected host: command sessions and SFTP clients on the
// host's SSH connection. The connection form borrows a simply_ssh::Connection, which must outlive
// it and everything opened on it; tests give fakes.
// Every operation returns its error unchanged; only the jobs decide that a failure is fatal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/error.h"

namespace simply_ssh {
class Connection;
}

namespace driver {

// One session on the connection, for one command.
class CommandSession {
 public:
  virtual ~CommandSession() = default;
  using OutputSink = std::function<void(std::span<const char>)>;
  // Runs `command` with `input` on its standard input, then end of input, and waits for its end.
  // Its standard output goes to `output` as it comes, when that is set, and is dropped otherwise.
  // A non-zero exit is the error "Process exited with status N".
  virtual platform::Status Run(const std::string& command, const std::string& input,
                               const OutputSink& output) = 0;
  platform::Status Run(const std::string& command, const std::string& input) {
    return Run(command, input, {});
  }
  // What the command wrote on its standard error: its tail, whole lines (simply_ssh::Session).
  virtual std::string ErrorOutput() const = 0;
  virtual void Close() = 0;
};

// One SFTP client on the connection, with the downloads of simply_ssh.
class FileClient {
 public:
  virtual ~FileClient() = default;
  virtual platform::Status DownloadFile(const std::string& remotePath,
                                        const std::string& localPath) = 0;
  virtual platform::Status DownloadDirectory(const std::string& remoteDir,
                                             const std::string& localDir) = 0;
  // The size of the remote file `remotePath`, as the server states it.
  virtual platform::Result<std::int64_t> FileSize(const std::string& remotePath) = 0;
  virtual void Close() = 0;
};

class JobRemote {
 public:
  virtual ~JobRemote() = default;
  virtual platform::Result<std::unique_ptr<CommandSession>> OpenSession() = 0;
  virtual platform::Result<std::unique_ptr<FileClient>> OpenFileClient() = 0;
};

// The real remote on `connection`, which it borrows.
std::unique_ptr<JobRemote> ConnectionRemote(simply_ssh::Connection& connection);

}  // namespace driver
