// What the two backup jobs need of a selected host and of the machine: command sessions and SFTP
// clients on the host's SSH connection, and the local clock. The connection form borrows a
// simply_ssh::Connection, which must outlive it and everything opened on it; tests give fakes.
// Every operation returns its error unchanged; only the jobs decide that a failure is fatal.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// A job row of the job sheet: column header -> cell text.
using JobRow = std::map<std::string, std::string>;

// Reads the local clock as local time.
using LocalClock = std::function<std::tm()>;
std::tm LocalNow();

// The 26 hyphens that frame a job row's lines.
inline constexpr std::string_view kRule = "--------------------------";

// Whether a job row's cell is taken into its variable: any cell that is not empty, whatever the
// host chosen. An empty cell keeps what the row above left.
bool CellTaken(const std::string& cell);

// How a job ended when it did not end the process.
enum class JobOutcome {
  kDone,             // every job row was worked through (none, for a sheet of headers only)
  kSheetUnreadable,  // the workbook could not be opened: its error is printed, nothing was done
};

// "20241212_085159": year, month, day, "_", hour (00-23), minute, second.
std::string TimeStamp(const std::tm& localTime);

}  // namespace driver
