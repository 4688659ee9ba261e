/*
 * One thread accepts connections and starts another for each of them, which reads the request,
 * records it, asks the handler for a Plan and writes the plan's bytes. Plans are raw bytes, so a
 * test can send unfinished answers as easily as whole ones. A pipe is the stop signal: the
 * destructor writes one byte to it, which wakes the threads polling it, and then joins them. The
 * handler runs on the connection threads and outside the lock, so a handler that shares data has
 * to guard it itself.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the service tests: one request per connection,
// answered with whatever bytes the handler plans, optionally left hanging.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace svc_test {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Compares names without regard to case, as HTTP does, and returns a copy of the first match.
  // The casts matter because tolower is undefined for negative char values.
  std::optional<std::string> header(std::string_view name) const {
    for (auto& [k, v] : headers) {
      if (k.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < k.size(); ++i)
        same = same && std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      if (same) return v;
    }
    return std::nullopt;
  }
};

// The bytes go out exactly as given, so the headers must already be right. Without hang the
// connection is closed after the last byte.
struct Plan {
  std::string raw;    // bytes to write (status line, headers, body)
  bool hang = false;  // then keep the connection open, silent, until the server stops
};

inline std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// A whole reply with Content-Length and Connection: close.
inline Plan reply(int status, const std::string& body, const std::string& content_type = "text/plain",
                  const std::vector<std::string>& extra = {}) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  // An empty type leaves the header out altogether, which redirect relies on.
  if (!content_type.empty()) r += "Content-Type: " + content_type + "\r\n";
  // An extra is a full header line without its line end, such as "Location: /b".
  for (auto& h : extra) r += h + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  r += body;
  return Plan{std::move(r), false};
}

inline Plan redirect(int status, const std::string& location) {
  return reply(status, "", "", {"Location: " + location});
}

// The status line and headers promise a body that never comes.
inline Plan stall_after_headers(int status, std::size_t promised, const std::string& first_bytes = "") {
  // The client keeps waiting as long as promised is larger than first_bytes: with 500 and
  // "partial", 493 bytes are missing.
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: text/plain\r\n" +
                  "Content-Length: " + std::to_string(promised) + "\r\n\r\n" + first_bytes;
  return Plan{std::move(r), true};
}

// Both this and close_silently send nothing; here the client is left waiting, there it sees the
// connection close.
inline Plan never_answer() { return Plan{"", true}; }
inline Plan close_silently() { return Plan{"", false}; }

class LoopbackHttp {
 public:
  using Handler = std::function<Plan(const HttpRequest&)>;

  // The socket is listening before the thread starts, so a test can connect as soon as the
  // constructor returns: early connections wait in the queue.
  explicit LoopbackHttp(Handler h) : handler_(std::move(h)) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so several servers can run at once; getsockname
    // reads the choice back.
    a.sin_port = 0;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0)
      throw std::runtime_error("bind/listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started in the body and not in the initialiser list, because accept_loop uses members that
    // are declared after acceptor_.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackHttp() {
    // Nobody reads this byte, so it stays in the pipe and wakes each thread that polls it, now or
    // later.
    char c = 'x';
    (void)!::write(stop_[1], &c, 1);
    // Joined first: after this nothing adds to conns_, so the list taken below is complete.
    acceptor_.join();
    std::vector<std::thread> ts;
    {
      std::lock_guard<std::mutex> g(mu_);
      // Taken out so that the joins run without mu_. A connection thread may still need the lock
      // to record its request, and joining it under the lock would deadlock.
      ts.swap(conns_);
    }
    for (auto& t : ts) t.join();
    ::close(listen_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  std::uint16_t port() const { return port_; }
  // Has no trailing slash, so callers add a path that starts with one.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Returns a copy, since connection threads may still add to the list.
  std::vector<HttpRequest> requests() const {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }
  std::size_t count(std::string_view target) const {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(), [&](const HttpRequest& r) { return r.target == target; }));
  }
  int accepted() const { return accepted_.load(); }

 private:
  // Waits without a time limit for fd or the stop signal, and stop wins when both are ready. A
  // hang-up on fd counts as readable too, so that the following read sees the end.
  bool wait_readable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[1].revents & POLLIN)) return false;
      if (p[0].revents) return true;
    }
  }

  void accept_loop() {
    for (;;) {
      if (!wait_readable(listen_)) return;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard<std::mutex> g(mu_);
      conns_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string in;
    char buf[65536];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      if (!wait_readable(fd)) return done(fd);
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return done(fd);
      in.append(buf, static_cast<std::size_t>(n));
      // Searches from the start each time, so an end mark split between two reads is still found.
      head_end = in.find("\r\n\r\n");
    }
    HttpRequest req;
    std::string head = in.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // The target lies between the first and the last space: in "GET /x HTTP/1.1" these are at 3
    // and 6, which leaves the two characters "/x".
    auto sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        req.headers.emplace_back(line.substr(0, colon), v);
      }
      pos = e + 2;
    }
    std::size_t want = 0;
    if (auto cl = req.header("Content-Length")) want = std::stoul(*cl);
    // The last read may have brought in the start of the body. The loop fetches the rest, and
    // without a Content-Length it waits for nothing more.
    req.body = in.substr(head_end + 4);
    while (req.body.size() < want) {
      if (!wait_readable(fd)) return done(fd);
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      // Recorded before the reply goes out, so a client that has its answer will find its request
      // in requests().
      requests_.push_back(req);
    }
    Plan plan = handler_(req);
    std::size_t off = 0;
    while (off < plan.raw.size()) {
      // send may take just part of the bytes, hence the offset. MSG_NOSIGNAL turns a client that
      // has hung up into an error here, where SIGPIPE would end the test program.
      ssize_t n = ::send(fd, plan.raw.data() + off, plan.raw.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    // Just the stop pipe is watched, so a client that gives up does not end this thread; the
    // server's destructor does.
    if (plan.hang) {
      pollfd p = {stop_[0], POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
    }
    done(fd);
  }

  static void done(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  Handler handler_;
  int listen_ = -1;
  // The threads poll the read end, [0], and the destructor writes to [1].
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  // Guards conns_ and requests_, and is mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  std::vector<std::thread> conns_;
  std::vector<HttpRequest> requests_;
  // Atomic because tests read it without mu_ while the acceptor counts.
  std::atomic<int> accepted_{0};
};

}  // namespace svc_test
