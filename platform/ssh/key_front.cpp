#include "platform/ssh/key_front.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/quote.h"
#include "platform/ssh/base64.h"
#include "platform/ssh/wire_reader.h"

namespace platform::ssh {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kOpenSshLabel = "OPENSSH PRIVATE KEY";
constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

constexpr std::array<std::string_view, 5> kAcceptedLabels = {
    "RSA PRIVATE KEY", "PRIVATE KEY", "EC PRIVATE KEY", "DSA PRIVATE KEY", kOpenSshLabel,
};
constexpr std::array<std::string_view, 5> kAcceptedOpenSshKeys = {
    "ssh-rsa", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521", "ssh-ed25519",
};

constexpr std::string_view kNoKey = "ssh: no key found";
constexpr std::string_view kPassphrase = "ssh: this private key is passphrase protected";
constexpr std::string_view kBadOpenSsh = "ssh: invalid openssh private key format";

struct PemBlock {
  std::string label;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // the base64 text, blanks and tabs removed, one line feed per line
};

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimRight(s);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  return s;
}

// Splits off the first line of `rest` (without its line feed, trailing blanks trimmed).
std::string_view NextLine(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return TrimRight(line);
}

// The first BEGIN line counts: it starts the text or a line, and when the block it opens is
// broken there is no key, so the scan stays linear.
std::optional<PemBlock> FirstPemBlock(std::string_view text) {
  size_t start = text.starts_with(kBegin) ? 0 : text.find(std::string("\n").append(kBegin));
  if (start == std::string_view::npos) return std::nullopt;
  if (text[start] == '\n') ++start;
  std::string_view rest = text.substr(start + kBegin.size());
  std::string_view beginLine = NextLine(rest);
  if (!beginLine.ends_with(kDashes)) return std::nullopt;
  PemBlock block;
  block.label = std::string(beginLine.substr(0, beginLine.size() - kDashes.size()));

  // RFC 1421 headers: "Name: value" lines right after the BEGIN line.
  while (!rest.empty()) {
    std::string_view probe = rest;
    std::string_view line = NextLine(probe);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) break;
    block.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    rest = probe;
  }

  // The body runs to the first END line, which must close this label and end its line.
  std::string endLine = std::string(kEnd).append(block.label).append(kDashes);
  while (true) {
    if (rest.empty()) return std::nullopt;
    std::string_view line = NextLine(rest);
    if (line.starts_with(kEnd)) {
      if (line != endLine) return std::nullopt;
      break;
    }
    for (char c : line) {
      if (c != ' ' && c != '\t' && c != '\r') block.body.push_back(c);
    }
    if (!line.empty()) block.body.push_back('\n');
  }
  return block;
}

// The unencrypted header of OpenSSH's key format (PROTOCOL.key): magic, cipher name, KDF name,
// KDF options, number of keys, then each public key and the private section. Gives whether the
// key is encrypted, and its public key. An encrypted key whose header is otherwise unusable is
// "passphrase protected", as it always was.
struct OpenSshHeader {
  bool encrypted = false;
  std::string publicBlob;
};

Result<OpenSshHeader> CheckOpenSshKey(std::string_view data) {
  if (!data.starts_with(kOpenSshMagic)) return Fail(std::string(kBadOpenSsh));
  WireReader reader(data.substr(kOpenSshMagic.size()));
  std::optional<std::string_view> cipherName = reader.String();
  std::optional<std::string_view> kdfName = reader.String();
  if (!cipherName || !kdfName) return Fail(std::string(kBadOpenSsh));
  OpenSshHeader header;
  header.encrypted = *cipherName != "none" || *kdfName != "none";
  auto fail = [&](std::string text) {
    return Fail(header.encrypted ? std::string(kPassphrase) : std::move(text));
  };
  std::optional<std::string_view> kdfOptions = reader.String();
  std::optional<std::uint32_t> keyCount = reader.Uint32();
  if (!kdfOptions || !keyCount) return fail(std::string(kBadOpenSsh));
  if (*keyCount != 1) return fail("ssh: multi-key files are not supported");
  std::optional<std::string_view> publicKey = reader.String();
  if (!publicKey || !reader.String()) return fail(std::string(kBadOpenSsh));
  std::optional<std::string_view> keyType = WireReader(*publicKey).String();
  if (!keyType) return fail(std::string(kBadOpenSsh));
  for (std::string_view accepted : kAcceptedOpenSshKeys) {
    if (*keyType == accepted) {
      header.publicBlob = std::string(*publicKey);
      return header;
    }
  }
  return fail("ssh: unhandled key type " + Quote(*keyType));
}

// The algorithm of a PKCS #8 PrivateKeyInfo (RFC 5208): SEQUENCE { INTEGER version,
// SEQUENCE { OBJECT IDENTIFIER algorithm, ... }, OCTET STRING key }. Returns the identifier's
// content bytes, or nothing when the DER does not have that shape (the key parser reports it).
class DerReader {
 public:
  explicit DerReader(std::string_view data) : data_(data) {}

  // The content of the next element when its tag is `tag`.
  std::optional<std::string_view> Next(unsigned char tag) {
    if (data_.size() < 2 || static_cast<unsigned char>(data_[0]) != tag) return std::nullopt;
    size_t length = static_cast<unsigned char>(data_[1]);
    size_t header = 2;
    if (length & 0x80) {
      size_t lengthBytes = length & 0x7f;
      if (lengthBytes == 0 || lengthBytes > 4 || data_.size() < 2 + lengthBytes)
        return std::nullopt;
      length = 0;
      for (size_t k = 0; k < lengthBytes; ++k) {
        length = (length << 8) | static_cast<unsigned char>(data_[2 + k]);
      }
      header += lengthBytes;
    }
    if (length > data_.size() - header) return std::nullopt;
    std::string_view content = data_.substr(header, length);
    data_.remove_prefix(header + length);
    return content;
  }

 private:
  std::string_view data_;
};

constexpr unsigned char kDerInteger = 0x02;
constexpr unsigned char kDerObjectId = 0x06;
constexpr unsigned char kDerSequence = 0x30;

std::optional<std::string_view> Pkcs8Algorithm(std::string_view der) {
  std::optional<std::string_view> info = DerReader(der).Next(kDerSequence);
  if (!info) return std::nullopt;
  DerReader fields(*info);
  if (!fields.Next(kDerInteger)) return std::nullopt;
  std::optional<std::string_view> algorithm = fields.Next(kDerSequence);
  if (!algorithm) return std::nullopt;
  return DerReader(*algorithm).Next(kDerObjectId);
}

// An object identifier's content bytes in dotted form: "1.2.840.10040.4.1".
std::string DottedObjectId(std::string_view content) {
  std::string out;
  std::uint64_t arc = 0;
  bool first = true;
  for (char c : content) {
    auto byte = static_cast<unsigned char>(c);
    if (arc > (UINT64_MAX >> 7)) return "(invalid)";
    arc = (arc << 7) | (byte & 0x7f);
    if (byte & 0x80) continue;
    if (first) {
      std::uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      out += std::to_string(top);
      out += '.';
      out += std::to_string(arc - 40 * top);
      first = false;
    } else {
      out += '.';
      out += std::to_string(arc);
    }
    arc = 0;
  }
  return out;
}

// PKCS #8 carries RSA, ECDSA or Ed25519 here; other algorithms are refused by name.
Status CheckPkcs8Key(std::string_view der) {
  static constexpr std::string_view kRsa{"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9};
  static constexpr std::string_view kEcPublicKey{"\x2a\x86\x48\xce\x3d\x02\x01", 7};
  static constexpr std::string_view kEd25519{"\x2b\x65\x70", 3};
  std::optional<std::string_view> algorithm = Pkcs8Algorithm(der);
  if (!algorithm || *algorithm == kRsa || *algorithm == kEcPublicKey || *algorithm == kEd25519) {
    return {};
  }
  return Fail("x509: PKCS#8 wrapping contained private key with unknown algorithm: " +
              DottedObjectId(*algorithm));
}

}  // namespace

Result<KeyBlock> ReadKeyBlock(std::string_view fileBytes) {
  std::optional<PemBlock> block = FirstPemBlock(fileBytes);
  if (!block) return Fail(std::string(kNoKey));
  std::optional<std::string> der = DecodeBase64(block->body);
  if (!der) return Fail(std::string(kNoKey));

  KeyBlock key;
  for (const auto& [name, value] : block->headers) {
    if (name == "Proc-Type" && value.find("ENCRYPTED") != std::string::npos) key.encrypted = true;
  }
  bool accepted = false;
  for (std::string_view label : kAcceptedLabels) accepted = accepted || block->label == label;
  if (!accepted) {
    return Fail(key.encrypted ? std::string(kPassphrase)
                              : "ssh: unsupported key type " + Quote(block->label));
  }
  if (block->label == kOpenSshLabel) {
    Result<OpenSshHeader> header = CheckOpenSshKey(*der);
    if (!header) return key.encrypted ? Fail(std::string(kPassphrase)) : ErrorOf(header);
    key.encrypted = key.encrypted || header->encrypted;
    key.publicBlob = std::move(header->publicBlob);
  }
  if (block->label == "PRIVATE KEY" && !key.encrypted) {
    if (Status status = CheckPkcs8Key(*der); !status) return ErrorOf(status);
  }

  // Rebuilt with plain line feeds, which both libssh's own reader and OpenSSL's PEM reader take.
  std::string& text = key.text;
  text = std::string(kBegin).append(block->label).append(kDashes).append("\n");
  for (const auto& [name, value] : block->headers)
    text.append(name).append(": ").append(value) += '\n';
  if (!block->headers.empty()) text += '\n';
  text.append(block->body).append(kEnd).append(block->label).append(kDashes).append("\n");
  return key;
}

Result<std::string> ExtractPrivateKey(std::string_view fileBytes) {
  Result<KeyBlock> key = ReadKeyBlock(fileBytes);
  if (!key) return ErrorOf(key);
  if (key->encrypted) return Fail(std::string(kPassphrase));
  return std::move(key->text);
}

}  // namespace platform::ssh
