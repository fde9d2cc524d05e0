#include "ssh/connection.h"

#include <libssh/libssh.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/output.h"
#include "platform/quote.h"
#include "platform/ssh/base64.h"
#include "platform/ssh/key_convert.h"
#include "platform/ssh/key_front.h"
#include "platform/ssh/known_hosts.h"
#include "platform/ssh/passphrase.h"
#include "ssh/agent_auth.h"
#include "ssh/connection_internal.h"
#include "ssh/link_watch.h"
#include "ssh/socket_reads.h"
#include "ssh/tcp_dial.h"

namespace simply_ssh {

using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

constexpr std::string_view kHandshakeFailed = "ssh: handshake failed: ";

Error HandshakeError(std::string_view cause) {
  return Error(std::string(kHandshakeFailed) + std::string(cause));
}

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

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "";
}

// Waits on the socket of a dial in progress until `deadline`: "ssh: handshake failed: ADDRESS:
// timed out after 30 s" once it has passed.
struct DialWait {
  ssh_session session;
  const Deadline& deadline;
  const std::string& address;

  Status operator()() const {
    Result<int> ready = WaitOnSocket(session, deadline.PollTimeout());
    if (!ready) return Fail(HandshakeError(ready.error().Text()));
    if (*ready == 0 && deadline.Passed()) {
      return Fail(HandshakeError(address + ": " + deadline.TimedOut()));
    }
    return {};
  }
};

// The version exchange and key exchange, driven without blocking: libssh's blocking connect has a
// limit of its own, and the dial's deadline is ours.
Status Handshake(ssh_session session, const DialWait& wait) {
  Result<int> result = UntilDone(
      session, SSH_AGAIN, [&] { return ssh_connect(session); }, wait);
  if (!result) return ErrorOf(result);
  if (*result != SSH_OK || ssh_get_error_code(session) == SSH_FATAL) {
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
// authentication. A refusal fills `explanation` with the lines that say why.
Status CheckHostKey(ssh_session session, std::string_view knownHosts,
                    std::string_view knownHostsPath, const std::string& host, int port,
                    std::vector<std::string>* explanation) {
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
  const std::string keyType = platform::ssh::KeyTypeOfBlob(bytes);
  Status verdict = platform::ssh::CheckKnownHosts(knownHosts, host, port, keyType, bytes);
  if (!verdict) {
    if (explanation != nullptr) {
      *explanation =
          platform::ssh::ExplainRefusal(knownHosts, knownHostsPath, host, port, keyType, bytes);
    }
    return Fail(HandshakeError(verdict.error().Text()));
  }
  return {};
}

// With a key of our own: the signed key at once, which a server that takes it answers in one
// round trip (no "none" to learn the methods, no query of the key before signing it). Refused,
// "none" follows, as a server may let the user in without a key; the error then says which
// methods the server offers, as one that tried "none" first would.
// With the agent's key: "none" first, then the agent's keys.
// Each request is driven without blocking, within the dial's deadline.
Status Authenticate(ssh_session session, const ClientSettings& settings, const DialWait& wait) {
  const std::string noMethodsLeft = "ssh: unable to authenticate, attempted methods ";
  const std::string noMethodsTail = ", no supported methods remain";
  const Error noneLeft = HandshakeError(noMethodsLeft + "[none]" + noMethodsTail);
  const Error keyRefused = HandshakeError(noMethodsLeft + "[none publickey]" + noMethodsTail);
  auto untilAnswered = [&](auto request) {
    return UntilDone(session, SSH_AUTH_AGAIN, request, wait);
  };

  // The user name goes with every request: libssh's own option cannot hold an empty one.
  const char* user = settings.user.c_str();
  // "none": the verdict (let in, a failure, no method left), or nothing when the server offers
  // public keys after it.
  auto tryNone = [&]() -> std::optional<Status> {
    Result<int> none = untilAnswered([&] { return ssh_userauth_none(session, user); });
    if (!none) return Status(ErrorOf(none));
    if (*none == SSH_AUTH_SUCCESS) return Status();
    if (*none == SSH_AUTH_ERROR) return Status(Fail(HandshakeError(LibsshText(session))));
    if ((ssh_userauth_list(session, user) & SSH_AUTH_METHOD_PUBLICKEY) == 0) {
      return Status(Fail(noneLeft));
    }
    return std::nullopt;
  };
  if (settings.method.agent == nullptr) {
    Result<int> signed_ = untilAnswered(
        [&] { return ssh_userauth_publickey(session, user, settings.method.key.Get()); });
    if (!signed_) return ErrorOf(signed_);
    if (*signed_ == SSH_AUTH_SUCCESS) return {};
    if (*signed_ == SSH_AUTH_ERROR) return Fail(HandshakeError(LibsshText(session)));
    if (*signed_ == SSH_AUTH_PARTIAL) return Fail(keyRefused);
    if (std::optional<Status> verdict = tryNone()) return *verdict;
    return Fail(keyRefused);
  }

  if (std::optional<Status> verdict = tryNone()) return *verdict;
  Result<int> signedIn = AuthenticateWithAgent(session, user, *settings.method.agent);
  if (!signedIn) return Fail(HandshakeError(signedIn.error().Text()));
  if (*signedIn == SSH_AUTH_SUCCESS) return {};
  if (*signedIn == SSH_AUTH_ERROR) return Fail(HandshakeError(LibsshText(session)));
  return Fail(keyRefused);
}

// libssh (or OpenSSL under it) never prompts on its own: a passphrase, when one is needed, is
// asked for by us and handed over.
int RefusePassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

constexpr int kPassphraseTries = 3;

// The key of `text` (a PEM block from the key front) for libssh, decrypted with `passphrase` when
// that is not null. Errors are the texts after "Failed to key: ".
Result<PrivateKey> ImportKey(const std::string& text, const char* passphrase) {
  // Debian's libssh is built without DSA: it may read such a key but can never sign with it.
  const std::string noDsa = "ssh: unsupported key type \"DSA PRIVATE KEY\"";
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(), passphrase, RefusePassphrase, nullptr, &key) !=
          SSH_OK ||
      key == nullptr) {
    if (text.rfind("-----BEGIN DSA PRIVATE KEY-----", 0) == 0) return Fail(noDsa);
    return Fail("ssh: cannot parse the private key");
  }
  if (ssh_key_type(key) == SSH_KEYTYPE_DSS) {
    ssh_key_free(key);
    return Fail(noDsa);
  }
  return PrivateKey(key);
}

// The public half of a passphrase-protected key: from the key file where its format carries it,
// else from FILE.pub. Empty when neither gives it.
std::string PublicHalf(const platform::ssh::KeyBlock& block, const std::string& file) {
  if (!block.publicBlob.empty()) return block.publicBlob;
  Result<std::string> line = platform::ReadWholeFile(file + ".pub");
  if (!line) return "";
  return platform::ssh::PublicKeyLineBlob(*line).value_or("");
}

// Asks for the passphrase of `file` on the terminal until the key opens, three times at most.
Result<PrivateKey> AskAndDecrypt(const std::string& text, const std::string& file) {
  const std::string prompt =
      "Enter passphrase for key '" + platform::EscapeForDisplay(file) + "': ";
  for (int attempt = 1; attempt <= kPassphraseTries; ++attempt) {
    Result<std::optional<platform::ssh::Secret>> passphrase = platform::ssh::AskPassphrase(prompt);
    if (!passphrase) return Fail(passphrase.error().Text());
    // End of input: the user gave up.
    if (!*passphrase) return Fail("ssh: this private key is passphrase protected");
    Result<PrivateKey> key = ImportKey(text, (*passphrase)->CString());
    if (key) return key;
    if (attempt < kPassphraseTries) platform::ssh::TellTerminal("Wrong passphrase, try again.\n");
  }
  return Fail("ssh: wrong passphrase, three tries");
}

}  // namespace

std::string LibsshText(ssh_session session) {
  const char* text = session != nullptr ? ssh_get_error(session) : nullptr;
  if (text == nullptr || *text == '\0') return "ssh: connection lost";
  return text;
}

Result<ssh_channel> OpenSessionChannel(const Link& link) {
  ssh_channel channel = ssh_channel_new(link.session);
  if (channel == nullptr) return Fail(LibsshText(link.session));
  Status opened =
      AwaitServer(link.session, *link.watch, [&] { return ssh_channel_open_session(channel); });
  if (!opened) {
    ssh_channel_free(channel);
    return ErrorOf(opened);
  }
  return channel;
}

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

Connection::Connection(ssh_session session, int socket, std::uint64_t device, std::uint64_t inode)
    : session_(session), socket_(socket), socketDevice_(device), socketInode_(inode) {}

Connection::Connection(Connection&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      watch_(std::move(other.watch_)),
      socket_(std::exchange(other.socket_, -1)),
      socketDevice_(other.socketDevice_),
      socketInode_(other.socketInode_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Close();
    session_ = std::exchange(other.session_, nullptr);
    watch_ = std::move(other.watch_);
    socket_ = std::exchange(other.socket_, -1);
    socketDevice_ = other.socketDevice_;
    socketInode_ = other.socketInode_;
  }
  return *this;
}

Connection::~Connection() { Close(); }

void Connection::Close() {
  if (session_ == nullptr) return;
  watch_.reset();
  EndSession(std::exchange(session_, nullptr), std::exchange(socket_, -1), socketDevice_,
             socketInode_);
}

Result<PublicKeyMethod> PublicKeyFile(const std::string& file,
                                      std::vector<std::string>* explanation) {
  platform::PrintLine(file);
  Result<std::string> buffer = platform::ReadWholeFile(file);
  if (!buffer) return Fail("Failed to buffer: " + buffer.error().Text());
  Result<platform::ssh::KeyBlock> block = platform::ssh::ReadKeyBlock(*buffer);
  if (!block) return Fail("Failed to key: " + block.error().Text());
  if (!block->encrypted) {
    Result<PrivateKey> key = ImportKey(platform::ssh::Ed25519Pkcs8AsOpenSsh(block->text), nullptr);
    if (!key) return Fail("Failed to key: " + key.error().Text());
    return PublicKeyMethod{std::move(*key), nullptr};
  }

  // Passphrase protected: the agent that holds the key, else the passphrase from the terminal.
  std::string whyNoAgent;
  if (std::shared_ptr<AgentKey> agent = AgentHolding(PublicHalf(*block, file), whyNoAgent)) {
    return PublicKeyMethod{PrivateKey(nullptr), std::move(agent)};
  }
  if (platform::ssh::HaveTerminal()) {
    Result<PrivateKey> key = AskAndDecrypt(block->text, file);
    if (!key) return Fail("Failed to key: " + key.error().Text());
    return PublicKeyMethod{std::move(*key), nullptr};
  }
  if (explanation != nullptr) {
    const std::string shown = platform::EscapeForDisplay(file);
    *explanation = {
        "The key " + shown +
            " is protected by a passphrase, and there is no terminal to ask it on.",
        whyNoAgent,
        "Load the key into ssh-agent (ssh-add " + shown +
            ") and run sitepull with SSH_AUTH_SOCK set, or run it from a terminal.",
    };
  }
  return Fail("Failed to key: ssh: this private key is passphrase protected");
}

Result<ClientSettings> sshConfig(const std::string& usernamme, const std::string& path,
                                 std::vector<std::string>* explanation) {
  Result<PublicKeyMethod> method = PublicKeyFile(path, explanation);
  if (!method) return ErrorOf(method);
  return ClientSettings{usernamme, std::move(*method), HomeDirectory() + "/.ssh/known_hosts", {}};
}

Result<Connection> Dial(std::string_view address, const ClientSettings& settings,
                        std::vector<std::string>* explanation) {
  const Deadline deadline = Deadline::After(settings.limits.connect);
  Result<HostPort> hostPort = SplitHostPort(address);
  if (!hostPort) return Fail("dial tcp: " + hostPort.error().Text());
  Result<int> port = ParsePort(hostPort->port);
  if (!port) return ErrorOf(port);
  Result<TcpConnection> tcp = DialTcp(hostPort->host, *port, deadline);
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
  const DialWait wait{raw, deadline, tcp->remoteAddress};
  if (Status handshake = Handshake(raw, wait); !handshake) {
    return ErrorOf(handshake);
  }
  if (Status known = CheckHostKey(raw, *knownHosts, settings.knownHostsPath, hostPort->host, *port,
                                  explanation);
      !known) {
    return ErrorOf(known);
  }
  if (Status authenticated = Authenticate(raw, settings, wait); !authenticated) {
    return ErrorOf(authenticated);
  }
  connection.watch_ = std::make_unique<LinkWatch>(
      raw, tcp->remoteAddress, settings.limits.aliveInterval, settings.limits.aliveCountMax);
  return connection;
}

Result<Connection> Connect(const std::string& pathKey, const std::string& hostName,
                           const std::string& port, const std::string& user,
                           std::vector<std::string>* explanation) {
  platform::PrintLine(pathKey);
  Result<ClientSettings> settings = sshConfig(user, pathKey, explanation);
  if (!settings) return ErrorOf(settings);
  Result<Connection> connection = Dial(hostName + ":" + port, *settings, explanation);
  if (!connection) return Fail("Failed to dial: " + connection.error().Text());
  platform::PrintLine("Connection ok ");
  return connection;
}

}  // namespace simply_ssh
