#include "platform/ssh/agent.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "platform/ssh/base64.h"
#include "platform/ssh/key_convert.h"
#include "platform/ssh/wire_reader.h"

namespace platform::ssh {
namespace {

void PutUint32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void PutString(std::string& out, std::string_view value) {
  PutUint32(out, static_cast<std::uint32_t>(value.size()));
  out += value;
}

// Whole writes and reads on a blocking socket; false when the other end is gone or on an error.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t wrote = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

bool ReadAll(int fd, char* into, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, into, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// One framed message: its length, then the type byte and body.
Status SendMessage(int fd, std::string_view message) {
  std::string framed;
  PutString(framed, message);
  if (!WriteAll(fd, framed)) return Fail("agent: write: " + ErrnoText(errno ? errno : EPIPE));
  return {};
}

// The next framed message, without its length; nothing at a clean end before a message.
Result<std::optional<std::string>> ReceiveMessage(int fd) {
  char header[4];
  errno = 0;
  if (!ReadAll(fd, header, sizeof header)) {
    if (errno == 0) return std::optional<std::string>();
    return Fail("agent: read: " + ErrnoText(errno));
  }
  const std::optional<std::uint32_t> length = WireReader(std::string_view(header, 4)).Uint32();
  if (*length == 0 || *length > kAgentMaxMessage) return Fail("agent: malformed message");
  std::string message(*length, '\0');
  if (!ReadAll(fd, message.data(), message.size())) {
    return Fail("agent: read: " + ErrnoText(errno ? errno : ECONNRESET));
  }
  return std::optional<std::string>(std::move(message));
}

std::string FailureMessage() { return std::string(1, static_cast<char>(kAgentFailure)); }

}  // namespace

Result<AgentClient> AgentClient::Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != path.npos) {
    return Fail("agent: connect " + path + ": invalid socket path");
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail("agent: socket: " + ErrnoText(errno));
  AgentClient client(fd);
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return Fail("agent: connect " + path + ": " + ErrnoText(errno));
  return client;
}

AgentClient::AgentClient(AgentClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AgentClient& AgentClient::operator=(AgentClient&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AgentClient::~AgentClient() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> AgentClient::Exchange(std::string_view message) {
  if (Status sent = SendMessage(fd_, message); !sent) return ErrorOf(sent);
  Result<std::optional<std::string>> answer = ReceiveMessage(fd_);
  if (!answer) return ErrorOf(answer);
  if (!*answer) return Fail("agent: the agent closed the connection");
  return std::move(**answer);
}

Result<std::vector<AgentIdentity>> AgentClient::Identities() {
  Result<std::string> answer = Exchange(std::string(1, static_cast<char>(kAgentRequestIdentities)));
  if (!answer) return ErrorOf(answer);
  const std::string_view body = std::string_view(*answer).substr(1);
  if (static_cast<unsigned char>(answer->front()) != kAgentIdentitiesAnswer) {
    return Fail("agent: the agent refused to list its keys");
  }
  WireReader reader(body);
  std::optional<std::uint32_t> count = reader.Uint32();
  // Each key takes at least its two lengths.
  if (!count || *count > body.size() / 8) return Fail("agent: malformed identities answer");
  std::vector<AgentIdentity> identities;
  for (std::uint32_t k = 0; k < *count; ++k) {
    std::optional<std::string_view> blob = reader.String();
    std::optional<std::string_view> comment = reader.String();
    if (!blob || !comment) return Fail("agent: malformed identities answer");
    identities.push_back({std::string(*blob), std::string(*comment)});
  }
  return identities;
}

std::optional<std::string> OneKeyAnswer(std::string_view request, const AgentIdentity& key) {
  const auto type = static_cast<unsigned char>(request.front());
  if (type == kAgentRequestIdentities && request.size() == 1) {
    std::string answer(1, static_cast<char>(kAgentIdentitiesAnswer));
    PutUint32(answer, 1);
    PutString(answer, key.blob);
    PutString(answer, key.comment);
    return answer;
  }
  if (type == kAgentSignRequest) {
    WireReader reader(request.substr(1));
    std::optional<std::string_view> blob = reader.String();
    if (blob && *blob == key.blob && reader.String() && reader.Uint32()) return std::nullopt;
  }
  return FailureMessage();
}

void ServeOneKey(int fd, AgentClient& agent, const AgentIdentity& key) {
  for (;;) {
    Result<std::optional<std::string>> request = ReceiveMessage(fd);
    if (!request || !*request) return;
    std::optional<std::string> answer = OneKeyAnswer(**request, key);
    if (!answer) {
      Result<std::string> forwarded = agent.Exchange(**request);
      if (!forwarded) return;
      answer = std::move(*forwarded);
    }
    if (!SendMessage(fd, *answer)) return;
  }
}

std::optional<std::string> PublicKeyLineBlob(std::string_view line) {
  auto field = [&line]() {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::size_t end = 0;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\n' &&
           line[end] != '\r') {
      ++end;
    }
    std::string_view value = line.substr(0, end);
    line.remove_prefix(end);
    return value;
  };
  const std::string_view type = field();
  std::optional<std::string> blob = DecodeBase64(field());
  if (type.empty() || !blob) return std::nullopt;
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(blob->data()),
                                             blob->size());
  if (KeyTypeOfBlob(bytes) != type) return std::nullopt;
  return blob;
}

}  // namespace platform::ssh
