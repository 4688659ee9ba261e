#pragma once
// A sleep in whole milliseconds, as the session's delays are given.
// A standard header first: Asio decides its allocator from the library's config macros.
#include <cstddef>
#include <asio/awaitable.hpp>
#include <cstdint>

namespace brimble::telnet {

// Sleeps on the calling task's executor. Delays beyond what the clock can hold are
// shortened to about 34 years instead of wrapping around to no delay at all.
asio::awaitable<void> sleep_for_ms(std::uint64_t ms);

}  // namespace brimble::telnet
