// The connection against a real game server: Debian's TinyMUX on 127.0.0.1 with a
// fresh copy of its starter game. Skips when the server is not installed or does not
// come up within 5 s.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "../support/fake_game_server.hpp"
#include "../support/runtime_test.hpp"
#include "telnet/connection.hpp"

namespace brimble::telnet {
namespace {

namespace fs = std::filesystem;
using brimble::testing::Bytes;
using brimble::testing::unused_port;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 5s;

std::string installer() {
  const char* e = std::getenv("TINYMUX_INSTALL");
  return e && *e ? e : "/usr/games/tinymux-install";
}

// Starts argv[0] in `dir` without a shell, in a process group of its own, outputs to
// `log`. Answers the pid, or -1.
pid_t start_in(const fs::path& dir, const std::vector<std::string>& argv, const fs::path& log,
               const std::string& ld_library_path = {}) {
  // Everything the child needs is built before fork: the io threads may hold the heap lock.
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e)
    if (ld_library_path.empty() || std::string_view(*e).substr(0, 16) != "LD_LIBRARY_PATH=") env_store.push_back(*e);
  if (!ld_library_path.empty()) env_store.push_back("LD_LIBRARY_PATH=" + ld_library_path);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* log_c = log.c_str();
  const char* dir_c = dir.c_str();
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  int in = open("/dev/null", O_RDONLY);
  int out = open(log_c, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
  if (chdir(dir_c) != 0) _exit(126);
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

// Waits at most `most` for the child; kills its group if it is still running then.
// Answers its exit code, or -1 when it had to be killed or ended by a signal.
int reap(pid_t pid, std::chrono::milliseconds most) {
  auto end = std::chrono::steady_clock::now() + most;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    std::this_thread::sleep_for(20ms);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool listening(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  asio::error_code ec;
  s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// A fresh starter game in a temporary folder, stopped and removed on destruction.
class TinyMuxGame {
 public:
  // Empty when it runs; else why the test should skip.
  std::string start() {
    if (!fs::exists(installer())) return "TinyMUX is not installed (no " + installer() + ")";
    char tmpl[] = "/tmp/brimble-tinymux-XXXXXX";
    if (!mkdtemp(tmpl)) return std::string("cannot make a temporary folder: ") + std::strerror(errno);
    dir_ = tmpl;
    auto log = dir_ / "install.log";
    pid_t inst = start_in(dir_, {installer()}, log);
    if (inst < 0 || reap(inst, 30s) != 0 || !fs::exists(game() / "bin" / "netmux"))
      return "tinymux-install failed: " + read_file(log);

    port_ = unused_port();
    auto conf_file = game() / "netmux.conf";
    auto conf = std::regex_replace(read_file(conf_file), std::regex("^port\\s+\\d+", std::regex::multiline),
                                   "port " + std::to_string(port_), std::regex_constants::format_first_only);
    std::ofstream(conf_file, std::ios::trunc) << conf << "\nip_address 127.0.0.1\n";

    server_ = start_in(game(), {"./bin/netmux", "-c", "netmux.conf", "-p", "netmux.pid", "-e", "."},
                       dir_ / "server.log", (game() / "bin").string());
    if (server_ < 0) return std::string("cannot start netmux: ") + std::strerror(errno);
    auto end = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < end) {
      if (listening(port_)) return {};
      int status = 0;
      if (waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;
        return "netmux ended at start: " + read_file(dir_ / "server.log");
      }
      std::this_thread::sleep_for(100ms);
    }
    return "TinyMUX did not start within 5 s";
  }

  ~TinyMuxGame() {
    if (server_ > 0) {
      kill(-server_, SIGTERM);
      reap(server_, 2000ms);  // kills the group if it lingers
    }
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  std::uint16_t port() const { return port_; }

 private:
  fs::path game() const { return dir_ / "tinymux" / "game"; }
  fs::path dir_;
  pid_t server_ = -1;
  std::uint16_t port_ = 0;
};

// Passes every write on to the real connection and keeps a copy of each.
class TinyMuxPeer final : public TelnetPeer {
 public:
  explicit TinyMuxPeer(TelnetConnection& conn) : conn_(conn) {}
  asio::awaitable<void> send_raw(std::vector<std::uint8_t> bytes) override {
    {
      std::lock_guard l(mutex_);
      writes_.push_back(bytes);
    }
    co_await conn_.send_raw(std::move(bytes));
  }
  void set_mxp_enabled() override { conn_.set_mxp_enabled(); }
  void set_gmcp_active() override { conn_.set_gmcp_active(); }
  std::chrono::steady_clock::duration registration_spacing() const override {
    return conn_.registration_spacing();
  }
  std::vector<Bytes> writes() {
    std::lock_guard l(mutex_);
    return writes_;
  }

 private:
  TelnetConnection& conn_;
  std::mutex mutex_;
  std::vector<Bytes> writes_;
};

class TinyMuxTest : public brimble::testing::RuntimeTest {
 protected:
  static Bytes take_buffer(TelnetConnection& c) {
    std::lock_guard l(c.buffer->mutex);
    return std::exchange(c.buffer->bytes, {});
  }

  // Feeds what arrived through the state machine until `done` holds for the text so far
  // or `most` has passed; answers the text.
  std::string pump(TelnetConnection& c, TinyMuxPeer& peer, TelnetParserState& state, Bytes& raw,
                   const std::function<bool(const std::string&)>& done, std::chrono::milliseconds most) {
    std::string text;
    auto end = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < end && !done(text)) {
      auto batch = take_buffer(c);
      if (batch.empty()) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      raw.insert(raw.end(), batch.begin(), batch.end());
      text += run(peer_process(peer, std::move(batch), state));
    }
    return text;
  }

  static asio::awaitable<std::string> peer_process(TinyMuxPeer& peer, Bytes batch, TelnetParserState& state) {
    co_return co_await process_telnet_data(peer, batch, [](OutputEvent) {}, state);
  }

};

// Each expected write must appear in `writes`, in this order (other writes, such as a
// terminal type reply, may come between).
::testing::AssertionResult in_order(const std::vector<Bytes>& expected, const std::vector<Bytes>& writes) {
  auto at = writes.begin();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    at = std::find(at, writes.end(), expected[i]);
    if (at == writes.end()) return ::testing::AssertionFailure() << "answer #" << i << " was not written in order";
    ++at;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(TinyMuxTest, NegotiatesShowsTheBannerAndAnswersConnect) {
  TinyMuxGame game;
  if (auto why = game.start(); !why.empty()) GTEST_SKIP() << why;

  TelnetConnection conn(io_.get_executor());
  auto r = run(conn.connect("127.0.0.1", game.port()));
  ASSERT_TRUE(r) << r.error();
  TinyMuxPeer peer(conn);
  TelnetParserState state;
  Bytes raw;

  auto banner = pump(conn, peer, state, raw, [](const std::string& t) {
    return t.find("Welcome to TinyMUX") != std::string::npos;
  }, 5000ms);
  // Let any negotiation that trails the banner arrive too.
  banner += pump(conn, peer, state, raw, [](const std::string&) { return false; }, 1000ms);
  EXPECT_NE(banner.find("Welcome to TinyMUX"), std::string::npos) << banner;

  // Every negotiation the server sent, found by a separate scan of the raw bytes.
  std::vector<Bytes> expected;
  std::size_t negotiations = 0;
  {
    TelnetParserState scan;
    std::string ignored;
    std::size_t pos = 0;
    while (auto cmd = scan_telnet(raw, pos, scan, ignored)) {
      if (cmd->kind != TelnetCommand::Kind::Negotiation) continue;
      ++negotiations;
      auto answer = negotiation_answer(cmd->verb, cmd->option);
      if (!answer.bytes.empty()) expected.push_back(answer.bytes);
    }
  }
  EXPECT_GT(negotiations, 0u) << "TinyMUX sent no negotiation to check";
  EXPECT_TRUE(in_order(expected, peer.writes()));

  run(conn.send("connect wizard potrzebie"));
  auto reply = pump(conn, peer, state, raw, [](const std::string& t) {
    return t.find("Last connect was from") != std::string::npos || t.find("Limbo") != std::string::npos;
  }, 5000ms);
  EXPECT_TRUE(reply.find("Last connect was from") != std::string::npos || reply.find("Limbo") != std::string::npos)
      << reply;

  run(conn.disconnect());
}

}  // namespace
}  // namespace brimble::telnet
