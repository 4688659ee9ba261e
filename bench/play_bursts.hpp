#pragma once
// Drives a processing loop on one thread as a game feeds it: every burst as one pass,
// then the empty passes that deliver its prompt.
#include <cstddef>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "telnet/connection.hpp"
#include "telnet/output_loop.hpp"

namespace brimble::telnet {

inline void play_bursts(const std::vector<std::string>& bursts, EventSink sink, bool mxp = false) {
  asio::io_context io(1);
  TelnetConnection conn(io.get_executor());
  conn.mxp_enabled->store(mxp);
  OutputLoop loop(conn, std::move(sink));
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (const auto& b : bursts) {
          {
            std::lock_guard l(conn.buffer->mutex);
            conn.buffer->bytes.assign(b.begin(), b.end());
          }
          co_await loop.pass();
          for (int i = 0; i < kPromptIdlePasses; ++i) co_await loop.pass();
        }
      },
      asio::detached);
  io.run();
}

}  // namespace brimble::telnet
