// The whole road under a flood from a server faster than the page: memory stays bounded,
// every line arrives in order, and a disconnect is answered at once.
#include <fstream>
#include <unistd.h>

#include "../support/queue_shell.hpp"
#include "support.hpp"
#include "telnet/session.hpp"

namespace brimble::telnet {
namespace {

using brimble::testing::eventually;
using brimble::testing::FakeGameServer;
using brimble::testing::QueueShell;
using brimble::testing::Step;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double rss_mb() {
  std::ifstream f("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  f >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// A "line" payload's id and its first segment's text, read without a JSON parser.
struct Seen {
  std::uint64_t id = 0;
  std::string_view text;
};
Seen read_line(std::string_view payload) {
  Seen s;
  constexpr std::string_view kId = "{\"type\":\"line\",\"line_id\":";
  if (!payload.starts_with(kId)) return s;
  s.id = std::strtoull(payload.data() + kId.size(), nullptr, 10);
  constexpr std::string_view kText = "\"text\":\"";
  if (auto at = payload.find(kText); at != std::string_view::npos) {
    s.text = payload.substr(at + kText.size());
    s.text = s.text.substr(0, s.text.find('"'));
  }
  return s;
}

class Flood : public ::testing::Test {
 protected:
  Flood() { app.state = std::make_shared<AppStateHolder>(); }
  ~Flood() override {
    app.stop();
    app.state.reset();
  }

  // Counts lines, checks their numbers and (when given) their texts; the drainer's thread only.
  void on_event(const Outgoing& o) {
    if (o.kind == Outgoing::Kind::Reply) replied = true;
    if (o.name != "mud-output") return;
    const std::string payload = payload_of(o);
    Seen s = read_line(payload);
    if (s.id == 0) return;
    if (s.id != lines + 1) out_of_order = true;
    if (expect_text && s.text != expect_text(lines)) wrong_text = true;
    ++lines;
  }
  void connect(std::uint16_t port) {
    auto r = testing::run_on(app.runtime(), connect_session(app, app.state, "127.0.0.1", port));
    ASSERT_TRUE(r) << r.error();
  }
  // Until the page could see the reply: it travels behind the events already queued.
  std::chrono::milliseconds disconnect() {
    auto t0 = Clock::now();
    testing::run_on(app.runtime(), disconnect_session(app, app.state));
    replied = false;
    shell.reply(1);
    EXPECT_TRUE(eventually([&] { return replied.load(); }, 60000ms));
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  }

  std::atomic<std::uint64_t> lines{0};
  std::atomic<bool> out_of_order{false}, wrong_text{false}, replied{false};
  std::function<std::string(std::uint64_t)> expect_text;
  QueueShell shell{[this](const Outgoing& o) { on_event(o); }};
  App app{shell, 2};
};

// 82-byte lines, numbered within a chunk of 1000.
std::string numbered(std::uint64_t i) {
  std::string t = "flood " + std::to_string(i % 1000);
  t.resize(80, '.');
  return t;
}
std::string numbered_chunk() {
  std::string c;
  for (int i = 0; i < 1000; ++i) c += numbered(static_cast<std::uint64_t>(i)) + "\r\n";
  return c;
}

TEST_F(Flood, APausedPageStopsTheServerAndLosesNothing) {
  const std::string chunk = numbered_chunk();
  const std::uint64_t total = 400 * chunk.size();
  FakeGameServer server;
  server.set_script({Step::flood(chunk, total, 120s)});
  expect_text = numbered;
  shell.set_draining(false);
  connect(server.port());

  // The server gets stuck: the events wait in the queue, the bytes in the buffers.
  auto stuck = [&] {
    std::uint64_t before = server.flooded();
    std::this_thread::sleep_for(200ms);
    return before > 0 && server.flooded() == before;
  };
  ASSERT_TRUE(eventually(stuck, 60000ms));
  EXPECT_LT(server.flooded(), total);
  EXPECT_LE(shell.queued(), kMaxBacklogEvents + kStepBytes / 80 + 4) << "one step past the limit at most";
  EXPECT_EQ(lines.load(), 0u);

  shell.set_draining(true);
  ASSERT_TRUE(eventually([&] { return lines.load() == total / 82; }, 120000ms)) << lines.load();
  EXPECT_FALSE(out_of_order.load());
  EXPECT_FALSE(wrong_text.load());
  EXPECT_LT(disconnect(), 5000ms);
}

TEST_F(Flood, OneGigabyteKeepsMemoryBoundedAndDisconnectAnswersAtOnce) {
  // Coloured 80-column lines like a fight scrolling by.
  std::string chunk;
  for (int i = 0; i < 500; ++i)
    chunk += "\x1b[1;31mThe troll\x1b[0m hits you with a \x1b[38;5;" + std::to_string(i % 256) +
             "mrusty axe\x1b[0m and you stagger back, bleeding from the cut " + std::to_string(i) + "\r\n";
  const std::uint64_t total = 1ull << 30;
#ifdef __SANITIZE_ADDRESS__
  // Several times slower under the sanitizer: still well past every buffer of ours.
  const std::uint64_t kFlowed = 32u << 20;
  const auto kMost = 150000ms;  // a loaded machine shares its cores with the other test stages
#else
  const std::uint64_t kFlowed = 128u << 20;
  const auto kMost = 60000ms;
#endif
  FakeGameServer server;
  server.set_script({Step::flood(chunk, total, kMost + 30s)});
  shell.set_cost_per_event(5us);  // a page showing 200,000 lines a second
  const double start = rss_mb();
  std::atomic<double> peak{start};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), rss_mb());
      std::this_thread::sleep_for(20ms);
    }
  });
  connect(server.port());
  const auto t0 = Clock::now();
  // Well into the flood: far more than any buffer of ours holds.
  EXPECT_TRUE(eventually([&] { return server.flooded() >= kFlowed; }, kMost)) << server.flooded();
  const auto flowed = server.flooded();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const std::size_t queued = shell.queued();
  const auto answered = disconnect();
  EXPECT_TRUE(server.wait_for_eof(10s));
  EXPECT_LT(server.flooded(), total) << "the disconnect came before the flood's end";
  sampling = false;
  sampler.join();
  std::printf("[flood] %.0f MB in %.1f s, %.0f lines/s to the page; RSS %.0f MB at the start, "
              "%.0f MB at the peak; %zu events queued; disconnect answered in %lld ms\n",
              static_cast<double>(flowed) / 1e6, secs, static_cast<double>(lines.load()) / secs, start,
              peak.load(), queued, static_cast<long long>(answered.count()));
#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer keeps freed blocks in quarantine (256 MB by default): no bound to check there.
  EXPECT_LT(peak.load() - start, 200.0) << "memory must not follow the flood";
#endif
  EXPECT_LT(answered, 5000ms);
  EXPECT_FALSE(out_of_order.load());
}

}  // namespace
}  // namespace brimble::telnet
