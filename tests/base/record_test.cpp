/*
 * Checks how JSON texts are read into structs, variants and enums and written back, driven by the
 * RecordDef, VariantDef and EnumDef tables declared here for a few small types. Reading goes
 * through from_text, which gives a value or an error with its position; writing goes through
 * to_compact, to_pretty or a Writer. The tables stand between two anonymous namespaces because
 * they need the types above them and must be declared before the tests use them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../support/fixtures.hpp"
#include "base/record.hpp"

using namespace brimble;
namespace json = brimble::json;

namespace {

// Holds one member of each kind the reader treats differently: optionals, unsigned integers of two
// widths, free-form JSON, a list, and a flag whose default is true.
struct Sample {
  std::optional<Uuid> id;
  std::uint64_t delay = 0;
  std::uint16_t port = 0;
  std::optional<std::string> name;
  std::optional<double> scale;
  std::optional<nlohmann::json> extra;
  std::vector<std::string> tags;
  bool enabled = true;
};

struct Pair {
  std::string a;
  std::uint32_t b = 0;
};

struct Say {
  std::string text;
};
// Has no fields, so the tag is all that is written for it.
struct Stop {};
using Action = std::variant<Say, Stop>;

enum class Cmp { Less, Greater };

struct Rule {
  Cmp cmp = Cmp::Less;
  std::vector<Action> actions;
};

}  // namespace

template <>
struct json::RecordDef<Sample> {
  // The name shows up in messages such as "expected struct Sample".
  static constexpr std::string_view name = "Sample";
  // The order here is the order of writing and of the positional form, and it decides which
  // missing field is reported first. A req field must be present; the others may be left out of an
  // object.
  static constexpr auto fields = std::make_tuple(
      json::opt("id", &Sample::id), json::req("delay", &Sample::delay), json::req("port", &Sample::port),
      json::def("name", &Sample::name), json::def("scale", &Sample::scale), json::def("extra", &Sample::extra),
      json::def("tags", &Sample::tags), json::def("enabled", &Sample::enabled));
};
template <>
struct json::RecordDef<Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields = std::make_tuple(json::req("a", &Pair::a), json::req("b", &Pair::b));
};
template <>
struct json::RecordDef<Say> {
  static constexpr std::string_view name = "Say";
  static constexpr auto fields = std::make_tuple(json::req("text", &Say::text));
};
template <>
struct json::RecordDef<Stop> {
  static constexpr std::string_view name = "Stop";
  static constexpr auto fields = std::make_tuple();
};
template <>
struct json::VariantDef<Action> {
  static constexpr std::string_view name = "Action";
  // Tags match the variant's alternatives by position, so both lists must be kept in the same
  // order.
  static constexpr std::array<std::string_view, 2> tags = {"Say", "Stop"};
};
template <>
struct json::EnumDef<Cmp> {
  static constexpr std::string_view name = "Cmp";
  static constexpr std::array<std::pair<std::string_view, Cmp>, 2> values = {{{"Less", Cmp::Less}, {"Greater", Cmp::Greater}}};
};
template <>
struct json::RecordDef<Rule> {
  static constexpr std::string_view name = "Rule";
  static constexpr auto fields = std::make_tuple(json::req("cmp", &Rule::cmp), json::req("actions", &Rule::actions));
};

namespace {

// Gives the error text, or "<ok>" on success, so that a table row can be checked with one string
// comparison.
template <class T>
std::string err(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? "<ok>" : r.error();
}

// Reading stops at the first error in the text, and a missing field can only be known at the
// closing brace: {"port":1} is 10 bytes long and reports column 10. With several missing, the
// first in the table is named, which is delay for an empty object.
TEST(Record, FieldErrorsAndWhichWins) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"port":1})", "missing field `delay` at line 1 column 10"},
      {R"({"delay":1})", "missing field `port` at line 1 column 11"},
      {R"({})", "missing field `delay` at line 1 column 2"},
      {R"({"delay":1,"delay":2,"port":3})", "duplicate field `delay` at line 1 column 20"},
      // A duplicate is seen while reading; the missing field only at the end: the duplicate wins.
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 22"},
      // An ill-typed value before a duplicate wins too.
      {R"({"delay":"x","delay":2})", "invalid type: string \"x\", expected u64 at line 1 column 12"},
      {R"({"delay":1,"port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 23"},
      {R"({"delay":1,"port":2,"tags":null})", "invalid type: null, expected a sequence at line 1 column 31"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"({"delay":1,"port":2,"id":"abc"})", "UUID parsing failed: invalid length 3, expected 32, 36, 38 or 45 characters at line 1 column 30"},
  };
  for (auto& c : cases) EXPECT_EQ(err<Sample>(c.text), c.message) << c.text;
}

// Keys are case-sensitive, so "Delay" is unknown and does not count as a repeat of "delay".
// Unknown keys may even repeat, but a stray comma inside a skipped value still fails the whole
// text.
TEST(Record, UnknownKeysSkippedButSyntaxChecked) {
  auto r = json::from_text<Sample>(R"({"Delay":[1,{"x":2}],"delay":1,"port":2,"zz":null,"zz":3})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->delay, 1u);
  EXPECT_FALSE(json::from_text<Sample>(R"({"bad":[1,},"delay":1,"port":2})"));
}

TEST(Record, OptionalNullIsAbsentAndDefaultsKept) {
  auto r = json::from_text<Sample>(R"({"delay":1,"port":2,"name":null,"scale":2})");
  // Null is fine for the optional name, whereas for tags, a plain list, the table above has it
  // refused.
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->name);
  ASSERT_TRUE(r->scale);
  EXPECT_EQ(*r->scale, 2.0);  // integers are read as floats
  EXPECT_TRUE(r->enabled);
  EXPECT_TRUE(r->tags.empty());
}

// An array fills the fields in table order. Sample takes 3 to 8 elements: port, the third, is the
// last required field, and the five after it have defaults. The optional id comes before the
// required ones, so it needs a null to hold its place.
TEST(Record, PositionalForm) {
  struct Case {
    const char* text;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"[null,1,2]", nullptr},                     // trailing defaults left off
      {R"([null,1,2,"n",1.5,{},["t"],false])", nullptr},  // all eight
      {"[null,1]", "invalid length 2, expected struct Sample with 8 elements at line 1 column 8"},
      {"[]", "invalid length 0, expected struct Sample with 8 elements at line 1 column 2"},
      {R"([null,1,2,"n",1.5,{},["t"],false,9])", "invalid length 9, expected fewer elements in array at line 1 column 35"},
  };
  for (auto& c : cases) {
    if (c.message)
      EXPECT_EQ(err<Sample>(c.text), c.message) << c.text;
    else
      EXPECT_EQ(err<Sample>(c.text), "<ok>") << c.text;
  }
  // A record with no defaults needs its exact length.
  EXPECT_EQ(err<Pair>(R"(["x"])"), "invalid length 1, expected struct Pair with 2 elements at line 1 column 5");
  EXPECT_EQ(err<Pair>(R"(["x",1])"), "<ok>");
  using StrInt = std::tuple<std::string, int>;
  EXPECT_EQ(err<StrInt>(R"(["x"])"), "invalid length 1, expected a tuple of size 2 at line 1 column 5");
}

// Anything written with a point or an exponent is a floating point value, even when it is whole
// like 1e2. 18446744073709551616 is one more than a u64 holds; it is read as floating point too,
// so the message speaks of a wrong type, not a wrong value.
TEST(Record, UnsignedEdges) {
  struct Case {
    const char* value;
    const char* message;
  } cases[] = {
      {"150.5", "invalid type: floating point `150.5`, expected u64"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"1e2", "invalid type: floating point `100.0`, expected u64"},
      {"18446744073709551616", "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"null", "invalid type: null, expected u64"},
      {"18446744073709551615", nullptr},
  };
  for (auto& c : cases) {
    auto r = json::from_text<std::uint64_t>(c.value);
    if (!c.message) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, UINT64_MAX);
    } else {
      ASSERT_FALSE(r) << c.value;
      // The position is cut off, which keeps the table to the part that differs.
      EXPECT_EQ(r.error().substr(0, r.error().find(" at line")), c.message);
    }
  }
  // One below the smallest 32-bit value, which itself is accepted on the next line but one.
  auto i32 = json::from_text<std::int32_t>("-2147483649");
  EXPECT_FALSE(i32);
  EXPECT_EQ(json::from_text<std::int32_t>("-2147483648").value(), INT32_MIN);
}

TEST(Record, TaggedVariantsAndEnums) {
  // The tag may come after the fields it decides about, extra keys are skipped as in any record,
  // and ["Say","yo"] is the array form: the tag first, then the fields in order.
  auto r = json::from_text<Rule>(R"({"actions":[{"text":"hi","type":"Say"},{"type":"Stop","x":1},["Say","yo"]],"cmp":"Greater"})");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->actions.size(), 3u);
  EXPECT_EQ(std::get<Say>(r->actions[0]).text, "hi");
  EXPECT_EQ(std::get<Say>(r->actions[2]).text, "yo");
  EXPECT_EQ(r->cmp, Cmp::Greater);
  // Written with "type" first.
  EXPECT_EQ(json::to_compact(*r), R"({"cmp":"Greater","actions":[{"type":"Say","text":"hi"},{"type":"Stop"},{"type":"Say","text":"yo"}]})");

  // Tags and enum names are matched with their case, so "say" and "less" are unknown. A repeated
  // tag is an error even when both say the same.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"cmp":"Less","actions":[{"type":"Shout"}]})", "unknown variant `Shout`, expected `Say` or `Stop` at line 1 column 40"},
      {R"({"cmp":"Less","actions":[{"type":"Say","type":"Say","text":"a"}]})", "duplicate field `type` at line 1 column 51"},
      {R"({"cmp":"Less","actions":[{"text":"a"}]})", "missing field `type` at line 1 column 37"},
      {R"({"cmp":"Less","actions":[{"type":"say"}]})", "unknown variant `say`, expected `Say` or `Stop` at line 1 column 38"},
      {R"({"cmp":"less","actions":[]})", "unknown variant `less`, expected `Less` or `Greater` at line 1 column 13"},
  };
  for (auto& c : cases) EXPECT_EQ(err<Rule>(c.text), c.message) << c.text;
}

// Free-form objects hold each key once, in sorted order at every level: "b" appears twice and
// keeps the later value, 3. Numbers keep their kind, so 1 does not become 1.0.
TEST(Record, FreeFormValuesComeBackSorted) {
  auto r = json::from_text<Sample>(R"({"delay":1,"port":2,"extra":{"b":1,"a":{"d":[1,2.5,"x"],"c":null},"b":3}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::Writer().str(), "");
  json::Writer w;
  w.free(*r->extra);
  EXPECT_EQ(w.str(), R"({"a":{"c":null,"d":[1,2.5,"x"]},"b":3})");
}

TEST(Record, GoldenPrettyRecord) {
  Sample s;
  s.id = Uuid::parse("{9F3C2A10-55D4-4E2B-8A6B-0123456789AB}").value();
  s.delay = 150;
  s.port = 4000;
  s.name = "Tab\there \"quoted\" \xc3\xa9";
  s.scale = 0.1;
  s.extra = nlohmann::json::parse(R"({"z":[],"a":{},"m":[1,{"k":true}]})");
  s.tags = {"x", "y"};
  // Opened in binary so that the bytes are compared exactly as stored.
  std::ifstream f(brimble::testing::fixtures_dir() / "base" / "sample_pretty.json", std::ios::binary);
  std::stringstream golden;
  golden << f.rdbuf();
  EXPECT_EQ(json::to_pretty(s), golden.str());
  // Reads back to the same text; compact has no spaces.
  auto back = json::from_text<Sample>(golden.str());
  ASSERT_TRUE(back) << back.error();
  // Sample has no == of its own, so the round trip is checked by writing the value again.
  EXPECT_EQ(json::to_pretty(*back), golden.str());
  EXPECT_EQ(json::to_compact(Pair{"a", 1}), R"({"a":"a","b":1})");
}

// Whole numbers keep a ".0" and negative zero its sign, so they read back as floating point. NaN
// and infinity become null. In the string the two control characters are escaped, the slash and
// 0x7F are not.
TEST(Record, FloatsAndStringsWritten) {
  json::Writer w;
  w.begin_array();
  for (double d : {2.0, 0.1, 1e300, -0.0, 1.0 / 3, std::nan(""), HUGE_VAL}) w.f64(d);
  w.string(std::string("\x01\x1f/\x7f", 4));
  w.end_array();
  // The raw literal is interrupted because an escape like \x7f has no meaning inside it.
  EXPECT_EQ(w.str(), R"([2.0,0.1,1e+300,-0.0,0.3333333333333333,null,null,"\u0001\u001f/)" "\x7f" R"("])");
}

}  // namespace
