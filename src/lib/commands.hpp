#pragma once
// The command table: every command the page may call, in the dispatcher's order.
#include <span>
#include <string_view>

#include "lib/command.hpp"

namespace brimble {

using SyncBody = Answer (*)(Call&);
using AsyncBody = asio::awaitable<Answer> (*)(Call&);

struct Command {
  std::string_view name;
  SyncBody sync;    // runs on the UI thread, inside the call
  AsyncBody async;  // runs as a task of the runtime
};

std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// The answer of a command whose body is not in this build yet.
Answer unavailable(const Call& c);

}  // namespace brimble
