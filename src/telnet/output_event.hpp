#pragma once
// What a connection hands to its event sink, and the JSON form the page receives.
#include <cstdint>
#include <functional>
#include <string>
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

}  // namespace brimble::telnet
