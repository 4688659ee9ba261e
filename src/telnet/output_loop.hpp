#pragma once
// The processing task of one connection: every pass takes the received bytes, runs
// them through the telnet layer, splits the text into numbered lines of styled
// segments and hands every event to the connection's sink.
// A standard header first: Asio decides its allocator from the library's config macros.
#include <cstddef>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/event_queue.hpp"
#include "telnet/connection.hpp"
#include "telnet/mxp.hpp"
#include "telnet/output_event.hpp"
#include "telnet/styled_segment.hpp"
#include "telnet/telnet_protocol.hpp"

namespace brimble::telnet {

inline constexpr auto kPassInterval = std::chrono::milliseconds(16);
// The pause before the next pass while the page is behind.
inline constexpr auto kBehindInterval = std::chrono::milliseconds(2);
// Passes without bytes after which a pending prompt is delivered.
inline constexpr std::uint16_t kPromptIdlePasses = 30;
// A partial line that grows this long without a line feed is delivered as a line.
inline constexpr std::size_t kMaxPartialLine = 64 * 1024;
// While more than this of a connection's events waits for the page, its loop takes no
// more bytes: the receive buffer fills, the reader stops and TCP slows the server.
// Twice what the page takes in one call, so the next call is always ready.
inline constexpr std::size_t kMaxBacklogEvents = 4096;
inline constexpr std::size_t kMaxBacklogBytes = 4 << 20;
// A batch is processed in steps of this many bytes, the backlog checked between them.
inline constexpr std::size_t kStepBytes = 64 * 1024;
// A pass that takes at least this much found the reader held at its cap (kMaxWaitingBytes).
inline constexpr std::size_t kBurstBytes = kMaxWaitingBytes / 2;

// A delivered line, kept for the triggers once its "mud-output" has been handed over.
struct PassLine {
  std::uint64_t line_id = 0;
  std::string plain;  // the segments' texts joined
  std::vector<StyledSegment> segments;
};

// The session's side of a loop besides the sink; both may be empty.
struct LoopHooks {
  // This connection's events still waiting for the page.
  std::shared_ptr<const EventBacklog> backlog;
  // Once per processing step, after its events went to the sink, outside every
  // connection lock, with the lines the step delivered (possibly none).
  std::function<asio::awaitable<void>(std::vector<PassLine>)> end_step;
};

// The partial line stops inside an escape sequence: its last ESC is the last character,
// or is followed by "[" with no ASCII letter after it.
bool ends_inside_escape(std::string_view partial);
// The game's idle-out notice: the trimmed plain text begins with "You idled out".
bool is_idle_out(std::string_view plain);

class OutputLoop {
 public:
  OutputLoop(TelnetConnection conn, EventSink sink, LoopHooks hooks = {});

  // One pass, everything but the sleep before it. Answers false once the loop has ended.
  asio::awaitable<bool> pass();
  bool ended() const { return ended_; }
  // The page has not taken enough of this connection's events for it to go on.
  bool behind() const { return held_back(); }
  // The batch in hand was taken from a reader stopped at its cap: the rest of the burst
  // waits in the socket, and the next pass follows at once, so that a flood is not paced
  // by the interval. Ends with a small batch or a pass that finds nothing.
  bool in_burst() const { return in_burst_; }
  const MxpState& mxp_state() const { return mxp_; }

 private:
  // Splits one batch's text into lines; answers whether a line was the idle-out notice.
  bool take_text(std::string_view text);
  bool complete_line();
  void flush_partial();
  void prompt_rule();
  std::vector<StyledSegment> parse(std::string_view line, AnsiStyle& style, MxpState& mxp);
  // Numbers and delivers a line; answers whether it is the idle-out notice.
  bool deliver_line(std::vector<StyledSegment> segments);
  bool held_back() const;
  asio::awaitable<void> end_step();

  TelnetConnection conn_;
  EventSink sink_;
  LoopHooks hooks_;
  std::vector<PassLine> lines_;  // of the current step, when the hooks want them
  AnsiStyle style_;
  std::string partial_;
  bool skip_escape_ = false;  // the cap cut an escape sequence: its rest is dropped
  TelnetParserState telnet_;
  MxpState mxp_;
  bool mxp_on_ = false;
  bool mxp_announced_ = false;
  std::uint64_t line_id_ = 0;
  std::uint16_t idle_passes_ = 0;
  bool ended_ = false;
  bool in_burst_ = false;
  std::vector<std::uint8_t> batch_;  // swapped with the connection's buffer, keeps its capacity
  std::size_t batch_pos_ = 0;        // processed up to here; the rest is held back
  std::string plain_;                // scratch for the idle-out check
};

// The loop: sleep, pass, until the connection has ended.
asio::awaitable<void> read_loop(TelnetConnection conn, EventSink sink, LoopHooks hooks = {},
                                std::chrono::steady_clock::duration interval = kPassInterval);
// Starts read_loop as a task on the connection's executor.
void start_processing_task(const TelnetConnection& conn, EventSink sink, LoopHooks hooks = {});

}  // namespace brimble::telnet
