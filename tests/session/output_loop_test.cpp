// The processing loop stepped pass by pass: no sleeping, the bytes put straight into
// the connection's buffer (or read from the fake server where the socket matters).
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <mutex>

#include "base/unicode.hpp"
#include "support.hpp"
#include "telnet/output_loop.hpp"

namespace brimble::telnet {
namespace {

using brimble::testing::bytes_of;
using brimble::testing::eventually;
using brimble::testing::FakeGameServer;
using brimble::testing::run_on;
using brimble::testing::Step;
using namespace std::chrono_literals;

std::string esc(std::string_view s) { return "\x1b" + std::string(s); }

asio::awaitable<void> send_on(TelnetConnection conn, const std::string& text) { co_await conn.send(text); }

class PassDriver : public ::testing::Test {
 protected:
  PassDriver() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    fresh();
  }
  ~PassDriver() override {
    loop_.reset();
    conn_.reset();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  void fresh(ConnectionOptions opts = {}, LoopHooks hooks = {}) {
    loop_.reset();
    conn_.emplace(io_.get_executor(), opts);
    events_.clear();
    loop_.emplace(
        *conn_,
        [this](OutputEvent e) {
          std::lock_guard l(m_);
          events_.push_back(std::move(e));
        },
        std::move(hooks));
  }
  // A loop with both hooks: a backlog the test sets itself, and steps recorded with the
  // number of events the sink had seen by then.
  struct StepSeen {
    std::vector<PassLine> lines;
    std::size_t events_before = 0;
  };
  void fresh_hooked() {
    backlog_ = std::make_shared<EventBacklog>();
    steps_.clear();
    LoopHooks hooks;
    hooks.backlog = backlog_;
    hooks.end_step = [this](std::vector<PassLine> lines) -> asio::awaitable<void> {
      std::lock_guard l(m_);
      seen_ += events_.size();
      events_.clear();
      if (!lines.empty()) steps_.push_back({std::move(lines), seen_});
      if (on_step_) on_step_();
      co_return;
    };
    seen_ = 0;
    fresh({}, std::move(hooks));
  }
  std::size_t buffered() {
    std::lock_guard l(conn_->buffer->mutex);
    return conn_->buffer->bytes.size();
  }
  void feed(std::string_view bytes) {
    std::lock_guard l(conn_->buffer->mutex);
    conn_->buffer->bytes.insert(conn_->buffer->bytes.end(), bytes.begin(), bytes.end());
  }
  bool pass() { return run_on(io_, loop_->pass()); }
  void passes(int n) {
    for (int i = 0; i < n; ++i) pass();
  }
  std::vector<OutputEvent> take() {
    std::lock_guard l(m_);
    return std::exchange(events_, {});
  }
  std::vector<std::string> take_json() {
    std::vector<std::string> out;
    for (auto& e : take()) out.push_back(to_json(e));
    return out;
  }
  static std::string line_json(std::uint64_t id, std::string_view segments) {
    return "{\"type\":\"line\",\"line_id\":" + std::to_string(id) + ",\"segments\":" + std::string(segments) + "}";
  }
  static std::string plain(std::string_view text) {
    return "[{\"text\":\"" + std::string(text) +
           "\",\"fg\":null,\"bg\":null,\"bold\":false,\"italic\":false,\"underline\":false}]";
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::optional<TelnetConnection> conn_;
  std::optional<OutputLoop> loop_;
  std::mutex m_;
  std::vector<OutputEvent> events_;
  std::shared_ptr<EventBacklog> backlog_;
  std::vector<StepSeen> steps_;
  std::size_t seen_ = 0;  // events delivered before the latest step ended
  std::function<void()> on_step_;
};

TEST_F(PassDriver, LinesAndTheirNumbers) {
  feed("text\r\n");
  EXPECT_TRUE(pass());
  EXPECT_EQ(take_json(), std::vector<std::string>{line_json(1, plain("text"))});

  // Blank lines and lines of carriage returns use no number; a CR inside a line is dropped.
  feed("\r\n\n\r\r\na\rb\r\n");
  pass();
  EXPECT_EQ(take_json(), std::vector<std::string>{line_json(2, plain("ab"))});

  // A line of escape sequences only is still a line, with no segments.
  feed(esc("[0m") + "\n" + esc("[1m") + esc("[31m") + "\r\n");
  pass();
  EXPECT_EQ(take_json(), (std::vector<std::string>{line_json(3, "[]"), line_json(4, "[]")}));

  // The style carries over to the next line, also across batches.
  feed("red\r\n");
  pass();
  auto ev = take();
  ASSERT_EQ(ev.size(), 1u);
  auto& line = std::get<LineEvent>(ev[0]);
  EXPECT_EQ(line.line_id, 5u);
  ASSERT_EQ(line.segments.size(), 1u);
  EXPECT_EQ(line.segments[0].fg, "#ff5555");  // bold brightens
  EXPECT_TRUE(line.segments[0].bold);
}

TEST_F(PassDriver, LineIdStartsAtOneForEveryLoop) {
  feed("one\r\ntwo\r\n");
  pass();
  EXPECT_EQ(take().size(), 2u);
  fresh();
  feed("again\r\n");
  pass();
  auto ev = take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<LineEvent>(ev[0]).line_id, 1u);
}

TEST_F(PassDriver, PromptAfterThirtyEmptyPasses) {
  feed("HP 10/10> ");
  pass();
  passes(29);
  EXPECT_TRUE(take().empty()) << "29 empty passes are not enough";
  pass();
  EXPECT_EQ(take_json(), std::vector<std::string>{line_json(1, plain("HP 10/10> "))});
  passes(40);
  EXPECT_TRUE(take().empty()) << "a delivered prompt is gone";

  // More bytes before the 30th empty pass continue the prompt instead.
  feed("Name: ");
  pass();
  passes(29);
  feed("Bob\r\n");
  pass();
  passes(31);
  EXPECT_EQ(take_json(), std::vector<std::string>{line_json(2, plain("Name: Bob"))});
}

TEST_F(PassDriver, NoPromptWhileInsideAnEscape) {
  for (std::string tail : {esc(""), esc("["), esc("[1;3"), esc("[38;5;")}) {
    fresh();
    feed("abc" + tail);
    passes(100);
    EXPECT_TRUE(take().empty()) << "tail " << tail.substr(1);
    feed("m!\n");  // the sequence and the line complete
    pass();
    auto ev = take();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(std::get<LineEvent>(ev[0]).line_id, 1u);
  }
  // A finished sequence at the end does not hold the prompt back.
  feed("abc" + esc("[1m"));
  pass();
  passes(30);
  auto ev = take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<LineEvent>(ev[0]).segments.at(0).text, "abc");

  EXPECT_FALSE(ends_inside_escape("plain"));
  EXPECT_FALSE(ends_inside_escape(esc("(B")));
  EXPECT_TRUE(ends_inside_escape(esc("[1m") + "x" + esc("[")));
}

TEST_F(PassDriver, APromptWithoutSegmentsStaysPending) {
  feed(esc("[0m"));
  pass();
  passes(90);
  EXPECT_TRUE(take().empty());
  feed("after\r\n");
  pass();
  auto ev = take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<LineEvent>(ev[0]).line_id, 1u);
  EXPECT_EQ(std::get<LineEvent>(ev[0]).segments.at(0).text, "after");
}

TEST_F(PassDriver, TelnetEventsComeBeforeTheBatchsLines) {
  const std::string gmcp = "\xff\xfa\xc9" R"(char.vitals {"hp":5})" "\xff\xf0";
  feed("one\r\n" + gmcp + "two\r\n\xff\xfb\x01" + "three\r\n");
  pass();
  auto ev = take();
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(std::get<GmcpEvent>(ev[0]), (GmcpEvent{"char.vitals", R"({"hp":5})"}));
  EXPECT_EQ(std::get<EchoModeEvent>(ev[1]).active, true);
  EXPECT_EQ(std::get<LineEvent>(ev[2]).line_id, 1u);
  EXPECT_EQ(std::get<LineEvent>(ev[4]).segments.at(0).text, "three");
}

TEST_F(PassDriver, MxpIsAnnouncedOnceOnTheNextPass) {
  feed("\xff\xfb\x5b<exit>north</exit>\r\n");  // WILL MXP: its own batch is still plain ANSI
  pass();
  auto first = take_json();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], line_json(1, plain("<exit>north</exit>")));
  feed("<exit>north</exit>\r\n");
  pass();
  auto second = take();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<MxpEnabledEvent>(second[0]));
  const auto& seg = std::get<LineEvent>(second[1]).segments.at(0);
  ASSERT_TRUE(seg.interactable);
  EXPECT_EQ(*seg.interactable, (Interactable{"exit", "north", {{"north", "north"}}}));
  passes(3);
  EXPECT_TRUE(take().empty());
}

void mxp_on(TelnetConnection& conn) { conn.mxp_enabled->store(true); }

TEST_F(PassDriver, ALineEndingInsideATagIsDeliveredAsText) {
  mxp_on(*conn_);
  feed("Exits: <exit\r\n>");  // the line ends inside a tag; the prompt is a lone ">"
  pass();
  auto ev = take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(std::get<LineEvent>(ev[1]).segments.at(0).text, "Exits: <exit");
  passes(kPromptIdlePasses);
  ev = take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<LineEvent>(ev[0]).segments.at(0).text, ">");

  // A tag cut off at the end of a read waits for the next read; the prompt then has it.
  feed("Go <send hr");
  pass();
  feed("ef=\"x\">on</send> > ");
  pass();
  EXPECT_TRUE(take().empty());
  passes(kPromptIdlePasses);
  ev = take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<LineEvent>(ev[0]).segments.at(1).interactable->menu, (std::vector<MenuItem>{{"X", "x"}}));
  EXPECT_TRUE(loop_->mxp_state().pending_chunk.empty());
}

TEST_F(PassDriver, AStrayOpenerHoldsBackNoLine) {
  mxp_on(*conn_);
  feed("HP < 50, <b 'hurt\r\n");
  pass();
  const std::string line = std::string(78, 'w') + "\r\n";
  std::size_t lines = 1, delivered = 0;
  std::string first;
  for (int batch = 0; batch < 128; ++batch) {  // 2 MB in 16 KiB batches
    for (auto& e : take()) {
      if (std::holds_alternative<MxpEnabledEvent>(e)) continue;
      const auto& segs = std::get<LineEvent>(e).segments;
      ASSERT_EQ(segs.size(), 1u);
      if (delivered++ == 0) first = segs[0].text;
    }
    ASSERT_EQ(delivered, lines) << "every line comes out with its own pass";
    std::string bytes;
    while (bytes.size() + line.size() <= 16 * 1024) {
      bytes += line;
      ++lines;
    }
    feed(bytes);
    pass();
    ASSERT_TRUE(loop_->mxp_state().pending_chunk.empty());
  }
  EXPECT_EQ(first, "HP < 50, <b 'hurt");
}

TEST_F(PassDriver, SupportAndVersionQueriesWriteNothing) {
  FakeGameServer server;
  server.set_script({Step::send("\xff\xfb\x5b"), Step::wait_for("\xff\xfd\x5b"),
                     Step::send("<SUPPORT>\r\n<VERSION>\r\n<support send exit>x\r\n<send href=\"go\">t</send>\r\n")});
  auto r = run_on(io_, conn_->connect("127.0.0.1", server.port()));
  ASSERT_TRUE(r) << r.error();
  std::vector<OutputEvent> all;
  ASSERT_TRUE(eventually([&] {
    pass();
    for (auto& e : take()) all.push_back(std::move(e));
    return all.size() >= 5;
  }));
  ASSERT_EQ(all.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<MxpEnabledEvent>(all[0]));
  EXPECT_TRUE(std::get<LineEvent>(all[1]).segments.empty());
  EXPECT_EQ(std::get<LineEvent>(all[3]).segments.at(0).text, "x");
  EXPECT_TRUE(std::get<LineEvent>(all[4]).segments.at(0).interactable);
  passes(kPromptIdlePasses);
  std::string got;
  for (const auto& rcv : server.received()) got.append(rcv.bytes.begin(), rcv.bytes.end());
  EXPECT_EQ(got, "\xff\xfd\x5b") << "only the answer to WILL MXP";
}

TEST_F(PassDriver, EndOfStreamFlushesThenReportsDisconnected) {
  feed("last words\r\nprompt> ");
  conn_->closed->store(true);
  EXPECT_FALSE(pass() && pass());
  auto ev = take_json();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[1], line_json(2, plain("prompt> ")));
  EXPECT_EQ(ev[2], R"({"type":"disconnected"})");
  EXPECT_FALSE(pass()) << "the loop has ended";
  EXPECT_TRUE(take().empty());
}

TEST_F(PassDriver, DisconnectFlushesThePromptWithoutDisconnected) {
  feed("prompt> ");
  pass();
  run_on(io_, conn_->disconnect());
  EXPECT_FALSE(pass());
  EXPECT_EQ(take_json(), std::vector<std::string>{line_json(1, plain("prompt> "))});
  EXPECT_FALSE(conn_->closed->load());

  // After a failed attempt nothing at all is delivered.
  fresh();
  auto r = run_on(io_, conn_->connect("127.0.0.1", brimble::testing::unused_port()));
  ASSERT_FALSE(r);
  EXPECT_FALSE(pass());
  EXPECT_TRUE(take().empty());
}

TEST_F(PassDriver, AnOverlongPartialLineIsDeliveredAtTheCap) {
  feed(std::string(kMaxPartialLine + 10, 'a'));
  pass();
  auto ev = take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<LineEvent>(ev[0]).segments.at(0).text.size(), kMaxPartialLine);
  feed("\r\n");
  pass();
  ev = take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<LineEvent>(ev[0]).segments.at(0).text, std::string(10, 'a'));

  // Two-byte characters (from Latin-1 bytes) are never cut in half.
  fresh();
  feed("a" + std::string(kMaxPartialLine, '\xe9') + "\n");
  pass();
  ev = take();
  ASSERT_GE(ev.size(), 2u);
  std::size_t total = 0;
  for (auto& e : ev) {
    const auto& text = std::get<LineEvent>(e).segments.at(0).text;
    EXPECT_LE(text.size(), kMaxPartialLine);
    EXPECT_TRUE(unicode::is_valid_utf8(text));
    total += text.size();
  }
  EXPECT_EQ(total, 1 + 2 * kMaxPartialLine);
}

// A colour sequence the cap cuts is dropped whole: neither half shows as text, and the
// text after it is kept.
TEST_F(PassDriver, AnEscapeSequenceCutByTheCapIsDropped) {
  for (std::size_t before : {kMaxPartialLine - 1, kMaxPartialLine - 3, kMaxPartialLine - 6}) {
    SCOPED_TRACE(before);
    fresh();
    feed(std::string(before, 'a') + "\x1b[1;31mred\n");
    pass();
    std::string all;
    for (auto& e : take())
      for (auto& seg : std::get<LineEvent>(e).segments) all += seg.text;
    EXPECT_EQ(all, std::string(before, 'a') + "red");
  }
}

TEST_F(PassDriver, EachStepHandsItsLinesOverAfterTheirEvents) {
  fresh_hooked();
  feed("one\r\n" + esc("[1;31m") + "two" + esc("[0m") + " more\r\n\r\nHP> ");
  pass();
  ASSERT_EQ(steps_.size(), 1u);
  const auto& lines = steps_[0].lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(steps_[0].events_before, 2u) << "the lines went to the sink first";
  EXPECT_EQ(lines[0].line_id, 1u);
  EXPECT_EQ(lines[0].plain, "one");
  EXPECT_EQ(lines[1].line_id, 2u);
  EXPECT_EQ(lines[1].plain, "two more");
  ASSERT_EQ(lines[1].segments.size(), 2u);
  EXPECT_EQ(lines[1].segments[0].fg, "#ff5555");
  EXPECT_EQ(lines[1].segments[1].text, " more");

  passes(kPromptIdlePasses);  // the prompt rule's line too
  ASSERT_EQ(steps_.size(), 2u);
  ASSERT_EQ(steps_[1].lines.size(), 1u);
  EXPECT_EQ(steps_[1].lines[0].line_id, 3u);
  EXPECT_EQ(steps_[1].lines[0].plain, "HP> ");

  // And the flush at the end of the stream, before "disconnected".
  feed("bye");
  conn_->closed->store(true);
  pass();
  EXPECT_FALSE(pass());
  ASSERT_EQ(steps_.size(), 3u);
  EXPECT_EQ(steps_[2].lines.at(0).plain, "bye");
  auto rest = take();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<DisconnectedEvent>(rest[0]));
}

// Lines long enough that a batch takes several steps, each line numbered in its text.
std::string numbered_lines(int from, int count) {
  std::string out;
  for (int i = from; i < from + count; ++i) out += "line " + std::to_string(i) + " " + std::string(70, '.') + "\r\n";
  return out;
}

TEST_F(PassDriver, ABackloggedPageHoldsTheBytesBackUntilItCatchesUp) {
  fresh_hooked();
  // Over the limit before the pass: nothing is taken, no prompt rule runs.
  backlog_->events = kMaxBacklogEvents + 1;
  feed("held\r\n");
  passes(kPromptIdlePasses + 5);
  EXPECT_TRUE(steps_.empty());
  EXPECT_EQ(buffered(), 6u);
  EXPECT_TRUE(loop_->behind()) << "the next pass comes sooner";
  backlog_->events = kMaxBacklogEvents;  // at the limit is not over it
  EXPECT_FALSE(loop_->behind());
  pass();
  ASSERT_EQ(steps_.size(), 1u);
  EXPECT_EQ(steps_[0].lines.at(0).plain, "held");

  // The page falls behind during a batch of several steps: the rest waits, counted as held.
  const int count = static_cast<int>(3 * kStepBytes / 80);
  const std::string batch = numbered_lines(1, count);
  feed(batch);
  on_step_ = [this] { backlog_->bytes = kMaxBacklogBytes + 1; };
  pass();
  ASSERT_EQ(steps_.size(), 2u) << "one step, then the hold";
  EXPECT_EQ(buffered(), 0u);
  const std::size_t held = conn_->buffer->held.load();
  EXPECT_EQ(held, batch.size() - kStepBytes);
  passes(5);
  EXPECT_EQ(steps_.size(), 2u);
  EXPECT_EQ(conn_->buffer->held.load(), held);

  on_step_ = nullptr;
  feed(numbered_lines(count + 1, 10));  // arrived meanwhile: after the held bytes
  backlog_->bytes = 0;
  pass();
  pass();
  EXPECT_EQ(conn_->buffer->held.load(), 0u);
  std::vector<std::string> texts;
  std::uint64_t next_id = 2;
  for (std::size_t i = 1; i < steps_.size(); ++i)
    for (auto& l : steps_[i].lines) {
      EXPECT_EQ(l.line_id, next_id++);
      texts.push_back(l.plain);
    }
  ASSERT_EQ(texts.size(), std::size_t(count) + 10) << "nothing lost, none cut at a step boundary";
  for (int i = 0; i < count + 10; ++i) ASSERT_EQ(texts[i], "line " + std::to_string(i + 1) + " " + std::string(70, '.'));

  // A connection closed on request finishes what it holds, whatever the page does.
  feed(numbered_lines(1, count));
  on_step_ = [this] { backlog_->events = kMaxBacklogEvents + 1; };
  pass();
  ASSERT_GT(conn_->buffer->held.load(), 0u);
  const std::size_t first = steps_.back().lines.size();
  steps_.clear();
  run_on(io_, conn_->disconnect());
  EXPECT_FALSE(pass() && pass());
  std::size_t after = 0;
  for (auto& st : steps_) after += st.lines.size();
  EXPECT_EQ(first + after, std::size_t(count));
}

// Lines of exactly `size` bytes in all.
std::string lines_of_size(std::size_t size) {
  std::string out;
  while (out.size() + 102 <= size) out += std::string(98, 'x') + "\r\n";
  out += std::string(size - out.size() - 2, 'y') + "\r\n";
  return out;
}

TEST_F(PassDriver, ABatchFromACappedReaderHurriesTheNextPass) {
  fresh_hooked();
  struct Case {
    std::size_t size;  // 0: a pass that finds nothing
    bool burst;
  } cases[] = {{kBurstBytes - 1, false}, {kBurstBytes, true}, {0, false}, {kBurstBytes + 4096, true},
               {200, false}, {kBurstBytes, true}, {kBurstBytes, true}, {0, false}};
  for (const auto& c : cases) {
    if (c.size) feed(lines_of_size(c.size));
    pass();
    EXPECT_EQ(loop_->in_burst(), c.burst) << c.size;
    EXPECT_EQ(conn_->buffer->held.load(), 0u);
  }

  // A burst held back for the page stays one until its rest is done.
  feed(lines_of_size(kBurstBytes));
  on_step_ = [this] { backlog_->events = kMaxBacklogEvents + 1; };
  pass();
  ASSERT_GT(conn_->buffer->held.load(), 0u);
  on_step_ = nullptr;
  backlog_->events = 0;
  pass();
  EXPECT_EQ(conn_->buffer->held.load(), 0u);
  EXPECT_TRUE(loop_->in_burst());
  pass();
  EXPECT_FALSE(loop_->in_burst());
}

// The running loop, with an interval no test could wait out: the pass after a burst's
// batch comes without it.
TEST_F(PassDriver, TheRestOfABurstDoesNotWaitTheInterval) {
  auto backlog = std::make_shared<EventBacklog>();
  backlog->events = kMaxBacklogEvents + 1;  // the first wait is the short one, and nothing is taken
  std::atomic<bool> fed{false};
  LoopHooks hooks;
  hooks.backlog = backlog;
  hooks.end_step = [&](std::vector<PassLine>) -> asio::awaitable<void> {
    if (!fed.exchange(true)) feed("after the burst\r\n");  // arrives while the burst is handled
    co_return;
  };
  EventSink sink = [this](OutputEvent e) {
    std::lock_guard l(m_);
    events_.push_back(std::move(e));
  };
  feed(lines_of_size(kBurstBytes));
  auto strand = asio::make_strand(io_);
  asio::co_spawn(strand, read_loop(*conn_, sink, hooks, std::chrono::hours(1)), asio::detached);
  // Behind the loop's start on its strand: the page catches up once the loop waits.
  asio::post(strand, [&] { backlog->events = 0; });
  auto last_line_is = [this](std::string_view text) {
    std::lock_guard l(m_);
    if (events_.empty()) return false;
    auto* line = std::get_if<LineEvent>(&events_.back());
    return line && !line->segments.empty() && line->segments[0].text == text;
  };
  EXPECT_TRUE(eventually([&] { return last_line_is("after the burst"); }, 60s));
  run_on(io_, conn_->disconnect());
}

TEST(IdleOut, RuleOnThePlainText) {
  struct Case {
    const char* plain;
    bool idle;
  } cases[] = {
      {"You idled out.", true},
      {"  You idled out of the game, goodbye", true},
      {"\t\xc2\xa0You idled out", true},
      {"Bob says: You idled out", false},
      {"you idled out", false},
      {"You idled", false},
  };
  for (auto& c : cases) EXPECT_EQ(is_idle_out(c.plain), c.idle) << c.plain;
}

TEST_F(PassDriver, IdleOutStopsTheReaderThenReportsDisconnected) {
  FakeGameServer server;
  server.set_script({Step::send("Bob says You idled out\r\n"), Step::delay(100ms),
                     Step::send("  You idled out.\r\nSee you soon\r\n")});
  auto r = run_on(io_, conn_->connect("127.0.0.1", server.port()));
  ASSERT_TRUE(r) << r.error();
  std::vector<OutputEvent> all;
  bool running = true;
  ASSERT_TRUE(eventually([&] {
    if (running) running = pass();
    for (auto& e : take()) all.push_back(std::move(e));
    return !running;
  })) << "the loop ends by itself";
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(std::get<LineEvent>(all[0]).segments.at(0).text, "Bob says You idled out");
  EXPECT_EQ(std::get<LineEvent>(all[2]).segments.at(0).text, "See you soon") << "the rest of the batch";
  EXPECT_TRUE(std::holds_alternative<DisconnectedEvent>(all[3]));
  EXPECT_TRUE(conn_->closed->load());
  EXPECT_TRUE(server.wait_for_eof()) << "the reader stopped and closed the socket";
}

TEST_F(PassDriver, IdleOutDoesNotWaitForAWriteStuckOnAPeerThatStoppedReading) {
  FakeGameServer server;
  server.set_reading(false);
  auto r = run_on(io_, conn_->connect("127.0.0.1", server.port()));
  ASSERT_TRUE(r) << r.error();
  // Fill the socket until a write stays pending with the writer lock held. The task keeps
  // a handle of its own, so it can outlive the fixture's.
  const std::string big(32 << 20, 'x');
  auto stuck = asio::co_spawn(io_, send_on(*conn_, big), asio::use_future);
  ASSERT_TRUE(eventually([&] { return conn_->inner->lock.is_locked(); }, 20000ms));
  std::this_thread::sleep_for(50ms);
  ASSERT_NE(stuck.wait_for(0s), std::future_status::ready) << "the write should be stuck";
  feed("You idled out\r\n");
  pass();  // would hang (and time out) if it waited for the stuck write
  EXPECT_EQ(stuck.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(pass());
  auto ev = take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<DisconnectedEvent>(ev[1]));
}

}  // namespace
}  // namespace brimble::telnet
