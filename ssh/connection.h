// The SSH connection to one server: our own TCP dial (tcp_dial.h) handed to libssh, the host key
// checked against $HOME/.ssh/known_hosts (only read), the user authenticated with the one key of
// the key file (a passphrase-protected one through the agent that holds it, agent_auth.h, or
// decrypted with a passphrase asked on the terminal). A Connection owns its libssh session and must
// outlive every Session (session.h) and SFTP channel (sftp_channel.h, sftp_client.h) opened on it.
// Every fallible step returns an error value; the caller decides what a failure ends. libssh's own
// types stay behind this header: its handles are named by their structs only, and the session
// itself is reached from this folder's own files alone (connection_internal.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

// libssh's handles: ssh_session is ssh_session_struct*, ssh_key is ssh_key_struct*.
struct ssh_session_struct;
struct ssh_key_struct;

namespace simply_ssh {

// Owner of a libssh key.
class PrivateKey {
 public:
  explicit PrivateKey(ssh_key_struct* key) : key_(key) {}
  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  ~PrivateKey();

  ssh_key_struct* Get() const { return key_; }

 private:
  ssh_key_struct* key_;
};

// A passphrase-protected key that an ssh-agent holds: the agent signs for it (agent_auth.h).
struct AgentKey;

// The one authentication method: public-key authentication offering one key alone, signed with
// `key`, or, when `agent` is set, by the agent that holds it (and `key` is null).
struct PublicKeyMethod {
  PrivateKey key;
  std::shared_ptr<AgentKey> agent;
};

// How long a dial may take and how an established link is watched, as OpenSSH's ConnectTimeout
// and ServerAliveInterval / ServerAliveCountMax.
struct TimeLimits {
  // The TCP connect, the SSH handshake and the authentication together.
  std::chrono::milliseconds connect{30000};
  // Silence from the server after which a keepalive is sent.
  std::chrono::milliseconds aliveInterval{15000};
  // Keepalives unanswered in a row after which the link is given up.
  int aliveCountMax = 3;
};

// What the dial needs besides the address.
struct ClientSettings {
  std::string user;            // sent unchanged, also when empty
  PublicKeyMethod method;      // the only method offered after "none"
  std::string knownHostsPath;  // $HOME/.ssh/known_hosts
  TimeLimits limits;
};

struct ConnectionAccess;
class LinkWatch;

// An established, authenticated connection. Closing it (or destroying it) ends the libssh
// session and closes the socket.
class Connection {
 public:
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Disconnects. Closing twice is harmless.
  void Close();

 private:
  friend struct ConnectionAccess;
  friend platform::Result<Connection> Dial(std::string_view address, const ClientSettings&,
                                           std::vector<std::string>*);
  Connection(ssh_session_struct* session, int socket, std::uint64_t device, std::uint64_t inode);
  ssh_session_struct* Handle() const { return session_; }
  LinkWatch* Watch() const { return watch_.get(); }
  ssh_session_struct* session_;
  // Watches the link once it is established; every wait on the server goes through it.
  std::unique_ptr<LinkWatch> watch_;
  // The socket handed to libssh, known by its identity so that it is closed exactly once.
  int socket_;
  std::uint64_t socketDevice_;
  std::uint64_t socketInode_;
};

// Prints `file` as one line, reads it and parses the key. Errors: "Failed to buffer: CAUSE",
// "Failed to key: CAUSE".
// A passphrase-protected key is used through the agent at SSH_AUTH_SOCK when that agent holds it
// (its public key is taken from the key file, or from FILE.pub); otherwise, with a controlling
// terminal, its passphrase is asked for there, three times at most ("Failed to key: ssh: wrong
// passphrase, three tries"); without one it is refused as passphrase protected, and
// `explanation` (when given) receives the lines that say how to use it.
platform::Result<PublicKeyMethod> PublicKeyFile(const std::string& file,
                                                std::vector<std::string>* explanation = nullptr);

// The client settings for `usernamme` with the key of `path`; the error of PublicKeyFile
// unchanged (and its explanation).
platform::Result<ClientSettings> sshConfig(const std::string& usernamme, const std::string& path,
                                           std::vector<std::string>* explanation = nullptr);

// Dials "host:port" over TCP, runs the SSH handshake, checks the host key and authenticates.
// Network errors read "dial tcp 127.0.0.1:0: connect: connection refused"; everything after the
// TCP connect reads "ssh: handshake failed: CAUSE". All of it must be done within the settings'
// connect limit: "dial tcp 192.0.2.1:22: connect: timed out after 30 s", "ssh: handshake failed:
// 127.0.0.1:2222: timed out after 30 s". Nothing stays open on failure. The connection returned
// is watched with keepalives (link_watch.h) whenever the program waits for the server. When
// known_hosts refuses the host key, `explanation` (when given) receives the lines that say why
// and what to do (platform::ssh::ExplainRefusal).
platform::Result<Connection> Dial(std::string_view address, const ClientSettings& settings,
                                  std::vector<std::string>* explanation = nullptr);

// Prints the key path twice, dials `hostName`:`port` as `user` with the key of `pathKey` and
// prints "Connection ok ". Errors: "Failed to buffer: CAUSE", "Failed to key: CAUSE" (those of
// sshConfig) or "Failed to dial: CAUSE" (that of Dial); `explanation` (when given) receives the
// lines that explain a refused host key or an unusable passphrase-protected key.
platform::Result<Connection> Connect(const std::string& pathKey, const std::string& hostName,
                                     const std::string& port, const std::string& user,
                                     std::vector<std::string>* explanation = nullptr);

}  // namespace simply_ssh
