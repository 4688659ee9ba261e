#include "lib/dispatcher.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <memory>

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

// The page's arguments are one JSON object; read it as a plain value (sorted keys,
// a repeated key keeps its last value), the way every body expects it. The library's
// parse does not recurse; the conversion stops at the readers' depth limit.
Result<void> parse_args(std::string_view text, Call& call) {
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
