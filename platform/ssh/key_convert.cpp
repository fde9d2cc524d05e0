#include "platform/ssh/key_convert.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace platform::ssh {

std::string KeyTypeOfBlob(std::span<const unsigned char> blob) {
  if (blob.size() < 4) return "";
  std::size_t length = (std::size_t{blob[0]} << 24) | (std::size_t{blob[1]} << 16) |
                       (std::size_t{blob[2]} << 8) | std::size_t{blob[3]};
  if (length > blob.size() - 4) return "";
  return std::string(reinterpret_cast<const char*>(blob.data() + 4), length);
}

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

}  // namespace platform::ssh
