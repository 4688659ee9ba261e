#include "lib/dispatcher.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <memory>

#include "base/unicode.hpp"
#include "lib/app.hpp"
#include "lib/app_state.hpp"
#include "lib/command.hpp"
#include "lib/commands.hpp"
#include "telnet/session.hpp"

namespace brimble {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

const json::Node* find_arg(const Call& c, std::string_view key) {
  if (c.bytes_payload) {
    throw ArgError{invalid_args_text(key, c.name,
                                     "command " + std::string(c.name) + " expected a value for key " +
                                         std::string(key) + " but the IPC call used a bytes payload")};
  }
  if (!c.unreadable_key.empty())
    throw ArgError{invalid_args_text(c.unreadable_key, c.name, c.unreadable_cause)};
  if (!c.args.is_object()) return nullptr;
  return c.args.find(key);
}

namespace {

// Finds the top-level key whose value holds a text that is not valid Unicode (a lone
// surrogate escape or ill-formed UTF-8), so the refusal can name it and the real cause.
struct UnicodeFault : nlohmann::json_sax<nlohmann::json> {
  int depth = 0;
  bool want_key = false;  // the next text at the top level is a key
  std::string top_key, bad_key, cause;
  bool value() {
    want_key = depth == 1;
    return true;
  }
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    want_key = ++depth == 1;
    return true;
  }
  bool start_array(std::size_t) override { return ++depth, true; }
  bool end_object() override { return --depth, value(); }
  bool end_array() override { return --depth, value(); }
  bool key(string_t& k) override {
    if (depth == 1) top_key = k, want_key = false;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    bool surrogate = what.find("surrogate") != std::string::npos;
    if (depth >= 1 && (surrogate || what.find("UTF-8") != std::string::npos)) {
      bad_key = depth == 1 && want_key ? "(a key)" : top_key;
      cause = std::string("not valid Unicode text (") + (surrogate ? "a lone surrogate" : "ill-formed UTF-8") +
              " at byte " + std::to_string(position) + ")";
    }
    return false;
  }
};

constexpr std::size_t kNotPlain = std::string_view::npos;

// The four hex digits of a \u escape at s[i], or -1.
long hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    int d = unicode::hex_digit_value(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Reads the JSON string whose text starts at s[i] (past its opening quote) into `out`;
// answers the place past its closing quote, or kNotPlain for whatever the library must
// judge (a lone surrogate, a control character, ill-formed UTF-8, an unknown escape).
std::size_t read_json_string(std::string_view s, std::size_t i, std::string& out) {
  for (;;) {
    std::size_t run = i;
    bool wide = false;
    for (; i < s.size(); ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      wide |= c >= 0x80;
    }
    std::string_view piece = s.substr(run, i - run);
    // Escapes and quotes are ASCII, so no sequence spans two pieces.
    if (wide && !unicode::is_valid_utf8(piece)) return kNotPlain;
    out.append(piece);
    if (i >= s.size() || (s[i] != '"' && s[i] != '\\')) return kNotPlain;
    if (s[i] == '"') return i + 1;
    if (++i >= s.size()) return kNotPlain;
    char e = s[i++];
    switch (e) {
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case '/': out += '/'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: return kNotPlain;
    }
    long cp = hex4(s, i);
    if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return kNotPlain;
    i += 4;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 2 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return kNotPlain;
      long low = hex4(s, i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return kNotPlain;
      i += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    unicode::append_utf8(out, static_cast<char32_t>(cp));
  }
}

// The call of one text, {"key":"text"} as the page writes it, read without the library,
// which takes a text a character at a time: a log's appends carry megabytes. Anything
// else, or anything the library would refuse, is left to it.
bool read_one_text(std::string_view text, Call& call) {
  if (!text.starts_with("{\"")) return false;
  std::string key;
  std::size_t i = read_json_string(text, 2, key);
  if (i == kNotPlain || text.substr(i, 2) != ":\"") return false;
  json::Node value;
  value.type = json::Node::Type::String;
  value.s.reserve(text.size() - i);
  i = read_json_string(text, i + 2, value.s);
  if (i == kNotPlain || i + 1 != text.size() || text[i] != '}') return false;
  call.args.type = json::Node::Type::Object;
  call.args.members.push_back(json::Member{std::move(key), std::move(value)});
  return true;
}

// The page's arguments are one JSON object; read it as a plain value (sorted keys,
// a repeated key keeps its last value), the way every body expects it. The library's
// parse does not recurse; the conversion stops at the readers' depth limit.
Result<void> parse_args(std::string_view text, Call& call) {
  if (read_one_text(text, call)) return {};
  auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  json::Node& args = call.args;
  args.type = json::Node::Type::Object;
  if (j.is_discarded()) {
    UnicodeFault fault;
    nlohmann::json::sax_parse(text.begin(), text.end(), &fault);
    call.unreadable_key = fault.bad_key;
    call.unreadable_cause = fault.cause;
  }
  if (j.is_discarded() || !j.is_object()) return {};
  for (auto it = j.begin(); it != j.end(); ++it) {
    try {
      // A text moves over: a log's appends carry megabytes.
      if (it.value().is_string()) {
        json::Node text;
        text.type = json::Node::Type::String;
        text.s = std::move(it.value().get_ref<std::string&>());
        args.members.push_back(json::Member{it.key(), std::move(text)});
        continue;
      }
      args.members.push_back(json::Member{it.key(), json::from_free(it.value(), 2)});
    } catch (const json::DecodeError& e) {
      return fail(invalid_args_text(it.key(), call.name, e.what()));
    }
  }
  return {};
}

}  // namespace

const Command* find_command(std::string_view name) {
  for (const Command& c : command_table())
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

bool Dispatcher::dispatch(std::string_view name, std::string_view args_json, Reply reply) {
  return dispatch(name, args_json, std::move(reply), false);
}

bool Dispatcher::dispatch(std::string_view name, std::string_view args_json, Reply reply, bool bytes_payload) {
  const Command* cmd = find_command(name);
  if (!cmd) {
    reply(false, "Command " + std::string(name) + " not found");
    return false;
  }
  auto call = std::make_shared<Call>(Call{app_, cmd->name, {}, bytes_payload, {}, {}});
  if (auto parsed = parse_args(args_json, *call); !parsed) {
    reply(false, parsed.error());
    return true;
  }
  if (cmd->sync) {
    Answer a = [&]() -> Answer {
      try {
        return cmd->sync(*call);
      } catch (const ArgError& e) {
        return fail(e.text);
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    }();
    if (a)
      reply(true, std::move(a.value()));
    else
      reply(false, a.error());
    return true;
  }
  asio::co_spawn(
      app_.runtime(),
      [cmd, call, reply = std::move(reply)]() -> asio::awaitable<void> {
        Answer a = fail("");
        try {
          a = co_await cmd->async(*call);
        } catch (const ArgError& e) {
          a = fail(e.text);
        } catch (const std::exception& e) {
          a = fail(e.what());
        }
        if (a)
          reply(true, std::move(a.value()));
        else
          reply(false, a.error());
      },
      asio::detached);
  return true;
}

void Dispatcher::tell_new_listener(std::string_view event) {
  if (app_.state) telnet::tell_new_page(app_, *app_.state, event);
}

}  // namespace brimble
