#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace brimble::base64 {

// Standard alphabet, padded.
std::string encode(std::string_view bytes);
std::string encode(const std::vector<std::uint8_t>& bytes);
// Strict: padding required, no white space, unused bits of the last character must be zero.
Result<std::string> decode(std::string_view text);

}  // namespace brimble::base64
