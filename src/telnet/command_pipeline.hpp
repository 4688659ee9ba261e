#pragma once
// The road of every command to the game: speedwalk client commands, splitting at ";",
// alias expansion, the profile's delay between the commands of one piece, "#echo".
// A standard header first: Asio decides its allocator from the library's config macros.
#include <cstddef>
#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "lib/app.hpp"

namespace brimble {
struct AppStateHolder;
}

namespace brimble::telnet {

// The `send_command` command: "#walk "/"#sw " and "#walkcancel"/"#swcancel" at the very
// start of the input go to the speedwalk; everything else to send_command_internal.
// A `literal` text is one game command exactly as given: not split, trimmed, expanded or
// taken for a client command; one with a line break would be more and is refused with
// kLineBreakText. A `hidden` text (a password) goes as a literal one, and its "command-sent"
// carries the empty text: every page script listens to that event.
asio::awaitable<Result<void>> send_command(App& app, std::shared_ptr<AppStateHolder> state, std::string command,
                                           bool literal = false, bool hidden = false);

inline constexpr const char* kLineBreakText = "A command sent as it is cannot hold a line break";

// The pipeline itself, also used by "SendCommand" actions. Without a connection commands
// are dropped and the call still succeeds.
asio::awaitable<Result<void>> send_command_internal(std::string command, App& app,
                                                    std::shared_ptr<AppStateHolder> state);

// The "local-echo" notice for a piece whose expansion hit a limit.
std::string alias_loop_notice(std::string_view piece);

// The "SendCommand" action hook: send_command_internal on the program's shared state.
asio::awaitable<void> send_command_action(App& app, std::string command);

}  // namespace brimble::telnet
