#pragma once
// The processing task of one connection: every pass takes the received bytes, runs
// them through the telnet layer, splits the text into numbered lines of styled
// segments and hands every event to the connection's sink.
// A standard header first: Asio decides its allocator from the library's config macros.
#include <cstddef>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "telnet/connection.hpp"
#include "telnet/output_event.hpp"
#include "telnet/styled_segment.hpp"
#include "telnet/telnet_protocol.hpp"

namespace brimble::telnet {

inline constexpr auto kPassInterval = std::chrono::milliseconds(16);
// Passes without bytes after which a pending prompt is delivered.
inline constexpr std::uint16_t kPromptIdlePasses = 30;
// A partial line that grows this long without a line feed is delivered as a line.
inline constexpr std::size_t kMaxPartialLine = 64 * 1024;

// The partial line stops inside an escape sequence: its last ESC is the last character,
// or is followed by "[" with no ASCII letter after it.
bool ends_inside_escape(std::string_view partial);
// The game's idle-out notice: the trimmed plain text begins with "You idled out".
bool is_idle_out(std::string_view plain);

class OutputLoop {
 public:
  OutputLoop(TelnetConnection conn, EventSink sink);

  // One pass, everything but the sleep before it. Answers false once the loop has ended.
  asio::awaitable<bool> pass();
  bool ended() const { return ended_; }

 private:
  // Splits one batch's text into lines; answers whether a line was the idle-out notice.
  bool take_text(std::string_view text);
  bool complete_line();
  void flush_partial();
  void prompt_rule();
  std::vector<StyledSegment> parse(std::string_view line, AnsiStyle& style);

  TelnetConnection conn_;
  EventSink sink_;
  AnsiStyle style_;
  std::string partial_;
  bool skip_escape_ = false;  // the cap cut an escape sequence: its rest is dropped
  TelnetParserState telnet_;
  bool mxp_on_ = false;
  bool mxp_announced_ = false;
  std::uint64_t line_id_ = 0;
  std::uint16_t idle_passes_ = 0;
  bool ended_ = false;
  std::vector<std::uint8_t> batch_;  // swapped with the connection's buffer, keeps its capacity
  std::string plain_;                // scratch for the idle-out check
};

// The loop: sleep, pass, until the connection has ended.
asio::awaitable<void> read_loop(TelnetConnection conn, EventSink sink,
                                std::chrono::steady_clock::duration interval = kPassInterval);
// Starts read_loop as a task on the connection's executor.
void start_processing_task(const TelnetConnection& conn, EventSink sink);

}  // namespace brimble::telnet
