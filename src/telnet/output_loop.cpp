#include "telnet/output_loop.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <mutex>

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

OutputLoop::OutputLoop(TelnetConnection conn, EventSink sink) : conn_(std::move(conn)), sink_(std::move(sink)) {}

std::vector<StyledSegment> OutputLoop::parse(std::string_view line, AnsiStyle& style) {
  // Lines go through the ANSI parser until the MXP parser joins; `mxp_on_` is kept for it.
  return parse_ansi_line(line, style);
}

bool OutputLoop::complete_line() {
  bool idled = false;
  if (!partial_.empty()) {
    auto segments = parse(partial_, style_);
    plain_.clear();
    for (const auto& s : segments) plain_ += s.text;
    idled = is_idle_out(plain_);
    sink_(LineEvent{++line_id_, std::move(segments)});
  }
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
    const char* q = p;
    while (q < end && *q != '\n' && *q != '\r') ++q;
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
  auto segments = parse(partial_, style_);
  if (!segments.empty()) sink_(LineEvent{++line_id_, std::move(segments)});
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
  // A partial line that gives no segments stays pending, with the style untouched.
  AnsiStyle trial = style_;
  auto segments = parse(partial_, trial);
  if (segments.empty()) return;
  style_ = std::move(trial);
  sink_(LineEvent{++line_id_, std::move(segments)});
  partial_.clear();
}

asio::awaitable<bool> OutputLoop::pass() {
  if (ended_) co_return false;
  if (!mxp_on_ && conn_.mxp_enabled->load()) {
    mxp_on_ = true;
    if (!mxp_announced_) {
      mxp_announced_ = true;
      sink_(MxpEnabledEvent{});
    }
  }
  {
    // Held across the flushes and the prompt rule, which never wait.
    std::lock_guard lock(conn_.buffer->mutex);
    if (conn_.buffer->bytes.empty()) {
      if (conn_.closed->load()) {
        flush_partial();
        sink_(DisconnectedEvent{});
        ended_ = true;
      } else if (conn_.stopped->load()) {
        flush_partial();  // the command that closed the connection reports the end itself
        ended_ = true;
      } else {
        prompt_rule();
      }
      co_return !ended_;
    }
    batch_.clear();
    batch_.swap(conn_.buffer->bytes);
  }
  idle_passes_ = 0;
  std::string text = co_await conn_.process_telnet_data(batch_, sink_, telnet_);
  if (take_text(text)) co_await conn_.idle_out();
  co_return true;
}

asio::awaitable<void> read_loop(TelnetConnection conn, EventSink sink, std::chrono::steady_clock::duration interval) {
  OutputLoop loop(std::move(conn), std::move(sink));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(interval);
    co_await timer.async_wait(asio::use_awaitable);
    if (!co_await loop.pass()) break;
  }
}

void start_processing_task(const TelnetConnection& conn, EventSink sink) {
  asio::co_spawn(conn.executor(), read_loop(conn, std::move(sink)), asio::detached);
}

}  // namespace brimble::telnet
