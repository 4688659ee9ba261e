/*
 * Opens a TCP connection to the game by racing the resolved addresses, then runs it as two halves
 * of one shared socket stream. A reader task fills the received-bytes buffer until the peer
 * closes, an error comes or a stop is asked for, while writers take turns under the async lock in
 * InnerCell. Flags shared by the copies of a handle tell how the connection ended. Closing has a
 * fixed order: abort a write in progress first, then take the lock, then stop the reader, because
 * a stuck write holds that lock.
 */
#include "telnet/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <system_error>

namespace brimble::telnet {

using asio::ip::tcp;
namespace {
// Makes each awaited operation hand back its error code as a value, so a cancelled or failed read,
// write or connect is an ordinary branch and not an exception.
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);
constexpr auto kRoomPoll = std::chrono::milliseconds(4);
}

namespace detail {

// The socket shared by the read half and the write half. Every socket
// operation runs on `strand`.
struct Stream : std::enable_shared_from_this<Stream> {
  // The strand is built on `ex`, so the read, the write and the posted cancels of this stream take
  // turns even when `ex` runs on several threads.
  explicit Stream(tcp::socket s, asio::any_io_executor ex)
      : strand(asio::make_strand(ex)), socket(std::move(s)) {}

  asio::strand<asio::any_io_executor> strand;
  tcp::socket socket;
  std::atomic<bool> stop{false};            // the reader should end
  std::atomic<bool> writes_aborted{false};  // the connection is closing: write nothing more
  asio::cancellation_signal read_cancel;    // strand only
  asio::cancellation_signal write_cancel;   // strand only

  // The flag is set before the cancel is posted because a signal emitted while no operation is
  // waiting is lost. A reader between two operations then sees the flag, and one inside an
  // operation is woken by the signal. Posting keeps the emit on the strand, and `self` keeps the
  // stream alive until it has run.
  void request_stop() {
    stop.store(true);
    asio::post(strand, [self = shared_from_this()] { self->read_cancel.emit(asio::cancellation_type::all); });
  }
  // Works like request_stop for the write side. The flag is never cleared, so after this call
  // every later write_all on the stream returns without writing.
  void abort_writes() {
    writes_aborted.store(true);
    asio::post(strand, [self = shared_from_this()] { self->write_cancel.emit(asio::cancellation_type::all); });
  }
};

// ConnectionInner.writer: dropping it closes the write side.
struct WriteHalf {
  explicit WriteHalf(std::shared_ptr<Stream> s) : stream(std::move(s)) {}
  // The shutdown is posted because the last reference may be dropped off the strand, and the
  // captured `s` keeps the socket alive until then. Only sending ends here; reading goes on until
  // the reader stops by itself or is told to.
  ~WriteHalf() {
    asio::post(stream->strand, [s = stream] {
      std::error_code ignored;
      s->socket.shutdown(tcp::socket::shutdown_send, ignored);
    });
  }
  std::shared_ptr<Stream> stream;
};

// ConnectionInner.shutdown_tx: a one-shot stop signal; dropping it stops the reader too.
struct StopSender {
  explicit StopSender(std::weak_ptr<Stream> s) : stream(std::move(s)) {}
  ~StopSender() { send(); }
  // Resetting the pointer makes the signal one-shot: the destructor that follows an explicit send
  // finds nothing to lock. The weak pointer means a stop signal does not keep a finished stream
  // alive.
  void send() {
    if (auto s = stream.lock()) s->request_stop();
    stream.reset();
  }
  std::weak_ptr<Stream> stream;
};

}  // namespace detail

namespace {

// Runs on the stream's strand. Stops at the first error or zero-byte write.
asio::awaitable<void> write_all(std::shared_ptr<detail::Stream> s, std::vector<std::uint8_t> bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    if (s->writes_aborted.load()) co_return;
    // A write may take only part of the bytes. With 10 bytes of which 4 are taken, `off` becomes 4
    // and the next turn offers the remaining 6. The cancellation slot holds one handler, so two
    // writes must not run at once; send_raw's lock sees to that.
    auto [ec, n] = co_await s->socket.async_write_some(
        asio::buffer(bytes.data() + off, bytes.size() - off),
        asio::bind_cancellation_slot(s->write_cancel.slot(), tuple_awaitable));
    if (ec || n == 0) co_return;
    off += n;
  }
}

// The reader task, on the stream's strand.
asio::awaitable<void> reader_task(std::shared_ptr<detail::Stream> s, std::shared_ptr<std::atomic<bool>> closed,
                                  std::shared_ptr<ReceivedBytes> buffer, std::shared_ptr<InnerCell> inner) {
  std::vector<std::uint8_t> area(8192);
  asio::steady_timer room(s->strand);
  for (;;) {
    if (s->stop.load()) break;
    auto [ec, n] = co_await s->socket.async_read_some(
        asio::buffer(area), asio::bind_cancellation_slot(s->read_cancel.slot(), tuple_awaitable));
    // Checked before the error code, since a requested stop makes the read fail as well. A stop
    // therefore leaves `closed` untouched and drops bytes that came in with it; only an end or
    // error that nobody asked for sets the flag.
    if (s->stop.load()) break;
    if (ec || n == 0) {
      closed->store(true);
      break;
    }
    std::size_t waiting = 0;
    {
      std::lock_guard l(buffer->mutex);
      buffer->bytes.insert(buffer->bytes.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(n));
      // Bytes already taken but not processed count too, otherwise emptying the buffer into a
      // held-back task would let reading go on without bound. The limit is tested after the
      // append, so the total can pass it by up to one read: 1,048,575 waiting plus 8,192 gives
      // 1,056,767.
      waiting = buffer->bytes.size() + buffer->held.load();
    }
    // Full: look again shortly; the stop signal cuts the wait short.
    while (waiting >= kMaxWaitingBytes && !s->stop.load()) {
      room.expires_after(kRoomPoll);
      co_await room.async_wait(asio::bind_cancellation_slot(s->read_cancel.slot(), tuple_awaitable));
      std::lock_guard l(buffer->mutex);
      waiting = buffer->bytes.size() + buffer->held.load();
    }
  }
  // The stream is over: a write stuck on a peer that stopped reading must not keep the lock.
  s->abort_writes();
  {
    auto g = co_await inner->lock.lock();
    // The comparison leaves alone a writer that belongs to another stream. Dropping ours closes
    // the write side and makes later sends do nothing.
    if (inner->value.writer && inner->value.writer->stream == s) inner->value.writer.reset();
  }
}

struct Outcome {
  std::size_t index = 0;
  std::optional<std::string> error;  // empty: connected
};

// State of one race, shared by run_race and the attempts so that an attempt ending after the
// decision still finds its socket. It has no mutex because everything that touches it runs on
// `strand`.
struct Race {
  explicit Race(asio::strand<asio::any_io_executor> st) : strand(st), wake(st) {}
  asio::strand<asio::any_io_executor> strand;
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  std::deque<Outcome> outcomes;
  std::size_t pending = 0;
  asio::steady_timer wake;  // expires at the race limit; cancelled when an outcome arrives
  bool decided = false;
};

asio::awaitable<void> attempt(std::shared_ptr<Race> race, std::size_t i, tcp::endpoint ep) {
  auto [ec] = co_await race->sockets[i]->async_connect(ep, tuple_awaitable);
  // Counting down and queueing the outcome happen without a wait between them, so run_race never
  // sees `pending` at zero with an outcome still to come. An attempt that ends after the decision
  // closes its own socket and reports nothing.
  --race->pending;
  if (race->decided) {
    std::error_code ignored;
    race->sockets[i]->close(ignored);
    co_return;
  }
  Outcome o;
  o.index = i;
  if (ec) o.error = ec.message();
  race->outcomes.push_back(std::move(o));
  race->wake.cancel();
}

// co_spawn wants a default-constructible result.
struct RaceResult {
  // Optional because a socket cannot be made without an executor, which would leave this struct
  // without a default constructor.
  std::optional<tcp::socket> socket;
  std::string error;
};

// Runs on race->strand, like every attempt.
asio::awaitable<RaceResult> run_race(std::shared_ptr<Race> race, std::vector<tcp::endpoint> endpoints,
                                              std::chrono::steady_clock::duration limit) {
  race->wake.expires_after(limit);
  // The count and all sockets must be in place before the first attempt is spawned, since attempts
  // index `sockets` and lower `pending`.
  race->pending = endpoints.size();
  for (std::size_t i = 0; i < endpoints.size(); ++i)
    race->sockets.push_back(std::make_unique<tcp::socket>(race->strand));
  for (std::size_t i = 0; i < endpoints.size(); ++i)
    asio::co_spawn(race->strand, attempt(race, i, endpoints[i]), asio::detached);

  std::optional<std::size_t> winner;
  std::optional<std::string> last_error;
  std::string failure;
  for (;;) {
    // Outcomes are taken in order of arrival and the first success wins. If address 0 is refused
    // and address 1 then connects, the first pass stores the error and waits again with `pending`
    // at 1, and the second sets `winner` to 1. An error is reported only when every attempt has
    // failed, and then it is the last one.
    while (!winner && !race->outcomes.empty()) {
      Outcome o = std::move(race->outcomes.front());
      race->outcomes.pop_front();
      if (o.error)
        last_error = std::move(o.error);
      else
        winner = o.index;
    }
    if (winner) break;
    if (race->pending == 0) {
      failure = last_error.value_or("all connection attempts failed");
      break;
    }
    // Cancelling the timer wakes this wait with an error but keeps its expiry, so each new wait
    // still counts towards the same overall limit. A wait that ends without an error means the
    // limit has passed.
    auto [ec] = co_await race->wake.async_wait(tuple_awaitable);
    if (!ec) {
      failure = "connection attempts timed out";
      break;
    }
  }

  // Cancel every other attempt and close streams that lost.
  race->decided = true;
  race->wake.cancel();
  for (std::size_t i = 0; i < race->sockets.size(); ++i) {
    if (winner && i == *winner) continue;
    std::error_code ignored;
    race->sockets[i]->close(ignored);
  }
  race->outcomes.clear();
  RaceResult r;
  if (winner)
    r.socket.emplace(std::move(*race->sockets[*winner]));
  else
    r.error = std::move(failure);
  co_return r;
}

}  // namespace

asio::awaitable<Result<tcp::socket>> race_connect(asio::any_io_executor ex, std::vector<tcp::endpoint> endpoints,
                                                  std::chrono::steady_clock::duration race_limit) {
  auto race = std::make_shared<Race>(asio::make_strand(ex));
  RaceResult r = co_await asio::co_spawn(race->strand, run_race(race, std::move(endpoints), race_limit),
                                         asio::use_awaitable);
  if (r.socket) co_return Result<tcp::socket>(std::move(*r.socket));
  co_return Result<tcp::socket>(fail(std::move(r.error)));
}

asio::awaitable<Result<tcp::socket>> happy_eyeballs_connect(asio::any_io_executor ex, std::string host,
                                                            std::uint16_t port,
                                                            std::chrono::steady_clock::duration race_limit) {
  tcp::resolver resolver(ex);
  auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port), tuple_awaitable);
  if (ec) co_return Result<tcp::socket>(fail(ec.message()));
  std::vector<tcp::endpoint> endpoints;
  for (const auto& r : results) endpoints.push_back(r.endpoint());
  if (endpoints.empty()) co_return Result<tcp::socket>(fail("could not resolve host: " + host));
  // A lone address is connected directly, so `race_limit` applies neither here nor to the look-up
  // above.
  if (endpoints.size() == 1) {
    tcp::socket s(ex);
    auto [cec] = co_await s.async_connect(endpoints.front(), tuple_awaitable);
    if (cec) co_return Result<tcp::socket>(fail(cec.message()));
    co_return Result<tcp::socket>(std::move(s));
  }
  co_return co_await race_connect(ex, std::move(endpoints), race_limit);
}

bool enable_keepalive(int fd) {
  int on = 1, idle = 15, interval = 3;
  // The chain stops at the first refusal, so `errno` still belongs to the call that failed when
  // the message is built.
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0) {
    std::string msg = "[telnet] failed to enable TCP keepalive: " + std::system_category().message(errno) + "\n";
    std::fputs(msg.c_str(), stderr);
    return false;
  }
  return true;
}

TelnetConnection::TelnetConnection(asio::any_io_executor ex, ConnectionOptions options)
    : inner(std::make_shared<InnerCell>()),
      buffer(std::make_shared<ReceivedBytes>()),
      gmcp_active(std::make_shared<std::atomic<bool>>(false)),
      mxp_enabled(std::make_shared<std::atomic<bool>>(false)),
      closed(std::make_shared<std::atomic<bool>>(false)),
      stopped(std::make_shared<std::atomic<bool>>(false)),
      ex_(std::move(ex)),
      options_(options) {}

asio::awaitable<Result<void>> TelnetConnection::connect(std::string host, std::uint16_t port) {
  auto sock = co_await happy_eyeballs_connect(ex_, host, port, options_.race_limit);
  if (!sock) {
    stopped->store(true);
    co_return fail(sock.error());
  }
  enable_keepalive(sock->native_handle());
  // Must come before the reader starts, or it could wipe out a close the reader has already
  // noticed.
  closed->store(false);
  auto stream = std::make_shared<detail::Stream>(std::move(*sock), ex_);
  {
    auto g = co_await inner->lock.lock();
    inner->value.writer = std::make_shared<detail::WriteHalf>(stream);
    inner->value.shutdown_tx = std::make_shared<detail::StopSender>(stream);
    std::lock_guard l(inner->stream_mutex);
    inner->stream = stream;
  }
  // Started only once the writer is installed: a reader that ended sooner would find no writer to
  // remove, and a dead stream would keep one.
  asio::co_spawn(stream->strand, reader_task(stream, closed, buffer, inner), asio::detached);
  co_return Result<void>();
}

asio::awaitable<void> TelnetConnection::send(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back('\r');
  bytes.push_back('\n');
  co_await send_raw(std::move(bytes));
}

asio::awaitable<void> TelnetConnection::send_raw(std::vector<std::uint8_t> bytes) {
  // Held until the whole write is done, so the bytes of two senders never mix. Whoever wants the
  // lock meanwhile waits for the peer to accept the data, or for abort_writes.
  auto g = co_await inner->lock.lock();
  auto writer = inner->value.writer;
  if (!writer) co_return;
  co_await asio::co_spawn(writer->stream->strand, write_all(writer->stream, std::move(bytes)),
                          asio::use_awaitable);
}

asio::awaitable<void> TelnetConnection::disconnect() {
  std::shared_ptr<detail::Stream> stream;
  {
    // This mutex can be taken while a write holds the async lock, which is how the stream is
    // reached at all. It is released before the wait below.
    std::lock_guard l(inner->stream_mutex);
    stream = inner->stream.lock();
  }
  // Free the lock from a write that a non-reading peer would block forever.
  if (stream) stream->abort_writes();
  auto g = co_await inner->lock.lock();
  stopped->store(true);
  // The move leaves the member null, so a second call has no signal left to send.
  if (auto tx = std::move(inner->value.shutdown_tx)) tx->send();
  inner->value.writer.reset();
}

asio::awaitable<void> TelnetConnection::idle_out() {
  // Set here because the reader, once stopped on request, does not set it. The writer is left for
  // the reader task to remove as it ends.
  closed->store(true);
  std::shared_ptr<detail::Stream> stream;
  {
    std::lock_guard l(inner->stream_mutex);
    stream = inner->stream.lock();
  }
  if (stream) stream->abort_writes();
  auto g = co_await inner->lock.lock();
  if (auto tx = std::move(inner->value.shutdown_tx)) tx->send();
}

int TelnetConnection::native_handle() const {
  std::lock_guard l(inner->stream_mutex);
  auto s = inner->stream.lock();
  // The weak pointer is empty before connect and once the reader and writer have let go of the
  // stream; both cases give -1.
  return s && s->socket.is_open() ? s->socket.native_handle() : -1;
}

asio::awaitable<std::string> TelnetConnection::process_telnet_data(std::span<const std::uint8_t> bytes,
                                                                   const EventSink& sink,
                                                                   TelnetParserState& state) {
  co_return co_await telnet::process_telnet_data(*this, bytes, sink, state);
}

asio::awaitable<void> TelnetConnection::send_gmcp_registration() {
  co_await telnet::send_gmcp_registration(*this);
}

// Takes the handle by value, so the shared flags and stream cell outlive the caller's copy during
// the delay.
asio::awaitable<void> registration_fallback(TelnetConnection conn) {
  asio::steady_timer t(co_await asio::this_coro::executor, conn.options().registration_fallback);
  co_await t.async_wait(tuple_awaitable);
  if (!conn.gmcp_active->load()) co_await conn.send_gmcp_registration();
}

void start_registration_fallback(const TelnetConnection& conn) {
  asio::co_spawn(conn.executor(), registration_fallback(conn), asio::detached);
}

asio::awaitable<Result<void>> resend_gmcp_registration(std::optional<TelnetConnection> conn) {
  if (!conn) co_return fail("Not connected");
  co_await conn->send_gmcp_registration();
  co_return Result<void>();
}

}  // namespace brimble::telnet
