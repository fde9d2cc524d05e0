/*
 * Computes two digests behind one interface: SHA-256 through OpenSSL's EVP calls, and the cksum
 * CRC worked out here from a lookup table. Create picks the implementation and does the setup that
 * can fail, so Update and Text have no error to return. Text finishes the running state in place,
 * which is why it has to come last and only once. The kind names sit in one table that is searched
 * in both directions.
 */
#include "platform/digest/digest.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <utility>

namespace platform::digest {
namespace {

// Takes over an initialised context and frees it. Copying is deleted because two owners would free
// the same context twice.
class Sha256 final : public Digest {
 public:
  explicit Sha256(EVP_MD_CTX* context) : context_(context) {}
  ~Sha256() override { EVP_MD_CTX_free(context_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const std::byte> bytes) override {
    EVP_DigestUpdate(context_, bytes.data(), bytes.size());
  }

  std::string Text() override {
    std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, value.data(), &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      // High half first, so byte 0x0A becomes "0a" and keeps its leading zero.
      text += kHex[value[i] >> 4];
      text += kHex[value[i] & 15];
    }
    return text;
  }

 private:
  EVP_MD_CTX* context_;
};

// POSIX cksum: CRC-32 with the polynomial 0x04C11DB7, most significant bit first, over the bytes
// and then over the byte count (least significant byte first, as few bytes as it takes), with
// the result inverted.
class Cksum final : public Digest {
 public:
  void Update(std::span<const std::byte> bytes) override {
    for (std::byte b : bytes) Add(static_cast<std::uint8_t>(b));
    length_ += bytes.size();
  }

  std::string Text() override {
    // A length of 1048576 (0x100000) feeds 00, 00, 10. Empty input feeds nothing, so the CRC stays
    // 0 and prints inverted as "4294967295 0".
    for (std::uint64_t rest = length_; rest != 0; rest >>= 8) {
      Add(static_cast<std::uint8_t>(rest & 0xFF));
    }
    return std::to_string(~crc_) + " " + std::to_string(length_);
  }

 private:
  static const std::array<std::uint32_t, 256>& Table() {
    static const std::array<std::uint32_t, 256> table = [] {
      std::array<std::uint32_t, 256> entries{};
      for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        // Carries the byte through eight single-bit steps: entry 1 reaches the top bit after seven
        // shifts, and the eighth makes it 0x04C11DB7.
        for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        entries[i] = c;
      }
      return entries;
    }();
    return table;
  }
  void Add(std::uint8_t byte) { crc_ = (crc_ << 8) ^ Table()[(crc_ >> 24) ^ byte]; }

  std::uint32_t crc_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace

// One row per kind.
constexpr std::pair<Kind, std::string_view> kNames[] = {{Kind::kSha256, "sha256"},
                                                        {Kind::kCksum, "cksum"}};

std::optional<Kind> KindNamed(std::string_view name) {
  for (const auto& [kind, text] : kNames) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

std::string_view NameOf(Kind kind) {
  for (const auto& [known, text] : kNames) {
    if (known == kind) return text;
  }
  return "";
}

Result<std::unique_ptr<Digest>> Digest::Create(Kind kind) {
  if (kind == Kind::kCksum) return std::unique_ptr<Digest>(new Cksum());
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    // Freeing a null context does nothing, so this covers both failures.
    EVP_MD_CTX_free(context);
    return Fail("sha256: the crypto library cannot compute it");
  }
  return std::unique_ptr<Digest>(new Sha256(context));
}

}  // namespace platform::digest
