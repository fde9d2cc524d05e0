#include "simply-ssh/connection.h"

#include <libssh/callbacks.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/output.h"
#include "platform/ssh/base64.h"
#include "platform/ssh/key_front.h"
#include "platform/ssh/known_hosts.h"
#include "simply-ssh/socket_reads.h"

namespace simply_ssh {

using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

constexpr std::string_view kHandshakeFailed = "ssh: handshake failed: ";
// The most one channel read asks libssh for; libssh widens the window to fit a large read.
constexpr std::size_t kMaxChannelRead = 4 << 20;
constexpr std::size_t kCommandReadSize = 64 << 10;
// The receive window of a command's standard output: a dump streamed over a long, fast link.
constexpr std::uint32_t kCommandWindow = 16 << 20;
// The receive window of an SFTP channel: more than the SFTP client ever asks for at once.
constexpr std::uint32_t kSftpWindow = 32 << 20;
// What one channel read asks for between two widenings of the window.
constexpr std::uint32_t kSftpReadChunk = 1 << 20;

Error HandshakeError(std::string_view cause) {
  return Error(std::string(kHandshakeFailed) + std::string(cause));
}

// libssh's text for the last failure on `session`, never empty.
std::string LibsshText(ssh_session session) {
  const char* text = session != nullptr ? ssh_get_error(session) : nullptr;
  if (text == nullptr || *text == '\0') return "ssh: connection lost";
  return text;
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Ends a libssh session and makes sure its socket is closed: libssh closes a socket it was
// given on most paths but not on all (a failed version exchange leaves it open). The socket is
// recognised by device and inode, so a number that libssh freed and that was reused is left alone.
void EndSession(ssh_session session, int socket, std::uint64_t device, std::uint64_t inode) {
  ReleaseSocketReads(socket);
  ssh_disconnect(session);
  ssh_free(session);
  struct stat status {};
  if (socket >= 0 && ::fstat(socket, &status) == 0 && status.st_dev == device &&
      status.st_ino == inode) {
    ::close(socket);
  }
}

struct KeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyOwner = std::unique_ptr<ssh_key_struct, KeyDeleter>;

// "127.0.0.1:22" or "[::1]:22" for an address the resolver gave.
std::string NumericAddress(const sockaddr* address, socklen_t length, std::string* hostOnly) {
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  if (getnameinfo(address, length, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  if (hostOnly != nullptr) *hostOnly = host;
  if (address->sa_family == AF_INET6) return "[" + std::string(host) + "]:" + service;
  return std::string(host) + ":" + service;
}

// The port as the network layer reads it: empty is 0, digits up to 65535, else a service name.
Result<int> ParsePort(const std::string& port) {
  if (port.empty()) return 0;
  if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    long value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value > 65535) {
      return Fail("dial tcp: address " + port + ": invalid port");
    }
    return static_cast<int>(value);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(nullptr, port.c_str(), &hints, &found) != 0 || found == nullptr) {
    return Fail("dial tcp: lookup tcp/" + port + ": unknown port");
  }
  int value = 0;
  if (found->ai_family == AF_INET) {
    value = ntohs(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_port);
  } else if (found->ai_family == AF_INET6) {
    value = ntohs(reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_port);
  }
  freeaddrinfo(found);
  return value;
}

struct TcpConnection {
  Socket socket;
  std::string remoteIp;
};

// Resolves `host` (empty: the local machine) and connects to the first address that answers.
// The error names the first address tried, as "dial tcp 127.0.0.1:0: connect: connection refused".
Result<TcpConnection> DialTcp(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    std::string reason = status == EAI_NONAME || status == EAI_NODATA
                             ? "no such host"
                             : (status == EAI_SYSTEM ? platform::ErrnoText(errno)
                                                     : std::string(gai_strerror(status)));
    return Fail("dial tcp: lookup " + host + ": " + reason);
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);

  std::string firstError;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    std::string ip;
    const std::string address = NumericAddress(entry->ai_addr, entry->ai_addrlen, &ip);
    Socket socket(
        ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
    if (socket.Get() < 0) {
      if (firstError.empty()) {
        firstError = "dial tcp " + address + ": socket: " + platform::ErrnoText(errno);
      }
      continue;
    }
    int result = ::connect(socket.Get(), entry->ai_addr, entry->ai_addrlen);
    int error = result == 0 ? 0 : errno;
    if (error == EINTR || error == EINPROGRESS) {
      // The connect goes on in the background: wait for its outcome.
      pollfd waiting{socket.Get(), POLLOUT, 0};
      while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {
      }
      socklen_t length = sizeof error;
      if (getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    if (error != 0) {
      if (firstError.empty()) {
        firstError = "dial tcp " + address + ": connect: " + platform::ErrnoText(error);
      }
      continue;
    }
    int on = 1;
    setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return TcpConnection{std::move(socket), ip};
  }
  if (firstError.empty()) firstError = "dial tcp: lookup " + host + ": no such host";
  return Fail(firstError);
}

// Reads the first string of an SSH wire-format key: its type name ("ssh-ed25519").
std::string KeyTypeOfBlob(std::span<const unsigned char> blob) {
  if (blob.size() < 4) return "";
  std::size_t length = (std::size_t{blob[0]} << 24) | (std::size_t{blob[1]} << 16) |
                       (std::size_t{blob[2]} << 8) | std::size_t{blob[3]};
  if (length > blob.size() - 4) return "";
  return std::string(reinterpret_cast<const char*>(blob.data() + 4), length);
}

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "";
}

// The version exchange and key exchange, with no time limit: libssh's blocking connect gives up
// after 10 seconds, so it is driven without blocking and we wait on the socket ourselves.
Status Handshake(ssh_session session, int fd) {
  ssh_set_blocking(session, 0);
  int result;
  while ((result = ssh_connect(session)) == SSH_AGAIN) {
    // A fatal error can be recorded while ssh_connect still says "again" (a wrong version line).
    if (ssh_get_error_code(session) == SSH_FATAL) break;
    short events = POLLIN;
    if ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
    pollfd waiting{fd, events, 0};
    if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) {
      return Fail(HandshakeError("poll: " + platform::ErrnoText(errno)));
    }
  }
  ssh_set_blocking(session, 1);
  if (result != SSH_OK || ssh_get_error_code(session) == SSH_FATAL) {
    return Fail(HandshakeError(LibsshText(session)));
  }
  return {};
}

// libssh 0.10's default host key algorithms (it offers no way to read them): no ssh-rsa, whose
// SHA-1 signatures it leaves off by default. Names a libssh does not know are dropped by it.
constexpr std::string_view kLibsshHostKeyAlgorithms =
    "ssh-ed25519-cert-v01@openssh.com,ecdsa-sha2-nistp521-cert-v01@openssh.com,"
    "ecdsa-sha2-nistp384-cert-v01@openssh.com,ecdsa-sha2-nistp256-cert-v01@openssh.com,"
    "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com,rsa-sha2-512-cert-v01@openssh.com,"
    "rsa-sha2-256-cert-v01@openssh.com,ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,"
    "ecdsa-sha2-nistp256,sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,"
    "rsa-sha2-512,rsa-sha2-256";

// `preferred`, then the default algorithms not among them, comma-separated.
std::string HostKeyAlgorithms(const std::vector<std::string>& preferred) {
  std::string list;
  auto add = [&](std::string_view algorithm) {
    if (!list.empty()) list += ',';
    list += algorithm;
  };
  for (const std::string& algorithm : preferred) add(algorithm);
  for (std::string_view rest = kLibsshHostKeyAlgorithms; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    const std::string_view algorithm = rest.substr(0, comma);
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    if (std::find(preferred.begin(), preferred.end(), algorithm) == preferred.end()) add(algorithm);
  }
  return list;
}

// The known-hosts check of the dialled name, after the key exchange and before any
// authentication.
Status CheckHostKey(ssh_session session, std::string_view knownHosts, const std::string& host,
                    int port) {
  ssh_key rawKey = nullptr;
  if (ssh_get_server_publickey(session, &rawKey) != SSH_OK) {
    return Fail(HandshakeError(LibsshText(session)));
  }
  KeyOwner key(rawKey);
  char* rawBase64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &rawBase64) != SSH_OK || rawBase64 == nullptr) {
    return Fail(HandshakeError("ssh: cannot read the server's host key"));
  }
  std::optional<std::string> blob = platform::ssh::DecodeBase64(rawBase64);
  ssh_string_free_char(rawBase64);
  if (!blob) return Fail(HandshakeError("ssh: cannot read the server's host key"));
  std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(blob->data()),
                                       blob->size());
  Status verdict =
      platform::ssh::CheckKnownHosts(knownHosts, host, port, KeyTypeOfBlob(bytes), bytes);
  if (!verdict) return Fail(HandshakeError(verdict.error().Text()));
  return {};
}

// "none" first, then the key: asked for with its public half, then signed.
Status Authenticate(ssh_session session, const ClientSettings& settings) {
  const std::string noMethodsLeft = "ssh: unable to authenticate, attempted methods ";
  const std::string noMethodsTail = ", no supported methods remain";

  // The user name goes with every request: libssh's own option cannot hold an empty one.
  const char* user = settings.user.c_str();
  int result = ssh_userauth_none(session, user);
  if (result == SSH_AUTH_SUCCESS) return {};
  if (result == SSH_AUTH_ERROR) return Fail(HandshakeError(LibsshText(session)));
  if ((ssh_userauth_list(session, user) & SSH_AUTH_METHOD_PUBLICKEY) == 0) {
    return Fail(HandshakeError(noMethodsLeft + "[none]" + noMethodsTail));
  }

  ssh_key rawPublic = nullptr;
  if (ssh_pki_export_privkey_to_pubkey(settings.method.key.Get(), &rawPublic) != SSH_OK) {
    return Fail(HandshakeError("ssh: cannot derive the public key"));
  }
  KeyOwner publicKey(rawPublic);
  result = ssh_userauth_try_publickey(session, user, publicKey.get());
  if (result == SSH_AUTH_SUCCESS) {
    result = ssh_userauth_publickey(session, user, settings.method.key.Get());
    if (result == SSH_AUTH_SUCCESS) return {};
  }
  if (result == SSH_AUTH_ERROR) return Fail(HandshakeError(LibsshText(session)));
  return Fail(HandshakeError(noMethodsLeft + "[none publickey]" + noMethodsTail));
}

// A key passphrase is never asked for: the key front refuses encrypted keys, and this makes
// sure that libssh (or OpenSSL under it) cannot prompt either.
int RefusePassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

// "Process exited with status 1", or for a signal "Process exited with status 143 from signal
// TERM", as the SSH client's exit error reads.
struct ExitSignal {
  bool seen = false;
  std::string name;
  std::string message;
};

int SignalNumber(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kSignals[] = {
      {"ABRT", 6},  {"ALRM", 14}, {"FPE", 8},   {"HUP", 1},  {"ILL", 4},
      {"INT", 2},   {"KILL", 9},  {"PIPE", 13}, {"QUIT", 3}, {"SEGV", 11},
      {"TERM", 15}, {"USR1", 10}, {"USR2", 12},
  };
  for (const auto& [signal, number] : kSignals) {
    if (signal == name) return number;
  }
  return 0;
}

void OnExitSignal(ssh_session, ssh_channel, const char* signal, int, const char* message,
                  const char*, void* userdata) {
  auto* exit = static_cast<ExitSignal*>(userdata);
  exit->seen = true;
  exit->name = signal != nullptr ? signal : "";
  exit->message = message != nullptr ? message : "";
}

class SftpChannel final : public platform::sftp::Channel {
 public:
  explicit SftpChannel(ssh_channel channel) : channel_(channel) {}
  SftpChannel(const SftpChannel&) = delete;
  SftpChannel& operator=(const SftpChannel&) = delete;
  ~SftpChannel() override {
    ssh_channel_close(channel_);
    ssh_channel_free(channel_);
  }

  // Hands out what the last channel read staged; reads the channel when nothing is staged.
  Result<std::size_t> Read(std::span<std::byte> buffer) override {
    if (buffer.empty()) return std::size_t{0};
    if (stagedBegin_ == stagedEnd_) {
      if (Status filled = Stage(); !filled) return ErrorOf(filled);
      if (stagedBegin_ == stagedEnd_) return std::size_t{0};
    }
    std::size_t count = std::min(buffer.size(), stagedEnd_ - stagedBegin_);
    std::memcpy(buffer.data(), staging_.get() + stagedBegin_, count);
    stagedBegin_ += count;
    return count;
  }

  Status Write(std::span<const std::byte> data) override {
    while (!data.empty()) {
      const auto count = static_cast<uint32_t>(std::min(data.size(), kMaxChannelRead));
      int wrote = ssh_channel_write(channel_, data.data(), count);
      if (wrote == SSH_ERROR || wrote < 0) {
        return Fail(LibsshText(ssh_channel_get_session(channel_)));
      }
      data = data.subspan(static_cast<std::size_t>(wrote));
    }
    return {};
  }

 private:
  // libssh keeps the channel's receive window as large as the largest read asked of it (and at
  // least its own 1.28 MB): asking for kSftpWindow at a time lets the server send that much ahead,
  // which a long round trip needs. The staging buffer is allocated untouched, so memory grows only
  // with what actually arrives at once.
  // Each widening costs a window message that both ends must handle, so the window is topped up
  // only once half of it has been used; reads in between ask for less than what is left of it.
  Status Stage() {
    if (!staging_) staging_.reset(new std::byte[kSftpWindow]);
    stagedBegin_ = stagedEnd_ = 0;
    for (;;) {
      std::uint32_t count = kSftpReadChunk;
      // A wide read hands over all that libssh holds: it waits until little is held, so that the
      // staging buffer stays small.
      if ((!widened_ || sinceWidened_ >= kSftpWindow / 2) &&
          ssh_channel_poll(channel_, 0) <= static_cast<int>(kSftpReadChunk)) {
        count = kSftpWindow;
        widened_ = true;
        sinceWidened_ = 0;
      }
      int got = ssh_channel_read(channel_, staging_.get(), count, 0);
      if (got == SSH_ERROR) return Fail(LibsshText(ssh_channel_get_session(channel_)));
      if (got > 0) {
        stagedEnd_ = static_cast<std::size_t>(got);
        sinceWidened_ += stagedEnd_;
        return {};
      }
      if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) return {};
      // Only standard error moved: drop it and wait again.
      char discard[4096];
      while (ssh_channel_read_nonblocking(channel_, discard, sizeof discard, 1) > 0) {
      }
    }
  }

  ssh_channel channel_;
  std::unique_ptr<std::byte[]> staging_;
  bool widened_ = false;
  std::size_t sinceWidened_ = 0;
  std::size_t stagedBegin_ = 0;
  std::size_t stagedEnd_ = 0;
};

// libssh 0.10 reads an Ed25519 key in PKCS#8 form without its public half and then fails to
// sign in with it ("Out of memory"); such a key is handed to libssh in OpenSSH's own format,
// which it reads whole. Any other block is returned as it is.
std::string Ed25519Pkcs8AsOpenSsh(const std::string& block) {
  if (block.rfind("-----BEGIN PRIVATE KEY-----", 0) != 0) return block;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(block.data(), static_cast<int>(block.size())), &BIO_free);
  if (!bio) return block;
  auto refuse = [](char*, int, int, void*) { return -1; };
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, refuse, nullptr), &EVP_PKEY_free);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return block;
  unsigned char seed[32];
  unsigned char pub[32];
  std::size_t seedLength = sizeof seed;
  std::size_t pubLength = sizeof pub;
  if (EVP_PKEY_get_raw_private_key(key.get(), seed, &seedLength) != 1 || seedLength != 32 ||
      EVP_PKEY_get_raw_public_key(key.get(), pub, &pubLength) != 1 || pubLength != 32) {
    return block;
  }

  auto put32 = [](std::string& out, std::size_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
  };
  auto putString = [&](std::string& out, std::string_view text) {
    put32(out, text.size());
    out.append(text);
  };
  const std::string_view type = "ssh-ed25519";
  const std::string_view pubBytes(reinterpret_cast<const char*>(pub), 32);
  std::string publicBlob;
  putString(publicBlob, type);
  putString(publicBlob, pubBytes);
  std::string secret;
  put32(secret, 0x5eed5eed);  // the two check words must be equal
  put32(secret, 0x5eed5eed);
  putString(secret, type);
  putString(secret, pubBytes);
  putString(secret, std::string(reinterpret_cast<const char*>(seed), 32) + std::string(pubBytes));
  putString(secret, "");
  for (char pad = 1; secret.size() % 8 != 0; ++pad) secret.push_back(pad);
  OPENSSL_cleanse(seed, sizeof seed);

  std::string raw("openssh-key-v1\0", 15);
  putString(raw, "none");
  putString(raw, "none");
  putString(raw, "");
  put32(raw, 1);
  putString(raw, publicBlob);
  putString(raw, secret);
  OPENSSL_cleanse(secret.data(), secret.size());

  std::string encoded(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                               reinterpret_cast<const unsigned char*>(raw.data()),
                               static_cast<int>(raw.size()));
  OPENSSL_cleanse(raw.data(), raw.size());
  encoded.resize(static_cast<std::size_t>(length));
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t at = 0; at < encoded.size(); at += 70) text += encoded.substr(at, 70) + "\n";
  text += "-----END OPENSSH PRIVATE KEY-----\n";
  OPENSSL_cleanse(encoded.data(), encoded.size());
  return text;
}

}  // namespace

PrivateKey::PrivateKey(PrivateKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  if (this != &other) {
    if (key_ != nullptr) ssh_key_free(key_);
    key_ = std::exchange(other.key_, nullptr);
  }
  return *this;
}

PrivateKey::~PrivateKey() {
  if (key_ != nullptr) ssh_key_free(key_);
}

Connection::Connection(Connection&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      socket_(std::exchange(other.socket_, -1)),
      socketDevice_(other.socketDevice_),
      socketInode_(other.socketInode_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Close();
    session_ = std::exchange(other.session_, nullptr);
    socket_ = std::exchange(other.socket_, -1);
    socketDevice_ = other.socketDevice_;
    socketInode_ = other.socketInode_;
  }
  return *this;
}

Connection::~Connection() { Close(); }

void Connection::Close() {
  if (session_ == nullptr) return;
  EndSession(std::exchange(session_, nullptr), std::exchange(socket_, -1), socketDevice_,
             socketInode_);
}

Result<std::unique_ptr<platform::sftp::Channel>> Connection::OpenSftpChannel() {
  if (session_ == nullptr) return Fail("ssh: connection is closed");
  ssh_channel channel = ssh_channel_new(session_);
  if (channel == nullptr) return Fail(LibsshText(session_));
  if (ssh_channel_open_session(channel) != SSH_OK ||
      ssh_channel_request_subsystem(channel, "sftp") != SSH_OK) {
    std::string text = LibsshText(session_);
    ssh_channel_free(channel);
    return Fail(text);
  }
  return std::unique_ptr<platform::sftp::Channel>(new SftpChannel(channel));
}

Result<Session> Session::Open(Connection& connection) {
  ssh_session session = connection.Handle();
  if (session == nullptr) return Fail("ssh: connection is closed");
  ssh_channel channel = ssh_channel_new(session);
  if (channel == nullptr) return Fail(LibsshText(session));
  if (ssh_channel_open_session(channel) != SSH_OK) {
    std::string text = LibsshText(session);
    ssh_channel_free(channel);
    return Fail(text);
  }
  return Session(channel);
}

Session::Session(Session&& other) noexcept
    : channel_(std::exchange(other.channel_, nullptr)), started_(other.started_) {}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    Close();
    channel_ = std::exchange(other.channel_, nullptr);
    started_ = other.started_;
  }
  return *this;
}

Session::~Session() { Close(); }

void Session::Close() {
  if (channel_ == nullptr) return;
  ssh_channel channel = std::exchange(channel_, nullptr);
  ssh_channel_close(channel);
  ssh_channel_free(channel);
}

Status Session::Run(std::string_view command, std::string* output, std::string_view input) {
  OutputSink append;
  if (output != nullptr) {
    append = [output](std::span<const char> data) { output->append(data.data(), data.size()); };
  }
  return Run(command, append, input);
}

Status Session::Run(std::string_view command, const OutputSink& output, std::string_view input) {
  if (channel_ == nullptr) return Fail("ssh: session is closed");
  if (started_) return Fail("ssh: session already started");
  started_ = true;
  ssh_session session = ssh_channel_get_session(channel_);

  ExitSignal exitSignal;
  ssh_channel_callbacks_struct callbacks{};
  callbacks.userdata = &exitSignal;
  callbacks.channel_exit_signal_function = OnExitSignal;
  ssh_callbacks_init(&callbacks);
  ssh_set_channel_callbacks(channel_, &callbacks);
  struct Unhook {
    ssh_channel channel;
    ssh_channel_callbacks callbacks;
    ~Unhook() { ssh_remove_channel_callbacks(channel, callbacks); }
  } unhook{channel_, &callbacks};

  const std::string text(command);
  if (ssh_channel_request_exec(channel_, text.c_str()) != SSH_OK) return Fail(LibsshText(session));
  while (!input.empty()) {
    const auto count = static_cast<uint32_t>(std::min(input.size(), kMaxChannelRead));
    int wrote = ssh_channel_write(channel_, input.data(), count);
    if (wrote < 0) return Fail(LibsshText(session));
    input.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (ssh_channel_send_eof(channel_) != SSH_OK) return Fail(LibsshText(session));

  // Standard output into `output`, standard error dropped; both are read as they come so that
  // neither can fill the channel window while the other is awaited. Polling one stream lets
  // libssh take in whatever the server sent, for either stream: the socket is waited on only
  // after a round over both streams in which nothing came in, or data taken in for the stream
  // polled first (with the window it used up) would wait unseen until the server sends more.
  ssh_counter_struct received{};  // what came in: raw bytes and whole packets
  ssh_set_counters(session, &received, &received);
  struct Uncount {
    ssh_session session;
    ~Uncount() { ssh_set_counters(session, nullptr, nullptr); }
  } uncount{session};
  // libssh keeps the window as large as the largest read asked of it: a wide read, once per half
  // window used, lets the server send kCommandWindow ahead. The buffer is allocated untouched,
  // so memory grows only with what arrives at once.
  std::unique_ptr<char[]> outBuffer(new char[kCommandWindow]);
  std::size_t sinceWidened = kCommandWindow;
  std::vector<char> buffer(kCommandReadSize);
  for (;;) {
    const uint64_t receivedBefore = received.in_bytes + received.in_packets;
    int out = ssh_channel_poll(channel_, 0);
    if (out == SSH_ERROR) return Fail(LibsshText(session));
    if (out > 0) {
      auto count = static_cast<uint32_t>(std::min<std::size_t>(out, kCommandWindow));
      if (sinceWidened >= kCommandWindow / 2) {
        count = kCommandWindow;
        sinceWidened = 0;
      }
      int got = ssh_channel_read(channel_, outBuffer.get(), count, 0);
      if (got < 0) return Fail(LibsshText(session));
      sinceWidened += static_cast<std::size_t>(got);
      if (output) output(std::span<const char>(outBuffer.get(), static_cast<std::size_t>(got)));
      continue;
    }
    int err = ssh_channel_poll(channel_, 1);
    if (err == SSH_ERROR) return Fail(LibsshText(session));
    if (err > 0) {
      int got =
          ssh_channel_read(channel_, buffer.data(),
                           static_cast<uint32_t>(std::min<std::size_t>(err, buffer.size())), 1);
      if (got < 0) return Fail(LibsshText(session));
      continue;
    }
    if (received.in_bytes + received.in_packets != receivedBefore) continue;
    // Both streams are empty and nothing came in while they were looked at.
    if (out == SSH_EOF || ssh_channel_is_closed(channel_)) break;
    // Wait for the server, and for room to send what libssh still holds (the end of the input, a
    // window adjustment): the polls above send it once the socket takes it.
    short events = POLLIN;
    if ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
    pollfd waiting{ssh_get_fd(session), events, 0};
    if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) {
      return Fail("ssh: poll: " + platform::ErrnoText(errno));
    }
  }

  int status = ssh_channel_get_exit_status(channel_);
  if (exitSignal.seen) {
    std::string text = "Process exited with status " +
                       std::to_string(128 + SignalNumber(exitSignal.name)) + " from signal " +
                       exitSignal.name;
    if (!exitSignal.message.empty()) text += ". Reason was: " + exitSignal.message;
    return Fail(text);
  }
  if (status < 0) return Fail("wait: remote command exited without exit status or exit signal");
  if (status != 0) return Fail("Process exited with status " + std::to_string(status));
  return {};
}

Result<HostPort> SplitHostPort(std::string_view address) {
  auto addressError = [&](std::string_view why) {
    return Fail("address " + std::string(address) + ": " + std::string(why));
  };
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";

  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return addressError(kMissingPort);
  std::string_view host;
  std::size_t openFrom = 0;
  std::size_t closeFrom = 0;
  if (address.front() == '[') {
    const std::size_t end = address.find(']');
    if (end == std::string_view::npos) return addressError("missing ']' in address");
    if (end + 1 == address.size()) return addressError(kMissingPort);
    if (end + 1 != colon) {
      return addressError(address[end + 1] == ':' ? kTooManyColons : kMissingPort);
    }
    host = address.substr(1, end - 1);
    openFrom = 1;
    closeFrom = end + 1;
  } else {
    host = address.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return addressError(kTooManyColons);
  }
  if (address.find('[', openFrom) != std::string_view::npos) {
    return addressError("unexpected '[' in address");
  }
  if (address.find(']', closeFrom) != std::string_view::npos) {
    return addressError("unexpected ']' in address");
  }
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

Result<PublicKeyMethod> PublicKeyFile(const std::string& file) {
  platform::PrintLine(file);
  Result<std::string> buffer = platform::ReadWholeFile(file);
  if (!buffer) return Fail("Failed to buffer: " + buffer.error().Text());
  Result<std::string> block = platform::ssh::ExtractPrivateKey(*buffer);
  if (!block) return Fail("Failed to key: " + block.error().Text());
  const std::string text = Ed25519Pkcs8AsOpenSsh(*block);
  // Debian's libssh is built without DSA: it may read such a key but can never sign with it.
  const std::string noDsa = "Failed to key: ssh: unsupported key type \"DSA PRIVATE KEY\"";
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, RefusePassphrase, nullptr, &key) !=
          SSH_OK ||
      key == nullptr) {
    if (text.rfind("-----BEGIN DSA PRIVATE KEY-----", 0) == 0) return Fail(noDsa);
    return Fail("Failed to key: ssh: cannot parse the private key");
  }
  if (ssh_key_type(key) == SSH_KEYTYPE_DSS) {
    ssh_key_free(key);
    return Fail(noDsa);
  }
  return PublicKeyMethod{PrivateKey(key)};
}

Result<ClientSettings> sshConfig(const std::string& usernamme, const std::string& path) {
  Result<PublicKeyMethod> method = PublicKeyFile(path);
  if (!method) return ErrorOf(method);
  return ClientSettings{usernamme, std::move(*method), HomeDirectory() + "/.ssh/known_hosts"};
}

Result<Connection> Dial(std::string_view address, const ClientSettings& settings) {
  Result<HostPort> hostPort = SplitHostPort(address);
  if (!hostPort) return Fail("dial tcp: " + hostPort.error().Text());
  Result<int> port = ParsePort(hostPort->port);
  if (!port) return ErrorOf(port);
  Result<TcpConnection> tcp = DialTcp(hostPort->host, *port);
  if (!tcp) return ErrorOf(tcp);
  // Read once: it orders the host key algorithms offered and then checks the key shown.
  Result<std::string> knownHosts = platform::ReadWholeFile(settings.knownHostsPath);
  if (!knownHosts) return Fail(HandshakeError(knownHosts.error().Text()));

  struct stat identity {};
  if (::fstat(tcp->socket.Get(), &identity) != 0) {
    return Fail(HandshakeError("fstat: " + platform::ErrnoText(errno)));
  }
  // From here the libssh session owns the socket; a Connection takes both over at the end.
  ssh_session raw = ssh_new();
  if (raw == nullptr) return Fail(HandshakeError("ssh: out of memory"));
  int fd = tcp->socket.Release();
  Connection connection(raw, fd, identity.st_dev, identity.st_ino);
  BufferSocketReads(fd);

  bool off = false;
  int noLogging = SSH_LOG_NOLOG;
  // libssh reads no configuration and no known_hosts file of its own: the check is ours. Its
  // host name (used only to order host key algorithms by those empty files) is the address.
  if (ssh_options_set(raw, SSH_OPTIONS_PROCESS_CONFIG, &off) != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_LOG_VERBOSITY, &noLogging) != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_HOST, tcp->remoteIp.c_str()) != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_FD, &fd) != SSH_OK) {
    return Fail(HandshakeError(LibsshText(raw)));
  }
  // The key types known_hosts holds for the host are offered first, so that a server with
  // several host keys shows a listed one; the rest of libssh's default list follows, so a server
  // whose listed key changed still shows a key and gets the mismatch refusal.
  const std::vector<std::string> preferred =
      platform::ssh::PreferredHostKeyAlgorithms(*knownHosts, hostPort->host, *port);
  if (!preferred.empty() &&
      ssh_options_set(raw, SSH_OPTIONS_HOSTKEYS, HostKeyAlgorithms(preferred).c_str()) != SSH_OK) {
    return Fail(HandshakeError(LibsshText(raw)));
  }
  if (Status handshake = Handshake(raw, fd); !handshake) {
    return ErrorOf(handshake);
  }
  if (Status known = CheckHostKey(raw, *knownHosts, hostPort->host, *port); !known) {
    return ErrorOf(known);
  }
  if (Status authenticated = Authenticate(raw, settings); !authenticated) {
    return ErrorOf(authenticated);
  }
  return connection;
}

Connection Connect(const std::string& pathKey, const std::string& hostName, const std::string& port,
                   const std::string& user) {
  platform::PrintLine(pathKey);
  Result<ClientSettings> settings = sshConfig(user, pathKey);
  if (!settings) platform::Fatal(settings.error().Text());
  const std::string address = hostName + ":" + port;
  Result<Connection> connection = Dial(address, *settings);
  if (!connection) platform::Fatal("Failed to dial: " + connection.error().Text());
  platform::PrintLine("Connection ok ");
  return std::move(*connection);
}

}  // namespace simply_ssh
