/*
 * Adapts one SSH connection to the interfaces the backup jobs work with. ConnectionRemote wraps
 * the connection; each open call then asks the ssh layer for a session or an SFTP client and
 * returns it inside an adapter that owns it. The adapters forward their calls and hand errors back
 * as results, so nothing here prints or ends the process.
 */
#include "driver/job_remote.h"

#include <memory>
#include <utility>

#include "download/download.h"
#include "platform/sftp/client.h"
#include "ssh/connection.h"
#include "ssh/session.h"
#include "ssh/sftp_client.h"

namespace driver {
namespace {

class ConnectionSession : public CommandSession {
 public:
  explicit ConnectionSession(simply_ssh::Session session) : session_(std::move(session)) {}
  platform::Status Run(const std::string& command, const std::string& input,
                       const OutputSink& output) override {
    return session_.Run(command, input, output);
  }
  std::string ErrorOutput() const override { return session_.ErrorOutput(); }
  void Close() override { session_.Close(); }

 private:
  simply_ssh::Session session_;
};

class SftpFileClient : public FileClient {
 public:
  explicit SftpFileClient(std::unique_ptr<platform::sftp::Client> client)
      : client_(std::move(client)) {}
  platform::Status DownloadFile(const std::string& remotePath,
                                const std::string& localPath) override {
    return simply_ssh::DownloadFile(*client_, remotePath, localPath);
  }
  platform::Status DownloadDirectory(const std::string& remoteDir,
                                     const std::string& localDir) override {
    return simply_ssh::DownloadDirectory(*client_, remoteDir, localDir);
  }
  // Asks the server for the file's attributes. The size in them is optional, so a reply without
  // one becomes an error instead of passing for an empty file, while a stated size of 0 is a valid
  // result.
  platform::Result<std::int64_t> FileSize(const std::string& remotePath) override {
    auto attributes = client_->Stat(remotePath);
    if (!attributes) return ErrorOf(attributes);
    if (!attributes->size) return platform::Fail("sftp: no size for " + remotePath);
    return static_cast<std::int64_t>(*attributes->size);
  }
  // Ends the client and its channel.
  void Close() override { client_.reset(); }

 private:
  // Null once Close has run. The downloads and FileSize dereference it unchecked, so Close must be
  // the last call on this object.
  std::unique_ptr<platform::sftp::Client> client_;
};

class SshRemote : public JobRemote {
 public:
  explicit SshRemote(simply_ssh::Connection& connection) : connection_(connection) {}

  platform::Result<std::unique_ptr<CommandSession>> OpenSession() override {
    auto session = simply_ssh::OpenSession(connection_);
    if (!session) return ErrorOf(session);
    // The session moves into the adapter, so its lifetime is that of the pointer the caller
    // receives.
    return std::make_unique<ConnectionSession>(std::move(*session));
  }

  platform::Result<std::unique_ptr<FileClient>> OpenFileClient() override {
    auto client = simply_ssh::OpenSftpClient(connection_);
    if (!client) return ErrorOf(client);
    return std::make_unique<SftpFileClient>(std::move(*client));
  }

 private:
  simply_ssh::Connection& connection_;
};

}  // namespace

std::unique_ptr<JobRemote> ConnectionRemote(simply_ssh::Connection& connection) {
  return std::make_unique<SshRemote>(connection);
}

}  // namespace driver
