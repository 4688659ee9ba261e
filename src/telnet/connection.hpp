#pragma once
// The game connection: a cheap, copyable handle whose copies share one socket,
// one received-bytes buffer and the session flags.
// A standard header first: Asio decides its allocator from the library's config macros.
#include <cstddef>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/async_mutex.hpp"
#include "telnet/telnet_protocol.hpp"

namespace brimble::telnet {

using namespace std::chrono_literals;

// Durations that tests shorten.
struct ConnectionOptions {
  std::chrono::steady_clock::duration race_limit = 20s;
  std::chrono::steady_clock::duration registration_spacing = 50ms;
  std::chrono::steady_clock::duration registration_fallback = 5s;
};

namespace detail {
struct Stream;
struct WriteHalf;
struct StopSender;
}  // namespace detail

// A connect in progress that `disconnect` or a newer `connect` can call off; safe to use
// from any thread.
class ConnectCancel {
 public:
  // Idempotent; runs the hook once.
  void cancel();
  bool cancelled() const;
  // Runs `hook` on cancel, at once when already cancelled.
  void on_cancel(std::function<void()> hook);

 private:
  mutable std::mutex m_;
  bool cancelled_ = false;
  std::function<void()> hook_;
};

inline constexpr std::string_view kConnectCancelled = "Connection cancelled";

struct ConnectionInner {
  std::shared_ptr<detail::WriteHalf> writer;       // empty before connect and after close
  std::shared_ptr<detail::StopSender> shutdown_tx;  // sending or dropping it stops the reader
};

struct InnerCell {
  AsyncMutex lock;
  ConnectionInner value;  // only touched with `lock` held
  // The open stream, so a close can abort a write that holds `lock` (a peer that
  // stopped reading would otherwise keep it forever).
  std::mutex stream_mutex;
  std::weak_ptr<detail::Stream> stream;
};

// The reader stops reading while this much waits to be processed, so a server
// faster than the client is slowed by TCP instead of filling memory. About 9,000 lines
// of 80 columns: more than the loop may hand on before the page catches up.
inline constexpr std::size_t kMaxWaitingBytes = 1 << 20;

// Bytes received and not yet taken by the processing task. Never held across a wait.
struct ReceivedBytes {
  std::mutex mutex;
  std::vector<std::uint8_t> bytes;
  // Taken by the processing task but not yet processed (held back while the page is behind).
  std::atomic<std::size_t> held{0};
};

class TelnetConnection final : public TelnetPeer {
 public:
  // A handle with nothing connected and no task running.
  explicit TelnetConnection(asio::any_io_executor ex, ConnectionOptions options = {});

  // Resolves, races the addresses, enables keep-alive, installs the writer and the
  // stop signal and starts the reader. Called once per handle. On failure the error
  // text is the reply of the `connect` command, and `stopped` is set.
  // With `cancel`, a cancel answers kConnectCancelled at once, in any phase; the attempt
  // left behind is dropped when it ends.
  asio::awaitable<Result<void>> connect(std::string host, std::uint16_t port,
                                        std::shared_ptr<ConnectCancel> cancel = nullptr);

  // The text's bytes and CR LF in one write.
  asio::awaitable<void> send(std::string_view text);
  // One locked write; nothing without a writer; write errors are dropped.
  asio::awaitable<void> send_raw(std::vector<std::uint8_t> bytes) override;
  // Stops the reader and closes the write side; does not set `closed`, emits nothing.
  asio::awaitable<void> disconnect();
  // The game idled the player out: sets `closed` and sends the reader's stop signal.
  // Pending writes are aborted first, as `disconnect` does, so a write stuck on a peer
  // that stopped reading cannot keep the writer lock.
  asio::awaitable<void> idle_out();

  asio::awaitable<std::string> process_telnet_data(std::span<const std::uint8_t> bytes,
                                                   const EventSink& sink, TelnetParserState& state);
  asio::awaitable<void> send_gmcp_registration();

  void set_mxp_enabled() override { mxp_enabled->store(true); }
  void set_gmcp_active() override { gmcp_active->store(true); }
  std::chrono::steady_clock::duration registration_spacing() const override {
    return options_.registration_spacing;
  }

  const ConnectionOptions& options() const { return options_; }
  asio::any_io_executor executor() const { return ex_; }
  // The socket's descriptor while open, else -1 (for socket option checks).
  int native_handle() const;

  std::shared_ptr<InnerCell> inner;
  std::shared_ptr<ReceivedBytes> buffer;
  std::shared_ptr<std::atomic<bool>> gmcp_active;
  std::shared_ptr<std::atomic<bool>> mxp_enabled;
  std::shared_ptr<std::atomic<bool>> closed;
  // Set by `disconnect` and by a failed `connect`: the processing task ends without
  // reporting "disconnected".
  std::shared_ptr<std::atomic<bool>> stopped;

 private:
  asio::any_io_executor ex_;
  ConnectionOptions options_;
};

// Name look-up and the race of all addresses: the first connected stream wins,
// the others are cancelled and closed.
asio::awaitable<Result<asio::ip::tcp::socket>> happy_eyeballs_connect(
    asio::any_io_executor ex, std::string host, std::uint16_t port,
    std::chrono::steady_clock::duration race_limit = 20s);
// The race alone, over given addresses (two or more).
asio::awaitable<Result<asio::ip::tcp::socket>> race_connect(
    asio::any_io_executor ex, std::vector<asio::ip::tcp::endpoint> endpoints,
    std::chrono::steady_clock::duration race_limit);

// SO_KEEPALIVE with 15 s idle and 3 s between probes. On refusal writes the
// "[telnet]" diagnostic and answers false; the connection is used all the same.
bool enable_keepalive(int fd);

// Waits the connection's fallback delay; registers once unless a GMCP message arrived.
asio::awaitable<void> registration_fallback(TelnetConnection conn);
// Starts registration_fallback as a task of its own on the connection's executor.
void start_registration_fallback(const TelnetConnection& conn);

// The body of `resend_gmcp_registration` once the handle has been copied out of
// AppState (without the lock held): "Not connected" without one.
asio::awaitable<Result<void>> resend_gmcp_registration(std::optional<TelnetConnection> conn);

}  // namespace brimble::telnet
