/*
 * Listens on a real TCP port, plays a script of steps to each client that connects and records
 * what the clients send. One thread runs io_ and with it the accept, read, write and timer
 * handlers; calls from test threads that touch a socket are posted to it. The script, the client
 * list and the received bytes are shared under m_, and cv_ wakes waiting tests after an accept or
 * a read. The end of the code holds a listener that leaves connections unanswered and a helper
 * that finds a free port.
 */
#include "fake_game_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <stdexcept>

namespace brimble::testing {

using asio::ip::tcp;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Pending handlers hold the client by shared_ptr, so its socket, timer and read buffer outlive the
// operation using them. The fields eof, read_pending and bytes are touched under m_; the socket
// and timer are used on the io thread.
struct FakeGameServer::Client {
  Client(asio::io_context& io, std::size_t i) : socket(io), timer(io), index(i) {}
  tcp::socket socket;
  asio::steady_timer timer;
  std::size_t index;
  std::array<std::uint8_t, 65536> area{};
  bool eof = false;
  bool read_pending = false;
  Bytes bytes;  // everything this client sent
};

FakeGameServer::FakeGameServer(std::string bind_address, std::uint16_t port) : acceptor_(io_) {
  tcp::endpoint ep(asio::ip::make_address(bind_address), port);
  acceptor_.open(ep.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  // Without this a listener on the IPv6 wildcard address could take IPv4 connections on the same
  // port as well.
  if (ep.address().is_v6()) acceptor_.set_option(asio::ip::v6_only(true));
  acceptor_.bind(ep);
  acceptor_.listen();
  // With port 0 the system picks one, so the real number is read back.
  port_ = acceptor_.local_endpoint().port();
  // The accept must be pending before the thread starts, or io_.run() would find no work and
  // return at once.
  start_accept();
  thread_ = std::thread([this] { io_.run(); });
}

FakeGameServer::~FakeGameServer() {
  // Makes run() return without waiting for pending operations; after the join no handler can touch
  // the members being destroyed.
  io_.stop();
  thread_.join();
}

// The script is read again by index at each step, so a client already under way goes on with the
// new script at its next index.
void FakeGameServer::set_script(std::vector<Step> script) {
  std::lock_guard l(m_);
  script_ = std::move(script);
}

void FakeGameServer::start_accept() {
  std::size_t index;
  {
    std::lock_guard l(m_);
    // The next accept starts only after this client is appended, and clients are not removed, so
    // the index stays its position in clients_.
    index = clients_.size();
  }
  auto c = std::make_shared<Client>(io_, index);
  acceptor_.async_accept(c->socket, [this, c](std::error_code ec) {
    if (ec) return;
    {
      std::lock_guard l(m_);
      clients_.push_back(c);
    }
    cv_.notify_all();
    start_read(c);
    run_script(c, 0);
    start_accept();
  });
}

void FakeGameServer::start_read(std::shared_ptr<Client> c) {
  {
    std::lock_guard l(m_);
    // One read at a time per client, since two would share the same buffer. With reading switched
    // off the chain of reads simply ends here.
    if (!reading_ || c->read_pending || c->eof) return;
    c->read_pending = true;
  }
  c->socket.async_read_some(asio::buffer(c->area), [this, c](std::error_code ec, std::size_t n) {
    {
      std::lock_guard l(m_);
      c->read_pending = false;
      // An error counts as the end too, so a reset connection also satisfies wait_for_eof.
      if (ec || n == 0) {
        c->eof = true;
      } else {
        Bytes got(c->area.begin(), c->area.begin() + static_cast<std::ptrdiff_t>(n));
        c->bytes.insert(c->bytes.end(), got.begin(), got.end());
        received_.push_back({c->index, Clock::now(), std::move(got)});
      }
    }
    cv_.notify_all();
    if (!ec && n > 0) start_read(c);
  });
}

// The caller must hold m_. The search covers everything the client has sent so far, so a needle
// may span several reads or have arrived before the step began.
bool FakeGameServer::client_has(std::size_t client, const Bytes& needle) const {
  const Bytes& hay = clients_[client]->bytes;
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

void FakeGameServer::run_script(std::shared_ptr<Client> c, std::size_t step) {
  Step s;
  {
    std::lock_guard l(m_);
    if (step >= script_.size()) return;
    s = script_[step];
  }
  // Drops whatever arguments the handler gets, errors included, so a failed wait or write still
  // moves on to the next step.
  auto next = [this, c, step](auto&&...) { run_script(c, step + 1); };
  switch (s.kind) {
    case Step::Kind::Send: {
      // Shared with the handler because the bytes must stay alive until the write is done.
      auto data = std::make_shared<Bytes>(std::move(s.bytes));
      asio::async_write(c->socket, asio::buffer(*data), [next, data](std::error_code, std::size_t) { next(); });
      break;
    }
    case Step::Kind::Delay:
      c->timer.expires_after(s.time);
      c->timer.async_wait(next);
      break;
    case Step::Kind::WaitFor: {
      // Poll every few milliseconds; simple and good enough for tests.
      auto deadline = std::make_shared<Clock::time_point>(Clock::now() + s.time);
      auto needle = std::make_shared<Bytes>(std::move(s.bytes));
      // The closure holds itself only weakly; the pending wait owns it, so a server stopped
      // mid-wait frees it with the wait.
      auto poll = std::make_shared<std::function<void()>>();
      std::weak_ptr<std::function<void()>> weak = poll;
      *poll = [this, c, deadline, needle, weak, next] {
        bool has;
        {
          std::lock_guard l(m_);
          has = client_has(c->index, *needle);
        }
        // Running out of time is no failure: the script goes on as if the needle had come.
        if (has || Clock::now() >= *deadline) {
          next();
          return;
        }
        c->timer.expires_after(std::chrono::milliseconds(2));
        c->timer.async_wait([self = weak.lock()](std::error_code) { (*self)(); });
      };
      (*poll)();
      break;
    }
    case Step::Kind::Flood: {
      // Whole chunks in writes of about 256 KiB, so the flood stays cheap for the server.
      auto block = std::make_shared<Bytes>();
      // A 1000-byte chunk is repeated 262 times, giving 262000 bytes; one larger than 256 KiB goes
      // in once. The inner max avoids dividing by zero when the chunk is empty.
      const std::size_t per = std::max<std::size_t>(1, (256 << 10) / std::max<std::size_t>(1, s.bytes.size()));
      for (std::size_t i = 0; i < per; ++i) block->insert(block->end(), s.bytes.begin(), s.bytes.end());
      auto deadline = Clock::now() + s.time;
      auto left = std::make_shared<std::uint64_t>(s.total);
      // As above: the pending write owns the closure, not the closure itself.
      auto write = std::make_shared<std::function<void()>>();
      std::weak_ptr<std::function<void()>> weak = write;
      *write = [this, c, block, deadline, left, weak, next] {
        // The flood ends at its byte total or its time limit, whichever comes first.
        if (*left == 0 || Clock::now() >= deadline) {
          next();
          return;
        }
        // The last write is cut to what is left, so it may stop in the middle of a chunk.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(*left, block->size()));
        asio::async_write(c->socket, asio::buffer(block->data(), n),
                          [this, left, self = weak.lock(), next](std::error_code ec, std::size_t sent) {
                            // Counted before the error check, as a failed write may still have
                            // sent part of its block.
                            flooded_ += sent;
                            *left -= std::min<std::uint64_t>(*left, sent);
                            if (ec) {
                              next();
                              return;
                            }
                            (*self)();
                          });
      };
      (*write)();
      break;
    }
    // Does not call next, so steps after a Close are not run. A read still pending finishes with
    // an error and marks the client as ended.
    case Step::Kind::Close: {
      std::error_code ignored;
      c->socket.shutdown(tcp::socket::shutdown_both, ignored);
      c->socket.close(ignored);
      break;
    }
  }
}

void FakeGameServer::send(Bytes b) {
  asio::post(io_, [this, b = std::make_shared<Bytes>(std::move(b))] {
    std::shared_ptr<Client> c;
    {
      std::lock_guard l(m_);
      if (clients_.empty()) return;
      // Goes to the client that connected last; with no client the bytes are dropped.
      c = clients_.back();
    }
    asio::async_write(c->socket, asio::buffer(*b), [b, c](std::error_code, std::size_t) {});
  });
}

void FakeGameServer::close_client() {
  asio::post(io_, [this] {
    // Closing does not run the cancelled handlers inline; they come later through io_, so holding
    // m_ here cannot deadlock with them.
    std::lock_guard l(m_);
    if (clients_.empty()) return;
    std::error_code ignored;
    clients_.back()->socket.shutdown(tcp::socket::shutdown_both, ignored);
    clients_.back()->socket.close(ignored);
  });
}

// Switching off does not cancel a read already pending, so up to 65536 more bytes per client may
// still be recorded. Switching on has to restart the reads, because each chain ended while reading
// was off.
void FakeGameServer::set_reading(bool on) {
  std::vector<std::shared_ptr<Client>> cs;
  {
    std::lock_guard l(m_);
    reading_ = on;
    cs = clients_;
  }
  if (on)
    for (auto& c : cs) asio::post(io_, [this, c] { start_read(c); });
}

bool FakeGameServer::wait_for_client(Clock::duration most) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, most, [&] { return !clients_.empty(); });
}

bool FakeGameServer::wait_until(const std::function<bool(const Bytes&)>& pred, Clock::duration most) {
  std::unique_lock l(m_);
  // The predicate sees the bytes of all clients joined in order of arrival. It runs with m_ held,
  // so it must not call methods of this server that lock it.
  return cv_.wait_for(l, most, [&] {
    Bytes all;
    for (const auto& r : received_) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
    return pred(all);
  });
}

bool FakeGameServer::wait_for_bytes(std::size_t n, Clock::duration most) {
  return wait_until([n](const Bytes& b) { return b.size() >= n; }, most);
}

bool FakeGameServer::wait_for_eof(Clock::duration most) {
  std::unique_lock l(m_);
  // Looks at the latest client only; an earlier one that has ended does not count.
  return cv_.wait_for(l, most, [&] { return !clients_.empty() && clients_.back()->eof; });
}

std::size_t FakeGameServer::clients() const {
  std::lock_guard l(m_);
  return clients_.size();
}

std::vector<FakeGameServer::Received> FakeGameServer::received() const {
  std::lock_guard l(m_);
  return received_;
}

Bytes FakeGameServer::received_bytes() const {
  std::lock_guard l(m_);
  Bytes all;
  for (const auto& r : received_) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
  return all;
}

namespace {

// A colon in the address selects IPv6. The filled address and its length go back to the caller for
// later use, and the caller owns the returned descriptor.
int bound_socket(const std::string& bind_address, std::uint16_t port, sockaddr_storage& ss, socklen_t& len) {
  std::memset(&ss, 0, sizeof ss);
  int family;
  if (bind_address.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, bind_address.c_str(), &a->sin6_addr);
    len = sizeof *a;
    family = AF_INET6;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, bind_address.c_str(), &a->sin_addr);
    len = sizeof *a;
    family = AF_INET;
  }
  int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0)
    throw std::runtime_error("fake server: bind failed");
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

}  // namespace

UnresponsiveListener::UnresponsiveListener(std::string bind_address) {
  sockaddr_storage ss;
  socklen_t len;
  listen_fd_ = bound_socket(bind_address, 0, ss, len);
  ::listen(listen_fd_, 0);
  port_ = port_of(listen_fd_);
  // The address still holds port 0 from the bind, so the chosen port is put in before connecting
  // to it.
  if (ss.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(port_);
  else
    reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(port_);
  // Fill the accept queue; connections past it get no answer to their SYN.
  for (int i = 0; i < 8; ++i) {
    // Non-blocking, because a connect to a full queue would otherwise hang here. The descriptors
    // stay open until the destructor so that they keep the queue filled.
    int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
    fillers_.push_back(fd);
  }
  ::usleep(100 * 1000);
}

UnresponsiveListener::~UnresponsiveListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
}

// The system picks the port through a bind to 0. Closing the socket gives it up again, so it is
// known to be free only at that moment and is not reserved.
std::uint16_t unused_port(const std::string& bind_address) {
  sockaddr_storage ss;
  socklen_t len;
  int fd = bound_socket(bind_address, 0, ss, len);
  std::uint16_t p = port_of(fd);
  ::close(fd);
  return p;
}

}  // namespace brimble::testing
