#pragma once
// The road of every command list to the game, in one place: the text is cut at ";", each
// piece expanded by the aliases, and each command of an expansion (spaced by the profile's
// delay) starts or cancels a walk, is shown ("#echo") or is sent. A list carries the
// connection it was started for and ends once that is no longer the current one; game
// text in it (marked where a trigger filled it in) is never split, expanded or read as a
// walk or "#echo", whichever aliases it passes.
// A standard header first: Asio decides its allocator from the library's config macros.
#include <cstddef>
#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "lib/app.hpp"
#include "telnet/command_origin.hpp"

namespace brimble {
struct AppStateHolder;
}

namespace brimble::telnet {

// The `send_command` command: the player's input as a list of the connection current now.
// A `literal` text is one game command exactly as given: not split, trimmed, expanded or
// taken for a client command; one with a line break would be more and is refused with
// kLineBreakText. A `hidden` text (a password) goes as a literal one, and its "command-sent"
// carries the empty text: every page script listens to that event.
asio::awaitable<Result<void>> send_command(App& app, std::shared_ptr<AppStateHolder> state, std::string command,
                                           bool literal = false, bool hidden = false);

inline constexpr const char* kLineBreakText = "A command sent as it is cannot hold a line break";

// One command list on its road. Commands meant for a connection that is gone, or for none,
// are dropped and the call still succeeds; the answer is the first walk path that was
// refused, once the rest of the list has run.
asio::awaitable<Result<void>> send_command_internal(App& app, std::shared_ptr<AppStateHolder> state,
                                                    std::string text, CommandOrigin origin);

// The "local-echo" notice for a piece whose expansion hit a limit.
std::string alias_loop_notice(std::string_view piece);

// The "SendCommand" action hook: send_command_internal on the program's shared state.
asio::awaitable<void> send_command_action(App& app, std::string command, CommandOrigin origin);

}  // namespace brimble::telnet
