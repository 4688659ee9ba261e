#include "telnet/output_loop.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "base/unicode.hpp"

namespace brimble::telnet {

bool ends_inside_escape(std::string_view partial) {
  std::size_t esc = partial.rfind('\x1b');
  if (esc == std::string_view::npos) return false;
  if (esc + 1 == partial.size()) return true;
  if (partial[esc + 1] != '[') return false;
  for (char c : partial.substr(esc + 2))
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return false;
  return true;
}

bool is_idle_out(std::string_view plain) { return unicode::trim_start(plain).starts_with("You idled out"); }

OutputLoop::OutputLoop(TelnetConnection conn, EventSink sink, LoopHooks hooks)
    : conn_(std::move(conn)), sink_(std::move(sink)), hooks_(std::move(hooks)) {}

std::vector<StyledSegment> OutputLoop::parse(std::string_view line, AnsiStyle& style, MxpState& mxp) {
  return mxp_on_ ? parse_mxp_line(line, style, mxp) : parse_ansi_line(line, style);
}

bool OutputLoop::deliver_line(std::vector<StyledSegment> segments) {
  plain_.clear();
  for (const auto& s : segments) plain_ += s.text;
  const bool idled = is_idle_out(plain_);
  OutputEvent event = LineEvent{++line_id_, std::move(segments)};
  sink_(event);
  if (hooks_.end_step) {
    auto& line = std::get<LineEvent>(event);
    lines_.push_back({line.line_id, std::move(plain_), std::move(line.segments)});
  }
  return idled;
}

bool OutputLoop::complete_line() {
  bool idled = false;
  if (!partial_.empty()) idled = deliver_line(parse(partial_, style_, mxp_));
  partial_.clear();
  return idled;
}

bool OutputLoop::take_text(std::string_view text) {
  bool idled = false;
  // Appends a run without CR or LF, delivering the partial line whenever it would pass the cap.
  auto append = [&](std::string_view run) {
    while (!run.empty()) {
      if (skip_escape_) {
        std::size_t k = 0;
        while (k < run.size() && !std::isalpha(static_cast<unsigned char>(run[k]))) ++k;
        if (k == run.size()) return;
        skip_escape_ = false;
        run.remove_prefix(k + 1);
        continue;
      }
      std::size_t room = kMaxPartialLine - partial_.size();
      if (run.size() <= room) {
        partial_ += run;
        return;
      }
      // Cut on a character boundary: run[cut] must not be a continuation byte.
      std::size_t cut = room;
      while (cut > 0 && (static_cast<unsigned char>(run[cut]) & 0xC0) == 0x80) --cut;
      partial_.append(run.substr(0, cut));
      run.remove_prefix(cut);
      if (ends_inside_escape(partial_)) {
        // Halves of a cut sequence would show as text; drop both.
        partial_.resize(partial_.rfind('\x1b'));
        skip_escape_ = true;
      }
      idled |= complete_line();
    }
  };
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // The line feed, or a carriage return before it, whichever comes first.
    const char* q = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!q) q = end;
    if (const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(q - p))) q = static_cast<const char*>(cr);
    append(std::string_view(p, static_cast<std::size_t>(q - p)));
    if (q == end) break;
    if (*q == '\n') {
      skip_escape_ = false;
      idled |= complete_line();
    }
    p = q + 1;  // a carriage return is dropped
  }
  return idled;
}

void OutputLoop::flush_partial() {
  if (partial_.empty()) return;
  auto segments = parse(partial_, style_, mxp_);
  if (!segments.empty()) deliver_line(std::move(segments));
  partial_.clear();
}

void OutputLoop::prompt_rule() {
  if (partial_.empty()) return;
  if (ends_inside_escape(partial_)) {
    idle_passes_ = 0;
    return;
  }
  if (++idle_passes_ < kPromptIdlePasses) return;
  idle_passes_ = 0;
  // A partial line that gives no segments stays pending, with the style and the MXP state
  // untouched: a kept prompt must not consume the tag held from the line before.
  AnsiStyle trial = style_;
  std::optional<MxpState> mxp_trial;
  if (mxp_on_) mxp_trial.emplace(mxp_);
  auto segments = parse(partial_, trial, mxp_trial ? *mxp_trial : mxp_);
  if (segments.empty()) return;
  style_ = std::move(trial);
  if (mxp_trial) mxp_ = std::move(*mxp_trial);
  deliver_line(std::move(segments));
  partial_.clear();
}

bool OutputLoop::held_back() const {
  // A loop whose connection was closed on request finishes what it has, page or not.
  return hooks_.backlog && !conn_.stopped->load() &&
         hooks_.backlog->over(kMaxBacklogEvents, kMaxBacklogBytes);
}

asio::awaitable<void> OutputLoop::end_step() { co_await hooks_.end_step(std::exchange(lines_, {})); }

asio::awaitable<bool> OutputLoop::pass() {
  if (ended_) co_return false;
  if (!mxp_on_ && conn_.mxp_enabled->load()) {
    mxp_on_ = true;
    if (!mxp_announced_) {
      mxp_announced_ = true;
      sink_(MxpEnabledEvent{});
    }
  }
  bool disconnected = false;
  {
    // Held across the flushes and the prompt rule, which never wait.
    std::lock_guard lock(conn_.buffer->mutex);
    if (batch_pos_ < batch_.size()) {
      // Bytes held back from an earlier pass go first.
    } else if (conn_.buffer->bytes.empty()) {
      in_burst_ = false;
      if (conn_.closed->load()) {
        flush_partial();
        disconnected = ended_ = true;
      } else if (conn_.stopped->load()) {
        flush_partial();  // the command that closed the connection reports the end itself
        ended_ = true;
      } else {
        prompt_rule();
      }
    } else if (!held_back()) {
      batch_.clear();
      batch_.swap(conn_.buffer->bytes);
      batch_pos_ = 0;
      conn_.buffer->held.store(batch_.size());
      in_burst_ = batch_.size() >= kBurstBytes;
      idle_passes_ = 0;
    }
  }
  // Step by step, so a page that falls behind stops the batch early; what is left
  // counts as waiting and goes first on a later pass.
  while (batch_pos_ < batch_.size() && !held_back()) {
    std::span<const std::uint8_t> step(batch_.data() + batch_pos_, std::min(kStepBytes, batch_.size() - batch_pos_));
    batch_pos_ += step.size();
    std::string text = co_await conn_.process_telnet_data(step, sink_, telnet_);
    if (mxp_on_) text = mxp_.prepare_chunk(text);
    const bool idled = take_text(text);
    if (hooks_.end_step) co_await end_step();
    conn_.buffer->held.store(batch_.size() - batch_pos_);
    if (idled) co_await conn_.idle_out();
  }
  if (hooks_.end_step) co_await end_step();
  if (disconnected) sink_(DisconnectedEvent{});
  co_return !ended_;
}

asio::awaitable<void> read_loop(TelnetConnection conn, EventSink sink, LoopHooks hooks,
                                std::chrono::steady_clock::duration interval) {
  // On the heap: g++ 12 warns of a mismatched delete when the loop lives in the frame.
  auto loop_ptr = std::make_unique<OutputLoop>(std::move(conn), std::move(sink), std::move(hooks));
  OutputLoop& loop = *loop_ptr;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // A page that fell behind is looked at again soon: waiting a whole interval for it
    // would leave it without lines once it has caught up. The rest of a burst is taken at
    // once, behind whatever else waits on the executor.
    if (loop.in_burst() && !loop.behind()) {
      co_await asio::post(asio::use_awaitable);
    } else {
      timer.expires_after(loop.behind() ? kBehindInterval : interval);
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (!co_await loop.pass()) break;
  }
}

void start_processing_task(const TelnetConnection& conn, EventSink sink, LoopHooks hooks) {
  asio::co_spawn(conn.executor(), read_loop(conn, std::move(sink), std::move(hooks)), asio::detached);
}

}  // namespace brimble::telnet
