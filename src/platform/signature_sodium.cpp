/*
 * Backs the signature functions with libsodium, initialized once on first use; decoding fails and
 * verification returns false when that initialization failed.
 */
#include <sodium.h>

#include "platform/signature.h"

namespace vastmere::platform {

namespace {

bool sodium_ready() {
  // Static initialization runs sodium_init once, even when several threads call first at the same
  // time.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Expected<std::string> decode_base64(std::string_view text) {
  // Three bytes per four characters plus three spare: 8 characters give room for 9 bytes.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // end must reach the text's end, so characters the decoder leaves unread make the text fail.
  if (!sodium_ready() ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Expected<std::string>::failure("不是有效的 base64 文本");
  }
  bytes.resize(length);
  return bytes;
}

bool ed25519_signature_matches(std::string_view public_key, std::string_view message,
                               std::string_view signature) {
  if (!sodium_ready() || public_key.size() != crypto_sign_PUBLICKEYBYTES ||
      signature.size() != crypto_sign_BYTES) {
    return false;
  }
  return crypto_sign_verify_detached(
             reinterpret_cast<const unsigned char*>(signature.data()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
             reinterpret_cast<const unsigned char*>(public_key.data())) == 0;
}

}  // namespace vastmere::platform
