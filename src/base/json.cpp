/*
 * Turns JSON text into a Node tree and back, and converts between that tree and nlohmann::json
 * values. Reading runs nlohmann's SAX parser over an iterator that counts the bytes taken; the
 * handler that builds the tree uses this count for end offsets and error positions. Writing
 * appends to one string, where a stack of open levels decides commas and indentation and a flag
 * set by a key lets its value follow directly. Reader, writer and converters refuse a container at
 * level 129 with the same text. Begin and end calls must pair up, and inside an object each value
 * needs its key first.
 */
#include "base/json.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <iterator>
#include <algorithm>
#include <map>

namespace brimble::json {

// Scans to the end instead of stopping at the first match, so a repeated key gives its last value,
// as in to_free. The pointer leads into `members` and is good only while that vector is unchanged.
const Node* Node::find(std::string_view key) const {
  const Node* hit = nullptr;
  for (auto& [k, v] : members)
    if (k == key) hit = &v;
  return hit;
}

namespace {

// Input iterator that reports how far the lexer has read.
struct CountingIt {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* p = nullptr;
  const char* base = nullptr;
  // Points to the counter in parse(), so copies of the iterator made inside the library still
  // report to the same place.
  std::size_t* count = nullptr;
  reference operator*() const { return *p; }
  CountingIt& operator++() {
    ++p;
    *count = static_cast<std::size_t>(p - base);
    return *this;
  }
  CountingIt operator++(int) {
    CountingIt t = *this;
    ++*this;
    return t;
  }
  bool operator==(const CountingIt& o) const { return p == o.p; }
  bool operator!=(const CountingIt& o) const { return p != o.p; }
};

// Only tells whether a byte could belong to a number; number_end uses it to spot a byte read too
// far.
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// SAX handler for nlohmann's parser. Returning false from a callback stops the parse; `error` and
// `error_at` then say why and where.
struct TreeBuilder {
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  std::string_view text;
  std::size_t* count;
  // Open containers are reached by pointers into this tree, so the builder must stay in place
  // while it parses.
  Node root;
  bool have_root = false;
  // Containers still open, outermost first. Only the last one receives values, so the vector that
  // holds an open container cannot grow and move it before it is closed.
  std::vector<Node*> stack;
  std::string pending_key;
  std::string error;
  // 0 means that no position was recorded; parse() then uses the byte count.
  std::size_t error_at = 0;

  std::size_t here() const { return *count; }
  // For "12 " the count is 3 when the number is reported, and the space at index 2 is taken off,
  // giving 2. For "12" at the end of the text nothing more was read, the last byte is a digit and
  // the count stays 2.
  std::size_t number_end() const {
    std::size_t c = *count;
    // The lexer reads one character past a number before it reports it.
    if (c > 0 && c <= text.size() && !is_number_char(text[c - 1])) --c;
    return c;
  }

  // Puts a finished or just opened value where it belongs: the root, the end of the open array, or
  // the open object under the key that came before it. Answers its address, which open() keeps on
  // the stack.
  Node* place(Node&& n) {
    if (stack.empty()) {
      root = std::move(n);
      have_root = true;
      return &root;
    }
    Node* top = stack.back();
    if (top->type == Node::Type::Array) {
      top->items.push_back(std::move(n));
      return &top->items.back();
    }
    top->members.push_back(Member{std::move(pending_key), std::move(n)});
    pending_key.clear();
    return &top->members.back().second;
  }
  bool scalar(Node&& n) {
    place(std::move(n));
    return true;
  }
  bool null() {
    Node n;
    n.end = here();
    return scalar(std::move(n));
  }
  bool boolean(bool v) {
    Node n;
    n.type = Node::Type::Bool;
    n.b = v;
    n.end = here();
    return scalar(std::move(n));
  }
  // The sign decides the type, so a non-negative integer is stored one way however it arrives:
  // "-0" comes in here as 0 and becomes UInt 0.
  bool number_integer(number_integer_t v) {
    Node n;
    if (v < 0) {
      n.type = Node::Type::Int;
      n.i = v;
    } else {
      n.type = Node::Type::UInt;
      n.u = static_cast<std::uint64_t>(v);
    }
    n.end = number_end();
    return scalar(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) {
    Node n;
    n.type = Node::Type::UInt;
    n.u = v;
    n.end = number_end();
    return scalar(std::move(n));
  }
  bool number_float(number_float_t v, const string_t&) {
    // Same wording as parse_error gives for an overflow that the library reports itself.
    if (!std::isfinite(v)) {
      error = "number out of range";
      error_at = number_end();
      return false;
    }
    Node n;
    n.type = Node::Type::Float;
    n.f = v;
    n.end = number_end();
    return scalar(std::move(n));
  }
  bool string(string_t& v) {
    Node n;
    n.type = Node::Type::String;
    // The parser hands over its buffer by non-const reference and allows it to be moved from,
    // which saves a copy per string.
    n.s = std::move(v);
    n.end = here();
    return scalar(std::move(n));
  }
  bool binary(binary_t&) { return false; }
  bool open(Node::Type t) {
    // Checked before the push: with 127 containers open the 128th is accepted, with 128 open the
    // next is refused.
    if (stack.size() >= static_cast<std::size_t>(kMaxDepth)) {
      error = kTooDeep;
      error_at = here();
      return false;
    }
    Node n;
    n.type = t;
    stack.push_back(place(std::move(n)));
    return true;
  }
  bool start_object(std::size_t) { return open(Node::Type::Object); }
  bool start_array(std::size_t) { return open(Node::Type::Array); }
  // Held until the member's value arrives, because place() adds key and value together.
  bool key(string_t& k) {
    pending_key = std::move(k);
    return true;
  }
  bool close() {
    // The closing bracket is the last byte read at this point, so the count lies just past it.
    stack.back()->end = here();
    stack.pop_back();
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Reduces the library's long message to one of a few fixed texts by searching for phrases in it.
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // The leading "; " matters: "unexpected end of input" also contains "expected end of input"
    // but means that the text stopped too early.
    if (what.find("; expected end of input") != std::string::npos)
      error = "trailing characters";
    else if (what.find("number overflow") != std::string::npos)
      error = "number out of range";
    else if (what.find("unexpected end of input") != std::string::npos)
      error = "EOF while parsing a value";
    else if (what.find("UTF-8") != std::string::npos || what.find("invalid string") != std::string::npos)
      error = "invalid string";
    else
      error = "syntax error";
    error_at = position;
    return false;
  }
};

}  // namespace

std::string position_suffix(std::string_view text, std::size_t offset) {
  if (offset == std::string::npos) return {};
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1, col = 0;
  for (std::size_t k = 0; k < offset; ++k) {
    if (text[k] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

// Refuses a byte-order mark by hand, since the library would skip it, then parses strictly with
// comments disallowed and finally checks the bytes behind the root.
Result<Node> parse(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return fail("expected value" + position_suffix(text, 1));
  std::size_t count = 0;
  TreeBuilder b;
  b.text = text;
  b.count = &count;
  CountingIt first{text.data(), text.data(), &count};
  CountingIt last{text.data() + text.size(), text.data(), &count};
  bool ok = nlohmann::json::sax_parse(first, last, &b, nlohmann::json::input_format_t::json, true, false);
  if (!ok || !b.have_root) {
    if (b.error.empty()) b.error = "EOF while parsing a value";
    return fail(b.error + position_suffix(text, b.error_at ? b.error_at : count));
  }
  // The lexer takes a NUL byte for the end of input, so it never sees what follows one.
  for (std::size_t k = b.root.end; k < text.size(); ++k) {
    // For "1", a NUL and "x" the root ends at 1, so the NUL at index 1 is reported as a trailing
    // character in column 2.
    char c = text[k];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return fail("trailing characters" + position_suffix(text, k + 1));
  }
  // The root is a member of a local, which a plain return would copy, so the move is spelled out.
  return std::move(b.root);
}

namespace {

// Depth 128 passes and 129 throws. The offset is npos because a value in memory has no place in a
// text.
void check_depth(int depth) {
  if (depth > kMaxDepth) throw DecodeError(std::string(kTooDeep), std::string::npos);
}

}  // namespace

// Recursion is bounded because a container checks its depth before it visits its children. Scalars
// skip the check and may sit one level below the deepest container.
nlohmann::json to_free(const Node& n, int depth) {
  switch (n.type) {
    case Node::Type::Null: return nullptr;
    case Node::Type::Bool: return n.b;
    case Node::Type::Int: return n.i;
    case Node::Type::UInt: return n.u;
    case Node::Type::Float: return n.f;
    case Node::Type::String: return n.s;
    case Node::Type::Array: {
      check_depth(depth);
      auto a = nlohmann::json::array();
      for (auto& it : n.items) a.push_back(to_free(it, depth + 1));
      return a;
    }
    case Node::Type::Object: {
      check_depth(depth);
      auto o = nlohmann::json::object();
      for (auto& [k, v] : n.members) o[k] = to_free(v, depth + 1);  // last repeat wins
      return o;
    }
  }
  return nullptr;
}

// The reverse of to_free, with `end` left at 0 because there is no source text. Members come in
// the order in which the value iterates them.
Node from_free(const nlohmann::json& j, int depth) {
  Node n;
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: break;
    case nlohmann::json::value_t::boolean:
      n.type = Node::Type::Bool;
      n.b = j.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer: {
      auto v = j.get<std::int64_t>();
      // A value built from a signed 5 has the signed type here, while parsing "5" gives the
      // unsigned one; both must end up as UInt.
      if (v < 0) {
        n.type = Node::Type::Int;
        n.i = v;
      } else {
        n.type = Node::Type::UInt;
        n.u = static_cast<std::uint64_t>(v);
      }
      break;
    }
    case nlohmann::json::value_t::number_unsigned:
      n.type = Node::Type::UInt;
      n.u = j.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      n.type = Node::Type::Float;
      n.f = j.get<double>();
      break;
    case nlohmann::json::value_t::string:
      n.type = Node::Type::String;
      n.s = j.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      check_depth(depth);
      n.type = Node::Type::Array;
      for (auto& it : j) n.items.push_back(from_free(it, depth + 1));
      break;
    case nlohmann::json::value_t::object:
      check_depth(depth);
      n.type = Node::Type::Object;
      for (auto it = j.begin(); it != j.end(); ++it)
        n.members.push_back(Member{it.key(), from_free(it.value(), depth + 1)});
      break;
    // A Node has no binary type, so the bytes become an array of integers, as Writer::free also
    // writes them.
    case nlohmann::json::value_t::binary:
      check_depth(depth);
      n.type = Node::Type::Array;
      for (auto byte : j.get_binary()) {
        Node e;
        e.type = Node::Type::UInt;
        e.u = byte;
        n.items.push_back(e);
      }
      break;
  }
  return n;
}

int free_depth(const nlohmann::json& j) {
  int deepest = 0;
  // Holds pointers into `j` with the number of containers around each. For `[[],1]` the outer
  // array gives 1, the inner one gives 2 and the number is skipped, so the answer is 2.
  std::vector<std::pair<const nlohmann::json*, int>> todo{{&j, 0}};
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (auto& e : *v) todo.emplace_back(&e, d + 1);
  }
  return deepest;
}

std::string format_double(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // Keeps a whole number recognisable as floating point: 1.0 comes out of to_chars as "1" and
  // becomes "1.0", which reads back as Float and not UInt. "1e+30" has its exponent, and "inf" and
  // "nan" contain an n, so they stay as they are.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string describe(const Node& n) {
  switch (n.type) {
    case Node::Type::Null: return "null";
    case Node::Type::Bool: return std::string("boolean `") + (n.b ? "true" : "false") + "`";
    case Node::Type::Int: return "integer `" + std::to_string(n.i) + "`";
    case Node::Type::UInt: return "integer `" + std::to_string(n.u) + "`";
    case Node::Type::Float: return "floating point `" + format_double(n.f) + "`";
    // Goes through quote, so control characters in the value appear as escapes in the message.
    case Node::Type::String: return "string " + quote(n.s);
    case Node::Type::Array: return "sequence";
    case Node::Type::Object: return "map";
  }
  return "value";
}

namespace {
// Whether any of eight bytes is below 0x20, a quote or a backslash.
bool word_needs_escape(std::uint64_t w) {
  // Subtracting 0x20 from each byte sets the high bit for smaller ones: 0x0a gives 0xea, while
  // 0x61 gives 0x41. Masking with ~w drops bytes from 0x80 up, so UTF-8 passes. A borrow into the
  // next byte starts only at a byte that is itself a hit, so it cannot make the answer wrong.
  constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  auto has_zero = [&](std::uint64_t v) { return ((v - ones) & ~v & high) != 0; };
  // The xor turns a quote or backslash into a zero byte, which reduces both searches to the zero
  // test.
  return ((w - 0x20 * ones) & ~w & high) != 0 || has_zero(w ^ ('"' * ones)) || has_zero(w ^ ('\\' * ones));
}
}  // namespace

// Appends without surrounding quotes. Bytes from 0x80 up are copied as they are, with no UTF-8
// check.
void escape_into(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  // Runs of characters that need no escape are copied whole; a game's lines are long
  // runs, passed over eight bytes at a time.
  std::size_t run = 0;
  // `run` marks the first byte not yet copied. For a"b the quote at index 1 flushes "a", `run`
  // becomes 2, and the append after the loop adds "b".
  for (std::size_t i = 0; i < s.size(); ++i) {
    while (i + 8 <= s.size()) {
      std::uint64_t w;
      // Copied through memcpy because the text need not be aligned for an eight-byte read.
      std::memcpy(&w, s.data() + i, 8);
      // The hit may be in any of the eight bytes, so the code below handles one byte and the next
      // round tries the word that starts one further on.
      if (word_needs_escape(w)) break;
      i += 8;
    }
    // Reached when whole words end exactly at the end of the text, for instance after 16 plain
    // bytes; s[i] would be out of range.
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  escape_into(out, s);
  out += '"';
  return out;
}

// Two spaces per open level, so the stack must already be up to date when this is called.
void Writer::newline() {
  out_ += '\n';
  out_.append(stack_.size() * 2, ' ');
}

// Runs before every key and value. A value right after its key gets no separator; otherwise all
// but the first entry of a level get a comma. At top level nothing is written, so two values there
// would run together.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  auto& top = stack_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (pretty_) newline();
}

void Writer::begin_object() {
  // Checked before anything is written, so a refused container leaves neither a comma nor a
  // bracket behind.
  check_depth(static_cast<int>(stack_.size()) + 1);
  before_value();
  out_ += '{';
  stack_.push_back({true});
}
void Writer::begin_array() {
  check_depth(static_cast<int>(stack_.size()) + 1);
  before_value();
  out_ += '[';
  stack_.push_back({false});
}
void Writer::end_object() {
  bool empty = stack_.back().empty;
  // Popped before the line break, so the closing bracket lines up with the parent's indentation.
  // An empty container stays "{}" in the pretty form too.
  stack_.pop_back();
  if (pretty_ && !empty) newline();
  out_ += '}';
}
void Writer::end_array() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline();
  out_ += ']';
}
// The key takes the comma and line break of its member, then sets the flag that keeps its value
// from adding another.
void Writer::key(std::string_view k) {
  before_value();
  out_ += '"';
  escape_into(out_, k);
  out_ += pretty_ ? "\": " : "\":";
  after_key_ = true;
}
void Writer::null() {
  before_value();
  out_ += "null";
}
void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}
void Writer::u64(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}
void Writer::i64(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
}
void Writer::f64(double v) {
  before_value();
  // JSON has no spelling for infinity or NaN, and format_double would produce bare words that no
  // strict reader accepts.
  out_ += std::isfinite(v) ? format_double(v) : "null";
}
void Writer::string(std::string_view v) {
  before_value();
  out_ += '"';
  escape_into(out_, v);
  out_ += '"';
}
// Recurses through begin_array and begin_object, whose depth check ends the recursion. If it
// throws, the text written so far remains in `out_`.
void Writer::free(const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::null:
    case T::discarded: null(); break;
    case T::boolean: boolean(j.get<bool>()); break;
    case T::number_integer: i64(j.get<std::int64_t>()); break;
    case T::number_unsigned: u64(j.get<std::uint64_t>()); break;
    case T::number_float: f64(j.get<double>()); break;
    case T::string: string(j.get_ref<const std::string&>()); break;
    case T::array:
      begin_array();
      for (auto& e : j) free(e);
      end_array();
      break;
    case T::object:
      begin_object();
      for (auto it = j.begin(); it != j.end(); ++it) {
        key(it.key());
        free(it.value());
      }
      end_object();
      break;
    case T::binary:
      begin_array();
      for (auto byte : j.get_binary()) u64(byte);
      end_array();
      break;
  }
}
// Repeated keys are written as often as they occur, unlike a trip through to_free, which keeps one
// of each.
void Writer::node(const Node& n) {
  switch (n.type) {
    case Node::Type::Null: null(); break;
    case Node::Type::Bool: boolean(n.b); break;
    case Node::Type::Int: i64(n.i); break;
    case Node::Type::UInt: u64(n.u); break;
    case Node::Type::Float: f64(n.f); break;
    case Node::Type::String: string(n.s); break;
    case Node::Type::Array:
      begin_array();
      for (auto& e : n.items) node(e);
      end_array();
      break;
    case Node::Type::Object:
      begin_object();
      for (auto& [k, v] : n.members) {
        key(k);
        node(v);
      }
      end_object();
      break;
  }
}

}  // namespace brimble::json
