#include "lib/dispatcher.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <memory>

#include "lib/command.hpp"
#include "lib/commands.hpp"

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
  if (!c.args.is_object()) return nullptr;
  return c.args.find(key);
}

namespace {

// The page's arguments are one JSON object; read it as a plain value (sorted keys,
// a repeated key keeps its last value), the way every body expects it. The library's
// parse does not recurse; the conversion stops at the readers' depth limit.
Result<json::Node> parse_args(std::string_view text, std::string_view command) {
  auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  json::Node args;
  args.type = json::Node::Type::Object;
  if (j.is_discarded() || !j.is_object()) return args;
  for (auto it = j.begin(); it != j.end(); ++it) {
    try {
      args.members.push_back(json::Member{it.key(), json::from_free(it.value(), 2)});
    } catch (const json::DecodeError& e) {
      return fail(invalid_args_text(it.key(), command, e.what()));
    }
  }
  return args;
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
  auto args = parse_args(args_json, cmd->name);
  if (!args) {
    reply(false, args.error());
    return true;
  }
  auto call = std::make_shared<Call>(Call{app_, cmd->name, std::move(args.value()), bytes_payload});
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

}  // namespace brimble
