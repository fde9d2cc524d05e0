#include "platform/ssh/known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/quote.h"
#include "platform/ssh/base64.h"

namespace platform::ssh {
namespace {

constexpr std::string_view kHashMagic = "|1|";
constexpr size_t kSha1Size = 20;
constexpr std::string_view kRsaKeyType = "ssh-rsa";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// The next blank-separated field of `rest`.
std::string_view NextField(std::string_view& rest) {
  size_t start = 0;
  while (start < rest.size() && IsBlank(rest[start])) ++start;
  size_t end = start;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  std::string_view field = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return field;
}

// Case-insensitive glob with '*' (any run) and '?' (one character); iterative, so a hostile
// pattern costs at most name length times pattern length.
bool MatchGlob(std::string_view name, std::string_view pattern) {
  size_t n = 0, p = 0;
  size_t starPattern = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == name[n])) {
      ++p;
      ++n;
    } else if (starPattern != std::string_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// OpenSSH's pattern list: the name matches when one pattern matches and no negated one does.
bool MatchPatternList(std::string_view name, std::string_view patterns) {
  bool positive = false;
  while (true) {
    size_t comma = patterns.find(',');
    std::string_view pattern = patterns.substr(0, comma);
    if (!pattern.empty() && pattern.front() == '!') {
      if (MatchGlob(name, pattern.substr(1))) return false;
    } else if (MatchGlob(name, pattern)) {
      positive = true;
    }
    if (comma == std::string_view::npos) return positive;
    patterns.remove_prefix(comma + 1);
  }
}

enum class Marker { kNone, kRevoked, kCertAuthority };

struct Entry {
  std::size_t line = 0;  // from 1
  Marker marker = Marker::kNone;
  std::string_view hosts;  // a pattern list, or a hashed name when `hashed`
  bool hashed = false;
  std::string salt, hash;  // of a hashed name; empty when it does not decode (matches nothing)
  std::string_view keyType;
  std::string key;  // wire format
};

// A hashed name is "|1|base64(salt)|base64(HMAC-SHA1(salt, name))", decoded once per line.
void DecodeHashedName(Entry& entry) {
  entry.hashed = true;
  std::string_view rest = entry.hosts.substr(kHashMagic.size());
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return;
  std::optional<std::string> salt = DecodeBase64(rest.substr(0, bar));
  std::optional<std::string> hash = DecodeBase64(rest.substr(bar + 1));
  if (!salt || !hash || salt->size() != kSha1Size || hash->size() != kSha1Size) return;
  entry.salt = std::move(*salt);
  entry.hash = std::move(*hash);
}

bool MatchHashed(std::string_view name, const Entry& entry) {
  if (entry.hash.empty()) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (HMAC(EVP_sha1(), entry.salt.data(), static_cast<int>(entry.salt.size()),
           reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest,
           &digestSize) == nullptr) {
    return false;
  }
  return std::string_view(reinterpret_cast<const char*>(digest), digestSize) == entry.hash;
}

bool MatchHost(std::string_view name, const Entry& entry) {
  return entry.hashed ? MatchHashed(name, entry) : MatchPatternList(name, entry.hosts);
}

// One line of the file, or nothing for a comment, a blank line or a line OpenSSH would not read.
std::optional<Entry> ParseLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view rest = line;
  std::string_view field = NextField(rest);
  if (field.empty() || field.front() == '#') return std::nullopt;
  Entry entry;
  if (field.front() == '@') {
    if (field == "@revoked") {
      entry.marker = Marker::kRevoked;
    } else if (field == "@cert-authority") {
      entry.marker = Marker::kCertAuthority;
    } else {
      return std::nullopt;
    }
    field = NextField(rest);
  }
  entry.hosts = field;
  if (field.starts_with(kHashMagic)) DecodeHashedName(entry);
  entry.keyType = NextField(rest);
  // The names of the RSA signature algorithms stand for the RSA key type, as in OpenSSH.
  if (entry.keyType == "rsa-sha2-256" || entry.keyType == "rsa-sha2-512") {
    entry.keyType = kRsaKeyType;
  }
  std::optional<std::string> key = DecodeBase64(NextField(rest));
  if (entry.hosts.empty() || entry.keyType.empty() || !key) return std::nullopt;
  // The key names its own type first; a line whose two types differ is not a key.
  std::string_view blob = *key;
  if (blob.size() < 4) return std::nullopt;
  std::uint32_t length = 0;
  for (int k = 0; k < 4; ++k) length = (length << 8) | static_cast<unsigned char>(blob[k]);
  if (length > blob.size() - 4 || blob.substr(4, length) != entry.keyType) return std::nullopt;
  entry.key = std::move(*key);
  return entry;
}

// OpenSSH's lookup name: the host for port 22, "[host]:port" otherwise, in lower case.
std::string LookupName(std::string_view host, int port) {
  std::string name = Lowered(host);
  if (port != 22) name = "[" + name + "]:" + std::to_string(port);
  return name;
}

// What the lines that match one lookup name say about the server's key.
struct Verdict {
  bool listed = false;                       // some line names the host
  bool sameKey = false;                      // one of them holds the server's key
  bool sameTypeOther = false;                // one holds another key of the server's type
  std::vector<std::string_view> otherTypes;  // the key types listed otherwise, in file order
};

Verdict Judge(const std::vector<Entry>& entries, std::string_view name, std::string_view keyType,
              std::string_view key) {
  Verdict verdict;
  for (const Entry& entry : entries) {
    if (entry.marker != Marker::kNone || !MatchHost(name, entry)) continue;
    verdict.listed = true;
    if (entry.keyType == keyType) {
      (entry.key == key ? verdict.sameKey : verdict.sameTypeOther) = true;
    } else if (std::find(verdict.otherTypes.begin(), verdict.otherTypes.end(), entry.keyType) ==
               verdict.otherTypes.end()) {
      verdict.otherTypes.push_back(entry.keyType);
    }
  }
  return verdict;
}

// As OpenSSH's client: on a port other than 22, when nothing lists "[host]:port", a line for the
// bare host that holds the very key accepts it (no other verdict comes from the bare name).
Verdict JudgeWithPort(const std::vector<Entry>& entries, std::string_view host, int port,
                      std::string_view keyType, std::string_view key) {
  Verdict verdict = Judge(entries, LookupName(host, port), keyType, key);
  if (!verdict.listed && port != 22) {
    verdict.sameKey = Judge(entries, LookupName(host, 22), keyType, key).sameKey;
  }
  return verdict;
}

// Every line OpenSSH would read, in file order.
std::vector<Entry> ParseEntries(std::string_view fileContent) {
  std::vector<Entry> entries;
  for (std::size_t line = 1; !fileContent.empty(); ++line) {
    size_t end = fileContent.find('\n');
    std::optional<Entry> entry = ParseLine(fileContent.substr(0, end));
    fileContent = end == std::string_view::npos ? std::string_view{} : fileContent.substr(end + 1);
    if (entry) {
      entry->line = line;
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

// How ssh-keygen -l names a key type: "ED25519", "ECDSA", "RSA".
std::string KeyKindName(std::string_view keyType) {
  if (keyType == "ssh-ed25519") return "ED25519";
  if (keyType.starts_with("ecdsa-sha2-")) return "ECDSA";
  if (keyType == kRsaKeyType) return "RSA";
  if (keyType == "ssh-dss") return "DSA";
  std::string name(keyType);
  for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return EscapeForDisplay(name);
}

// "ED25519 key SHA256:...": a key as the lines about it name it.
std::string KeyShown(std::string_view keyType, std::string_view key) {
  return KeyKindName(keyType) + " key " +
         Sha256Fingerprint(std::span<const unsigned char>(
             reinterpret_cast<const unsigned char*>(key.data()), key.size()));
}

// `word` as one word for the POSIX shell: as it is when it holds only characters the shell takes
// literally, single-quoted otherwise.
std::string ShellWord(std::string_view word) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:@%+=,-";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) {
    return std::string(word);
  }
  std::string quoted = "'";
  // A quote as '"'"', which holds no backslash for the display escaping to double.
  for (char c : word) quoted += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

Status CheckKnownHosts(std::string_view fileContent, std::string_view host, int port,
                       std::string_view keyType, std::span<const unsigned char> keyBlob) {
  std::string_view key(reinterpret_cast<const char*>(keyBlob.data()), keyBlob.size());
  const std::vector<Entry> entries = ParseEntries(fileContent);
  // A revoked key is refused whatever names its line carries.
  for (const Entry& entry : entries) {
    if (entry.marker == Marker::kRevoked && entry.keyType == keyType && entry.key == key) {
      return Fail("knownhosts: key is revoked");
    }
  }

  const Verdict verdict = JudgeWithPort(entries, host, port, keyType, key);
  if (verdict.sameKey) return {};
  if (verdict.sameTypeOther) return Fail("knownhosts: key mismatch");
  if (!verdict.listed) return Fail("knownhosts: key is unknown");
  std::string types;
  for (std::string_view type : verdict.otherTypes) {
    if (!types.empty()) types += ", ";
    types += type;
  }
  return Fail(std::string("knownhosts: key mismatch: host is known only with key type") +
              (verdict.otherTypes.size() > 1 ? "s " : " ") + types);
}

std::vector<std::string> PreferredHostKeyAlgorithms(std::string_view fileContent,
                                                    std::string_view host, int port) {
  struct KeyKind {
    std::string_view keyType;
    std::vector<std::string> algorithms;
  };
  static const KeyKind kKinds[] = {
      {"ssh-ed25519", {"ssh-ed25519"}},
      {"ecdsa-sha2-nistp256", {"ecdsa-sha2-nistp256"}},
      {"ecdsa-sha2-nistp384", {"ecdsa-sha2-nistp384"}},
      {"ecdsa-sha2-nistp521", {"ecdsa-sha2-nistp521"}},
      {kRsaKeyType, {"rsa-sha2-512", "rsa-sha2-256"}},
  };
  const std::string name = LookupName(host, port);
  std::vector<bool> listed(std::size(kKinds), false);
  for (const Entry& entry : ParseEntries(fileContent)) {
    if (entry.marker != Marker::kNone) continue;
    for (size_t k = 0; k < std::size(kKinds); ++k) {
      if (!listed[k] && entry.keyType == kKinds[k].keyType && MatchHost(name, entry)) {
        listed[k] = true;
      }
    }
  }
  std::vector<std::string> algorithms;
  for (size_t k = 0; k < std::size(kKinds); ++k) {
    if (listed[k]) {
      algorithms.insert(algorithms.end(), kKinds[k].algorithms.begin(), kKinds[k].algorithms.end());
    }
  }
  return algorithms;
}

}  // namespace platform::ssh

namespace platform::ssh {

std::string Sha256Fingerprint(std::span<const unsigned char> keyBlob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(keyBlob.data(), keyBlob.size(), digest);
  // Base64 without its padding, as OpenSSH prints it.
  unsigned char encoded[2 * SHA256_DIGEST_LENGTH];
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  std::string text(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

std::vector<std::string> ExplainRefusal(std::string_view fileContent, std::string_view filePath,
                                        std::string_view host, int port, std::string_view keyType,
                                        std::span<const unsigned char> keyBlob) {
  std::string_view key(reinterpret_cast<const char*>(keyBlob.data()), keyBlob.size());
  const std::vector<Entry> entries = ParseEntries(fileContent);
  const std::string name = EscapeForDisplay(LookupName(host, port));
  const std::string file = EscapeForDisplay(filePath);
  const std::string shown = KeyShown(keyType, key);
  auto at = [&](const Entry& entry) { return file + ":" + std::to_string(entry.line); };

  for (const Entry& entry : entries) {
    if (entry.marker == Marker::kRevoked && entry.keyType == keyType && entry.key == key) {
      return {"The host key of " + name + " is revoked at " + at(entry) + ".",
              "The server shows " + shown + "."};
    }
  }
  std::vector<std::string> known;
  const std::string lookup = LookupName(host, port);
  for (const Entry& entry : entries) {
    if (entry.marker == Marker::kNone && MatchHost(lookup, entry)) {
      known.push_back(at(entry) + " holds " + KeyShown(entry.keyType, entry.key) + ".");
    }
  }
  if (known.empty()) {
    return {
        "The host key of " + name + " is not in " + file + ".",
        "The server shows " + shown + ".",
        "Compare that fingerprint with the server's own (ssh-keygen -lf on its host key); only "
        "when they are equal, add the key with:",
        "  " + EscapeForDisplay("ssh-keyscan -p " + std::to_string(port) + " " + ShellWord(host) +
                                " >> " + ShellWord(filePath)),
    };
  }
  std::vector<std::string> lines = {
      "The host key of " + name + " has changed: it is not the key that " + file + " lists.",
      "The server shows " + shown + ".",
  };
  lines.insert(lines.end(), known.begin(), known.end());
  return lines;
}

}  // namespace platform::ssh
