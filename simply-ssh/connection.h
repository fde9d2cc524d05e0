// The SSH connection to one server: our own TCP dial handed to libssh, the host key checked against
// $HOME/.ssh/known_hosts (only read), the user authenticated with the one key of the key file.
// A Connection owns its libssh session and must outlive every Session and SFTP channel opened on
// it. Every fallible step returns an error value; only Connect ends the process on failure.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/sftp/channel.h"

namespace simply_ssh {

// Owner of a libssh key.
class PrivateKey {
 public:
  explicit PrivateKey(ssh_key key) : key_(key) {}
  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  ~PrivateKey();

  ssh_key Get() const { return key_; }

 private:
  ssh_key key_;
};

// The one authentication method: public-key authentication offering `key` alone.
struct PublicKeyMethod {
  PrivateKey key;
};

// What the dial needs besides the address.
struct ClientSettings {
  std::string user;            // sent unchanged, also when empty
  PublicKeyMethod method;      // the only method offered after "none"
  std::string knownHostsPath;  // $HOME/.ssh/known_hosts
};

class Session;

// An established, authenticated connection. Closing it (or destroying it) ends the libssh
// session and closes the socket.
class Connection {
 public:
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // A channel running the "sftp" subsystem, for platform::sftp. It borrows this connection.
  platform::Result<std::unique_ptr<platform::sftp::Channel>> OpenSftpChannel();

  // Disconnects. Closing twice is harmless.
  void Close();

  ssh_session Handle() const { return session_; }

 private:
  friend platform::Result<Connection> Dial(std::string_view address, const ClientSettings&);
  Connection(ssh_session session, int socket, std::uint64_t device, std::uint64_t inode)
      : session_(session), socket_(socket), socketDevice_(device), socketInode_(inode) {}
  ssh_session session_;
  // The socket handed to libssh, known by its identity so that it is closed exactly once.
  int socket_;
  std::uint64_t socketDevice_;
  std::uint64_t socketInode_;
};

// One command session on a connection: run one command, no pseudo-terminal, standard error
// discarded. The connection must outlive it.
class Session {
 public:
  // Opens a session channel. Errors carry libssh's text.
  static platform::Result<Session> Open(Connection& connection);

  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Runs `command` and waits for its end. Its standard output is appended to `output` when that
  // is not null; `input` is written to its standard input, then end of file is sent. The input is
  // written before any output is read, so it is meant to be small (a password): a command that
  // answers more than a channel window before it has read all of a large input would stall.
  // A non-zero exit status is the error "Process exited with status N" (a signal: "Process
  // exited with status 143 from signal TERM"). A session runs one command only.
  platform::Status Run(std::string_view command, std::string* output, std::string_view input = {});

  // Receives the command's standard output piece by piece, as it arrives.
  using OutputSink = std::function<void(std::span<const char>)>;
  // The same, with the standard output handed to `output` (when set) as it comes in, so that a
  // command may send any amount; the channel's window is kept wide enough for a long round trip.
  platform::Status Run(std::string_view command, const OutputSink& output,
                       std::string_view input = {});

  // Closes the channel. Closing twice is harmless.
  void Close();

 private:
  explicit Session(ssh_channel channel) : channel_(channel) {}
  ssh_channel channel_;
  bool started_ = false;
};

// Splits "host:port" at its last colon as the network layer does; "[::1]:22" gives "::1".
// Error texts name the address: "address ::1:22: too many colons in address".
struct HostPort {
  std::string host;
  std::string port;
};
platform::Result<HostPort> SplitHostPort(std::string_view address);

// Prints `file` as one line, reads it and parses the key. Errors: "Failed to buffer: CAUSE",
// "Failed to key: CAUSE".
platform::Result<PublicKeyMethod> PublicKeyFile(const std::string& file);

// The client settings for `usernamme` with the key of `path`; the error of PublicKeyFile
// unchanged.
platform::Result<ClientSettings> sshConfig(const std::string& usernamme, const std::string& path);

// Dials "host:port" over TCP, runs the SSH handshake, checks the host key and authenticates.
// Network errors read "dial tcp 127.0.0.1:0: connect: connection refused"; everything after the
// TCP connect reads "ssh: handshake failed: CAUSE". Nothing stays open on failure. There is no
// time limit: a server that accepts and never answers is waited for.
platform::Result<Connection> Dial(std::string_view address, const ClientSettings& settings);

// Prints the key path twice and "Connection ok ", or ends the process with "Failed to buffer: ",
// "Failed to key: " or "Failed to dial: " and the cause.
Connection Connect(const std::string& pathKey, const std::string& hostName, const std::string& port,
                   const std::string& user);

}  // namespace simply_ssh
