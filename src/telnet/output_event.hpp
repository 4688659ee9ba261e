#pragma once
// What a connection hands to its event sink, and the JSON form the page receives.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "telnet/styled_segment.hpp"

namespace brimble::telnet {

struct LineEvent {
  std::uint64_t line_id = 0;
  std::vector<StyledSegment> segments;
  bool operator==(const LineEvent&) const = default;
};
struct GmcpEvent {
  std::string module;
  std::string data;
  bool operator==(const GmcpEvent&) const = default;
};
struct EchoModeEvent {
  bool active = false;
  bool operator==(const EchoModeEvent&) const = default;
};
struct DisconnectedEvent {
  bool operator==(const DisconnectedEvent&) const = default;
};
struct MxpEnabledEvent {
  bool operator==(const MxpEnabledEvent&) const = default;
};

using OutputEvent = std::variant<LineEvent, GmcpEvent, EchoModeEvent, DisconnectedEvent, MxpEnabledEvent>;

// Called synchronously, possibly with the received-bytes lock held: must never wait.
// The event stays the caller's: the loop keeps a line's segments for the triggers.
using EventSink = std::function<void(const OutputEvent&)>;

std::string to_json(const OutputEvent& e);
// A line's "mud-output" payload, and about its size without writing it.
std::string to_json(const LineEvent& e);
std::size_t payload_size(const LineEvent& e);

// A line as the page's queue holds it until the page takes it: the segments' texts
// joined and each run's length and look, in a fraction of the segments' memory and with
// no JSON written on the loop that reads the game. Only for lines with no link and
// colours of at most kMaxColour characters that need no escape, as a game's are.
struct LineParts {
  static constexpr std::size_t kMaxColour = 14;
  struct Colour {
    std::uint8_t size = 0xff;  // 0xff: none
    char text[kMaxColour] = {};
    bool none() const { return size == 0xff; }
    std::string_view view() const { return {text, size}; }
  };
  struct Run {
    std::uint32_t bytes = 0;  // of `text`
    Colour fg, bg;
    bool bold = false, italic = false, underline = false;
  };
  std::uint64_t line_id = 0;
  std::string text;
  std::vector<Run> runs;
};
std::optional<LineParts> parts_of(const LineEvent& e);
LineEvent line_of(const LineParts& p);
std::size_t payload_size(const LineParts& p);

}  // namespace brimble::telnet
