#pragma once
// Strict JSON: a parse tree that keeps member order and repeated keys,
// and a writer with the project's compact and pretty forms.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace brimble::json {

struct Member;

// A parsed value. Objects keep their members in document order, repeats included.
struct Node {
  enum class Type : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
  Type type = Type::Null;
  bool b = false;
  std::int64_t i = 0;   // negative integers
  std::uint64_t u = 0;  // non-negative integers
  double f = 0;
  std::string s;
  std::vector<Node> items;
  std::vector<Member> members;
  std::size_t end = 0;  // byte offset just past the value, for messages

  bool is_null() const { return type == Type::Null; }
  bool is_object() const { return type == Type::Object; }
  bool is_array() const { return type == Type::Array; }
  bool is_string() const { return type == Type::String; }
  bool is_number() const { return type == Type::Int || type == Type::UInt || type == Type::Float; }
  // The last member named `key`, or null.
  const Node* find(std::string_view key) const;
};

// One object member; named like a pair so structured bindings read naturally.
struct Member {
  std::string first;
  Node second;
};

// Nesting limit shared by the reader, the writer and the free-form conversions,
// so nothing is written that cannot be read back; one text for every refusal.
inline constexpr int kMaxDepth = 128;
inline constexpr std::string_view kTooDeep = "recursion limit exceeded";

// Thrown inside decoding; carries the offset where the fault was seen (npos: unknown).
struct DecodeError : std::runtime_error {
  DecodeError(std::string msg, std::size_t at) : std::runtime_error(std::move(msg)), offset(at) {}
  std::size_t offset;
};

// Strict parse: no byte-order mark, depth at most 128, only white space after the value.
// Errors read like "trailing characters at line 1 column 5".
Result<Node> parse(std::string_view text);

// " at line L column C" for an offset into `text`.
std::string position_suffix(std::string_view text, std::size_t offset);

// Free-form values: objects sorted by key, a repeated key keeps its last value.
// Both throw DecodeError(kTooDeep) for a value nested deeper than kMaxDepth, counting
// the value itself as `depth`.
nlohmann::json to_free(const Node& n, int depth = 1);
Node from_free(const nlohmann::json& j, int depth = 1);

// How deeply a free-form value nests (a scalar is 0, `[[]]` is 2), found without recursion,
// so a value from outside can be measured before anything recursive touches it.
int free_depth(const nlohmann::json& j);

// How serde-style messages name an unexpected value: "integer `5`", "string \"x\"", "map".
std::string describe(const Node& n);

// Opening a container deeper than kMaxDepth throws DecodeError(kTooDeep).
class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void null();
  void boolean(bool v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);  // shortest round-trip form; non-finite as null
  void string(std::string_view v);
  void free(const nlohmann::json& j);  // a free-form value, members in sorted order
  void node(const Node& n);            // a parse tree as it stands
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline();
  struct Level {
    bool object;
    bool empty = true;
  };
  std::string out_;
  std::vector<Level> stack_;
  bool pretty_;
  bool after_key_ = false;
};

void escape_into(std::string& out, std::string_view s);
std::string quote(std::string_view s);
std::string format_double(double v);  // as Writer::f64 spells it

}  // namespace brimble::json
