#pragma once
// Starting, walking and cancelling a speedwalk. One walk runs at a time; its steps go
// straight to the connection it was started for, one line each, bypassing the aliases,
// and it ends once that connection is no longer the current one.
// A standard header first: Asio decides its allocator from the library's config macros.
#include <cstddef>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "lib/app.hpp"
#include "telnet/command_origin.hpp"

namespace brimble {

struct AppStateHolder;

// A list handed to `speedwalk_path` pauses at least this long between steps.
inline constexpr std::uint64_t kMinPathPauseMs = 150;

// `speedwalk` and "#walk "/"#sw ": parses the path, installs the walk (replacing any
// other) and starts its walker; a bad path is the answer and changes nothing. Without an
// origin the walk belongs to the connection current now.
asio::awaitable<Result<void>> start_speedwalk(App& app, std::shared_ptr<AppStateHolder> state, std::string path,
                                              std::optional<telnet::CommandOrigin> origin = std::nullopt);
// `speedwalk_path`: the steps as given; "Empty path" for none.
asio::awaitable<Result<void>> speedwalk_path(App& app, std::shared_ptr<AppStateHolder> state,
                                             std::vector<std::string> steps);
// `speedwalk_cancel_cmd` and "#walkcancel"/"#swcancel": marks the installed walk cancelled.
asio::awaitable<void> speedwalk_cancel(std::shared_ptr<AppStateHolder> state);

// The walker of the walk installed as `walk_id`.
asio::awaitable<void> run_walker(App& app, std::shared_ptr<AppStateHolder> state, std::uint64_t walk_id,
                                 std::vector<std::string> steps, std::uint64_t pause_ms,
                                 telnet::CommandOrigin origin);

}  // namespace brimble
