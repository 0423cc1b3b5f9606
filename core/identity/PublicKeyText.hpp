#pragma once

// The text form of an Ed25519 public key, which is also how peer-to-peer endpoint ids are written
// everywhere: 64 lowercase hexadecimal digits. Readers also take 52 symbols of unpadded base32.

#include "core/identity/Ed25519Key.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quorvi::identity {

// The 32 key bytes as 64 lowercase hexadecimal digits.
std::string public_key_text(const Ed25519PublicKey& key);

// Reads a public key. Exactly 64 characters: lowercase hexadecimal only (one uppercase digit
// makes the text invalid). Any other length: unpadded base32 (letters in either case) that
// decodes to exactly 32 bytes. The bytes must then be a compressed Edwards point that
// decompresses; small-order points pass here and are refused by strict verification. On
// failure, why the text is no key.
std::expected<Ed25519PublicKey, std::string> parse_public_key_text(std::string_view text);

}  // namespace quorvi::identity
