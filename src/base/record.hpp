/*
 * Converts C++ values to and from JSON through Codec<T>, whose specialisation is picked at compile
 * time. Reading enters at from_text, from_node or from_free, goes to the codec of the requested
 * type and recurses through the codecs of its elements or fields. A mismatch at any depth throws
 * DecodeError, which those entry points turn into a failed Result, so no half-read value gets out.
 * Writing walks the same types and pushes keys and values in order to one shared Writer. Records,
 * variants and named enums gain a codec once their RecordDef, VariantDef or EnumDef is
 * specialised.
 */
#pragma once
// Declarative JSON records on the strict parse tree.
//
// A record type T is described once by specialising RecordDef<T>:
//
//   template <> struct json::RecordDef<Point> {
//     static constexpr std::string_view name = "Point";
//     static constexpr auto fields = std::make_tuple(
//         json::req("x", &Point::x), json::opt("label", &Point::label), json::def("tags", &Point::tags));
//   };
//
// Reading takes an object (keys in any order, unknown keys skipped, a known key twice
// refused) or an array of the values in field order (trailing Default fields may be left off).
// Writing emits every key in field order, absent optionals as null.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/uuid.hpp"

namespace brimble::json {

[[noreturn]] void throw_invalid_type(const Node& n, std::string_view expected);
[[noreturn]] void throw_invalid_value(const Node& n, std::string_view expected);
[[noreturn]] void throw_invalid_length(std::size_t len, std::string_view expected, std::size_t at);
[[noreturn]] void throw_missing_field(std::string_view key, std::size_t at);
[[noreturn]] void throw_duplicate_field(std::string_view key, std::size_t at);
[[noreturn]] void throw_unknown_variant(std::string_view got, const std::string_view* names, std::size_t count,
                                        std::size_t at);

// Left undefined on purpose of the language rules: using a type that has no matching
// specialisation fails to compile. Enable exists so that a specialisation can cover a family of
// types through enable_if.
template <class T, class Enable = void>
struct Codec;

// ---- scalars ----

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  // Derives the name from sign and width: a 4-byte signed type gives i32, a 1-byte unsigned type
  // gives u8.
  static std::string expected() {
    return std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
  }
  static T read(const Node& n) {
    using L = std::numeric_limits<T>;
    if (n.type == Node::Type::UInt) {
      // The limit is widened to 64 bits and compared before the cast, so nothing wraps: for an
      // 8-bit unsigned T, 255 passes and 256 is refused.
      if (n.u > static_cast<std::uint64_t>(L::max())) throw_invalid_value(n, expected());
      return static_cast<T>(n.u);
    }
    if (n.type == Node::Type::Int) {
      if constexpr (std::is_unsigned_v<T>) {
        throw_invalid_value(n, expected());
      } else {
        // Only the lower bound is tested, so this branch relies on the tree storing non-negative
        // numbers as UInt. For an 8-bit T, -128 passes and -129 is refused.
        if (n.i < static_cast<std::int64_t>(L::min())) throw_invalid_value(n, expected());
        return static_cast<T>(n.i);
      }
    }
    // Float nodes end up here too: a number stored as floating point is refused for an integer
    // type, not rounded.
    throw_invalid_type(n, expected());
  }
  static void write(T v, Writer& w) {
    if constexpr (std::is_signed_v<T>)
      w.i64(v);
    else
      w.u64(v);
  }
};

template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  // Accepts all three number kinds, so an integer literal can fill a double. Integers beyond 2^53
  // in size may be rounded to the nearest double.
  static double read(const Node& n) {
    switch (n.type) {
      case Node::Type::UInt: return static_cast<double>(n.u);
      case Node::Type::Int: return static_cast<double>(n.i);
      case Node::Type::Float: return n.f;
      default: throw_invalid_type(n, expected());
    }
  }
  static void write(double v, Writer& w) { w.f64(v); }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static bool read(const Node& n) {
    if (n.type != Node::Type::Bool) throw_invalid_type(n, expected());
    return n.b;
  }
  static void write(bool v, Writer& w) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static std::string read(const Node& n) {
    if (n.type != Node::Type::String) throw_invalid_type(n, expected());
    return n.s;
  }
  static void write(const std::string& v, Writer& w) { w.string(v); }
};

template <>
struct Codec<Uuid> {
  static std::string expected() { return "a UUID string"; }
  static Uuid read(const Node& n) {
    if (n.type != Node::Type::String) throw_invalid_type(n, expected());
    auto r = Uuid::parse(n.s);
    // The text is a string but not a UUID, so the parser's own message is passed on, with the
    // node's end as its position.
    if (!r) throw DecodeError(r.error(), n.end);
    return r.value();
  }
  static void write(const Uuid& v, Writer& w) { w.string(v.str()); }
};

// Free-form value: kept as a parsed tree, objects sorted by key.
template <>
struct Codec<nlohmann::json> {
  static std::string expected() { return "any valid JSON value"; }
  static nlohmann::json read(const Node& n) { return to_free(n); }
  static void write(const nlohmann::json& v, Writer& w) { w.free(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  // Null is tested before the inner codec runs, so null becomes an empty optional even when T
  // itself could read null. The expected text is that of T alone and does not mention null.
  static std::optional<T> read(const Node& n) {
    if (n.is_null()) return std::nullopt;
    return Codec<T>::read(n);
  }
  static void write(const std::optional<T>& v, Writer& w) {
    if (v)
      Codec<T>::write(*v, w);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static std::vector<T> read(const Node& n) {
    if (!n.is_array()) throw_invalid_type(n, expected());
    std::vector<T> out;
    out.reserve(n.items.size());
    for (auto& e : n.items) out.push_back(Codec<T>::read(e));
    return out;
  }
  static void write(const std::vector<T>& v, Writer& w) {
    w.begin_array();
    for (auto& e : v) Codec<T>::write(e, w);
    w.end_array();
  }
};

template <class V>
struct Codec<std::map<std::string, V>> {
  static std::string expected() { return "a map"; }
  static std::map<std::string, V> read(const Node& n) {
    if (!n.is_object()) throw_invalid_type(n, expected());
    std::map<std::string, V> out;
    // Assignment, unlike the record codec's duplicate check: if a key occurs twice among the
    // members, the later value replaces the earlier one.
    for (auto& [k, v] : n.members) out[k] = Codec<V>::read(v);
    return out;
  }
  static void write(const std::map<std::string, V>& m, Writer& w) {
    w.begin_object();
    for (auto& [k, v] : m) {
      w.key(k);
      Codec<V>::write(v, w);
    }
    w.end_object();
  }
};

// Fixed-size tuple in array form, exact length.
template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static std::string expected() { return "a tuple of size " + std::to_string(sizeof...(Ts)); }
  static std::tuple<Ts...> read(const Node& n) {
    if (!n.is_array()) throw_invalid_type(n, expected());
    // Must come before read_at, which indexes items without a bounds check.
    if (n.items.size() != sizeof...(Ts)) throw_invalid_length(n.items.size(), expected(), n.end);
    return read_at(n, std::index_sequence_for<Ts...>{});
  }
  template <std::size_t... I>
  static std::tuple<Ts...> read_at(const Node& n, std::index_sequence<I...>) {
    // The braces matter: a braced list is evaluated left to right, so with several bad elements
    // the first one is reported. Parentheses would leave the order open.
    return std::tuple<Ts...>{Codec<Ts>::read(n.items[I])...};
  }
  static void write(const std::tuple<Ts...>& v, Writer& w) {
    w.begin_array();
    // decay_t strips the const reference from the element type; Codec is specialised for the plain
    // type.
    std::apply([&](const auto&... e) { (Codec<std::decay_t<decltype(e)>>::write(e, w), ...); }, v);
    w.end_array();
  }
};

// ---- records ----

enum class Presence : std::uint8_t {
  Required,  // must be given (null only when the type allows it)
  Optional,  // an object may leave it out (absent); the array form must still have it
  Default,   // may be left out in both forms; keeps the record's default value
};

// Ties a JSON key to a member of C. The name is only a view, so its characters must outlive the
// field table, as string literals do. member_type lets the loops over fields choose the right
// Codec.
template <class C, class M>
struct Field {
  std::string_view name;
  M C::*ptr;
  Presence presence;
  using member_type = M;
};

template <class C, class M>
constexpr Field<C, M> req(std::string_view name, M C::*p) {
  return {name, p, Presence::Required};
}
template <class C, class M>
constexpr Field<C, M> opt(std::string_view name, M C::*p) {
  return {name, p, Presence::Optional};
}
template <class C, class M>
constexpr Field<C, M> def(std::string_view name, M C::*p) {
  return {name, p, Presence::Default};
}

template <class T>
struct RecordDef;

// Holds once RecordDef<T> is specialised with both a name and a fields tuple; that alone selects
// the record codec below.
template <class T>
concept Record = requires { RecordDef<T>::fields; RecordDef<T>::name; };

// Runs reading and writing off the one fields tuple, so its order is the array form's layout and
// the order of written keys. Reordering the entries changes what existing arrays mean; objects are
// matched by key.
template <Record T>
struct Codec<T> {
  using Def = RecordDef<T>;
  static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(Def::fields)>>;

  static std::string expected() { return "struct " + std::string(Def::name); }

  // Calls f once per field in tuple order, as the comma fold evaluates left to right. The index
  // arrives as an integral_constant, a distinct type for each field, so f must be generic; it
  // converts to a plain number where an array index is needed.
  template <class F>
  static void each(F&& f) {
    each_impl(f, std::make_index_sequence<N>{});
  }
  template <class F, std::size_t... I>
  static void each_impl(F& f, std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}, std::get<I>(Def::fields)), ...);
  }

  static T read(const Node& n) {
    // The empty skip means that no key is held back, as a plain record has no tag.
    if (n.is_object()) return read_object(n.members, n.end, {});
    if (n.is_array()) return read_array(n.items, 0, n.end);
    throw_invalid_type(n, expected());
  }

  // `skip` names a key that belongs to an enclosing tagged variant.
  static T read_object(const std::vector<Member>& members, std::size_t end,
                       std::string_view skip) {
    // Value-initialised, so a field that the input leaves out keeps its default member
    // initialiser, or zero or empty without one. T must therefore be default-constructible.
    T out{};
    std::array<bool, N> seen{};
    for (auto& [k, v] : members) {
      // The test for an empty skip keeps a member whose key is itself empty from being dropped
      // when nothing is to be skipped.
      if (!skip.empty() && k == skip) continue;
      // Compares the key with each field name in turn. The return leaves the lambda for that field
      // only, and a key that matches none has no effect, which is how unknown keys are passed
      // over.
      each([&](auto I, const auto& f) {
        if (k != f.name) return;
        // Checked before decoding, so a repeated key is reported as a duplicate even if its second
        // value is also malformed.
        if (seen[I]) throw_duplicate_field(f.name, v.end);
        seen[I] = true;
        using M = typename std::decay_t<decltype(f)>::member_type;
        out.*(f.ptr) = Codec<M>::read(v);
      });
    }
    // Runs after all members, since keys may come in any order; the first missing field in tuple
    // order is the one reported. A Required field of optional type may be null, but its key must
    // be there.
    each([&](auto I, const auto& f) {
      if (!seen[I] && f.presence == Presence::Required) throw_missing_field(f.name, end);
    });
    return out;
  }

  // Reads fields from items[first] onward; the items before it belong to the caller. first must
  // not exceed items.size(), or the unsigned subtraction below wraps. A variant passes 1: for
  // ["A", 5, 6], have is 2 and field 0 reads items[1].
  static T read_array(const std::vector<Node>& items, std::size_t first, std::size_t end) {
    T out{};
    std::size_t have = items.size() - first;
    each([&](auto I, const auto& f) {
      using M = typename std::decay_t<decltype(f)>::member_type;
      if (I < have)
        out.*(f.ptr) = Codec<M>::read(items[first + I]);
      else if (f.presence != Presence::Default)
        throw_invalid_length(I, "struct " + std::string(Def::name) + " with " + std::to_string(N) +
                                    (N == 1 ? " element" : " elements"),
                             end);
    });
    // Surplus items are refused only after the fields are decoded, so a bad value among them is
    // reported first.
    if (have > N) throw_invalid_length(have, "fewer elements in array", end);
    return out;
  }

  // Emits the keys without the surrounding braces, so that the variant codec can put its tag into
  // the same object ahead of them.
  static void write_fields(const T& v, Writer& w) {
    each([&](auto, const auto& f) {
      using M = typename std::decay_t<decltype(f)>::member_type;
      w.key(f.name);
      Codec<M>::write(v.*(f.ptr), w);
    });
  }
  static void write(const T& v, Writer& w) {
    w.begin_object();
    write_fields(v, w);
    w.end_object();
  }
};

// ---- internally tagged variants ("type" names the alternative) ----
//
//   template <> struct json::VariantDef<Action> {   // Action = std::variant<A, B>
//     static constexpr std::string_view name = "Action";
//     static constexpr std::array<std::string_view, 2> tags = {"A", "B"};
//   };
// Each alternative is a Record (possibly with no fields).
template <class T>
struct VariantDef;

// Holds once VariantDef<T> supplies tags and a name; this selects the codec below over the others.
template <class T>
concept TaggedVariant = requires { VariantDef<T>::tags; VariantDef<T>::name; };

// Reads the tag first, then hands the same object or array to the record codec of the matching
// alternative. An alternative must not declare a field called "type", because the tag takes that
// key in both directions.
template <TaggedVariant V>
struct Codec<V> {
  using Def = VariantDef<V>;
  static constexpr std::size_t K = std::variant_size_v<V>;
  // Checks the count only. tags[i] must also name alternative i, since both directions pair them
  // by position.
  static_assert(Def::tags.size() == K);

  static std::string expected() { return "internally tagged enum " + std::string(Def::name); }

  // Turns the run-time index into a compile-time one by trying I = 0, 1 and so on until it equals
  // idx. The final branch ends the recursion; tag_index returns only values below K, so read does
  // not get there.
  template <std::size_t I = 0>
  static V make_object(std::size_t idx, const std::vector<Member>& m, std::size_t end) {
    if constexpr (I < K) {
      if (idx == I) return V{std::in_place_index<I>, Codec<std::variant_alternative_t<I, V>>::read_object(m, end, "type")};
      return make_object<I + 1>(idx, m, end);
    } else {
      throw DecodeError("unreachable variant", end);
    }
  }
  // Same search as make_object, for the array form: items[0] is the tag, so the fields start at 1.
  template <std::size_t I = 0>
  static V make_array(std::size_t idx, const std::vector<Node>& items, std::size_t end) {
    if constexpr (I < K) {
      if (idx == I) return V{std::in_place_index<I>, Codec<std::variant_alternative_t<I, V>>::read_array(items, 1, end)};
      return make_array<I + 1>(idx, items, end);
    } else {
      throw DecodeError("unreachable variant", end);
    }
  }

  // Maps the tag to its position in tags by exact, case-sensitive comparison. Errors point at the
  // tag node, not at the whole value.
  static std::size_t tag_index(const Node& tag) {
    if (!tag.is_string()) throw_invalid_type(tag, "variant identifier");
    for (std::size_t k = 0; k < K; ++k)
      if (Def::tags[k] == tag.s) return k;
    throw_unknown_variant(tag.s, Def::tags.data(), K, tag.end);
  }

  static V read(const Node& n) {
    if (n.is_object()) {
      // Scans all members before decoding, so the tag may stand anywhere in the object. A second
      // "type" has to be caught here, because read_object skips that key without looking at it.
      const Node* tag = nullptr;
      for (auto& [k, v] : n.members) {
        if (k != "type") continue;
        if (tag) throw_duplicate_field("type", v.end);
        tag = &v;
      }
      if (!tag) throw_missing_field("type", n.end);
      return make_object(tag_index(*tag), n.members, n.end);
    }
    if (n.is_array()) {
      // Guards the access to items[0] below.
      if (n.items.empty()) throw_invalid_length(0, expected(), n.end);
      return make_array(tag_index(n.items[0]), n.items, n.end);
    }
    throw_invalid_type(n, expected());
  }

  // Puts the tag first, then the fields of the active alternative. The variant must hold a value,
  // as index() is used directly to look up the tag.
  static void write(const V& v, Writer& w) {
    w.begin_object();
    w.key("type");
    w.string(Def::tags[v.index()]);
    std::visit([&](const auto& alt) { Codec<std::decay_t<decltype(alt)>>::write_fields(alt, w); }, v);
    w.end_object();
  }
};

// ---- plain enums written as their names ----
//
//   template <> struct json::EnumDef<Field> {
//     static constexpr std::string_view name = "Field";
//     static constexpr std::array<std::pair<std::string_view, Field>, 2> values = {{{"Hp", Field::Hp}, ...}};
//   };
template <class T>
struct EnumDef;

template <class T>
concept NamedEnum = requires { EnumDef<T>::values; EnumDef<T>::name; };

// Both directions search the values table linearly. If two names share one enumerator, both can be
// read but the first is written.
template <NamedEnum E>
struct Codec<E> {
  using Def = EnumDef<E>;
  static std::string expected() { return "enum " + std::string(Def::name); }
  static E read(const Node& n) {
    if (!n.is_string()) throw_invalid_type(n, expected());
    for (auto& [k, v] : Def::values)
      if (k == n.s) return v;
    // Reached only when no name matched: gathers the names into a contiguous array, the form the
    // error function takes.
    std::array<std::string_view, Def::values.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = Def::values[i].first;
    throw_unknown_variant(n.s, names.data(), names.size(), n.end);
  }
  // An enumerator missing from the table gives an empty name, so each one that may be written
  // needs an entry.
  static std::string_view name_of(E e) {
    for (auto& [k, v] : Def::values)
      if (v == e) return k;
    return {};
  }
  static void write(E e, Writer& w) { w.string(name_of(e)); }
};

// ---- entry points ----

// Parses text strictly and reads a T; messages end with " at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
  auto tree = parse(text);
  // A parse failure is passed on as it is; a position is appended only to decoding errors below.
  if (!tree) return fail(tree.error());
  try {
    return Codec<T>::read(*tree);
  } catch (const DecodeError& e) {
    // The offset can be turned into a line and column only while the source text is at hand, which
    // is why from_node leaves the position out.
    return fail(e.what() + position_suffix(text, e.offset));
  }
}

// Reads a T from an already parsed value; messages carry no position.
template <class T>
Result<T> from_node(const Node& n) {
  try {
    return Codec<T>::read(n);
  } catch (const DecodeError& e) {
    return fail(e.what());
  }
}

// Converts the free-form value to a Node tree, then decodes it as usual. from_node handles its own
// decoding errors; the catch here covers the conversion.
template <class T>
Result<T> from_free(const nlohmann::json& j) {
  try {
    return from_node<T>(json::from_free(j));
  } catch (const DecodeError& e) {
    return fail(e.what());
  }
}

template <class T>
void write(const T& v, Writer& w) {
  Codec<T>::write(v, w);
}

// A DecodeError raised while writing passes through to the caller here and in to_pretty;
// to_file_text is the form that turns it into a failed Result.
template <class T>
std::string to_compact(const T& v) {
  Writer w(false);
  Codec<T>::write(v, w);
  return w.take();
}

template <class T>
std::string to_pretty(const T& v) {
  Writer w(true);
  Codec<T>::write(v, w);
  return w.take();
}

// The pretty form for a file, or the writer's refusal (a value the reader would refuse).
template <class T>
Result<std::string> to_file_text(const T& v) {
  try {
    return to_pretty(v);
  } catch (const DecodeError& e) {
    return fail(e.what());
  }
}

}  // namespace brimble::json
