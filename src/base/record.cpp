/*
 * Words the decoding failures and throws each as a DecodeError holding the message and an offset
 * into the input. Failures about a node take the offset from its end; for the others the caller
 * supplies it. The reading entry points in record.hpp catch the exception, and from_text turns the
 * offset into a line and column.
 */
#include "base/record.hpp"

namespace brimble::json {

void throw_invalid_type(const Node& n, std::string_view expected) {
  throw DecodeError("invalid type: " + describe(n) + ", expected " + std::string(expected), n.end);
}

void throw_invalid_value(const Node& n, std::string_view expected) {
  throw DecodeError("invalid value: " + describe(n) + ", expected " + std::string(expected), n.end);
}

void throw_invalid_length(std::size_t len, std::string_view expected, std::size_t at) {
  throw DecodeError("invalid length " + std::to_string(len) + ", expected " + std::string(expected), at);
}

void throw_missing_field(std::string_view key, std::size_t at) {
  throw DecodeError("missing field `" + std::string(key) + "`", at);
}

void throw_duplicate_field(std::string_view key, std::size_t at) {
  throw DecodeError("duplicate field `" + std::string(key) + "`", at);
}

// Two names A and B end the message with A or B, each in backquotes; a third makes it one of A, B,
// C. With count 0, names is not read.
void throw_unknown_variant(std::string_view got, const std::string_view* names, std::size_t count, std::size_t at) {
  std::string msg = "unknown variant `" + std::string(got) + "`, expected ";
  if (count == 0) {
    msg += "nothing";
  } else if (count == 1) {
    msg += "`" + std::string(names[0]) + "`";
  } else if (count == 2) {
    msg += "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    msg += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) msg += ", ";
      msg += "`" + std::string(names[i]) + "`";
    }
  }
  throw DecodeError(msg, at);
}

}  // namespace brimble::json
