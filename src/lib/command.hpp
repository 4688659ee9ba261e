#pragma once
// What a command body sees: its name, its arguments, the application handle.
// Arguments are read in the table's order with the bridge's exact error texts.
#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.hpp"
#include "base/result.hpp"
#include "lib/app.hpp"

namespace brimble {

// Thrown by arg readers; the dispatcher answers its text and the body goes no further.
struct ArgError {
  std::string text;
};

struct Call {
  App& app;
  std::string_view name;
  json::Node args;             // the argument object as a parsed value (keys sorted, last repeat wins)
  bool bytes_payload = false;  // the call carried raw bytes instead of a JSON object
  // Set when a text in the arguments is not valid Unicode: every argument read fails with it.
  std::string unreadable_key, unreadable_cause;
};

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);

const json::Node* find_arg(const Call& c, std::string_view key);

template <class T>
T arg(const Call& c, std::string_view key) {
  const json::Node* v = find_arg(c, key);
  if (!v) {
    throw ArgError{invalid_args_text(
        key, c.name, "command " + std::string(c.name) + " missing required key " + std::string(key))};
  }
  try {
    return json::Codec<T>::read(*v);
  } catch (const json::DecodeError& e) {
    throw ArgError{invalid_args_text(key, c.name, e.what())};
  }
}

// A text argument where the call holds it, for texts too long to copy.
inline const std::string& text_arg(const Call& c, std::string_view key) {
  const json::Node* v = find_arg(c, key);
  if (v && v->is_string()) return v->s;
  arg<std::string>(c, key);  // throws the reader's error
  throw ArgError{invalid_args_text(key, c.name, "expected a string")};
}

// Missing or null: absent.
template <class T>
std::optional<T> opt_arg(const Call& c, std::string_view key) {
  const json::Node* v = find_arg(c, key);
  if (!v || v->is_null()) return std::nullopt;
  try {
    return json::Codec<T>::read(*v);
  } catch (const json::DecodeError& e) {
    throw ArgError{invalid_args_text(key, c.name, e.what())};
  }
}

// A body's answer: compact JSON, or the plain error text.
using Answer = Result<std::string>;

template <class T>
Answer answer(const T& v) {
  return json::to_compact(v);
}
inline Answer answer_null() { return std::string("null"); }

template <class T>
Answer answer(const Result<T>& r) {
  if (!r) return fail(r.error());
  if constexpr (std::is_void_v<T>)
    return answer_null();
  else
    return json::to_compact(r.value());
}
inline Answer answer(const Result<void>& r) {
  if (!r) return fail(r.error());
  return answer_null();
}

}  // namespace brimble
