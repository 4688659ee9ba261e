#pragma once
// The telnet layer: the byte state machine that separates commands from game
// text, the fixed negotiation answers, subnegotiations (terminal type, GMCP)
// and the GMCP registration.
// A standard header first: Asio decides its allocator from the library's config macros.
#include <cstddef>
#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telnet/output_event.hpp"

namespace brimble::telnet {

inline constexpr std::uint8_t IAC = 255;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t DO = 253;
inline constexpr std::uint8_t WONT = 252;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t SE = 240;
inline constexpr std::uint8_t OPT_ECHO = 1;
inline constexpr std::uint8_t OPT_SGA = 3;
inline constexpr std::uint8_t OPT_TTYPE = 24;
inline constexpr std::uint8_t OPT_NAWS = 31;
inline constexpr std::uint8_t OPT_MXP = 91;
inline constexpr std::uint8_t OPT_GMCP = 201;
inline constexpr std::uint8_t TTYPE_IS = 0;
inline constexpr std::uint8_t TTYPE_SEND = 1;

inline constexpr std::string_view kTerminalType = "xterm-256color";

// A subnegotiation that grows past this is dropped whole; its bytes up to IAC SE are discarded.
inline constexpr std::size_t kMaxSubnegotiation = 1 << 20;

// Where the last request left an option on one side; Unset until the first request.
enum class OptionState : std::uint8_t { Unset, On, Off };

// Kept across the batches of one connection.
struct TelnetParserState {
  bool in_sb = false;
  bool pending_iac = false;
  std::vector<std::uint8_t> sb_buf;
  std::uint8_t pending_verb = 0;  // IAC and a verb ended the last batch; the option comes next
  bool sb_dropped = false;        // the current subnegotiation passed kMaxSubnegotiation
  std::array<OptionState, 256> remote{};  // the server's side: WILL / WONT
  std::array<OptionState, 256> local{};   // ours: DO / DONT
};

// Something the scanner found that needs an answer or an event.
struct TelnetCommand {
  enum class Kind { Negotiation, Subnegotiation };
  Kind kind = Kind::Negotiation;
  std::uint8_t verb = 0;
  std::uint8_t option = 0;
  std::vector<std::uint8_t> sb;  // for Subnegotiation: the option byte first
};

// Scans bytes[pos...], appending game text (UTF-8, one character per byte) to `text`.
// Stops right after the first complete command and returns it; returns nothing at
// the end of the batch.
std::optional<TelnetCommand> scan_telnet(std::span<const std::uint8_t> bytes, std::size_t& pos,
                                         TelnetParserState& state, std::string& text);

// The fixed answer to one negotiation.
struct NegotiationAnswer {
  std::vector<std::uint8_t> bytes;   // one write; empty for no answer
  std::optional<bool> echo;          // new echo state for WILL/WONT ECHO
  bool mxp = false;                  // MXP was negotiated
  bool gmcp_registration = false;    // WILL GMCP: register after the answer
};
NegotiationAnswer negotiation_answer(std::uint8_t verb, std::uint8_t option);

// Records the state a request leaves its option in; false when it is already there. A
// request that changes nothing is neither answered nor reported, so a peer that repeats
// one cannot start a negotiation loop.
bool negotiation_changes(TelnetParserState& state, std::uint8_t verb, std::uint8_t option);

// The module and data of one GMCP message (invalid UTF-8 replaced).
GmcpEvent parse_gmcp_message(std::span<const std::uint8_t> payload);

std::vector<std::uint8_t> build_gmcp_sb(std::string_view payload);
std::string gmcp_hello_payload();
std::string gmcp_supports_payload();

// What the telnet layer needs of its connection.
class TelnetPeer {
 public:
  virtual ~TelnetPeer() = default;
  virtual asio::awaitable<void> send_raw(std::vector<std::uint8_t> bytes) = 0;
  virtual void set_mxp_enabled() = 0;
  virtual void set_gmcp_active() = 0;
  // Pause after DO GMCP and between the two registration messages (50 ms).
  virtual std::chrono::steady_clock::duration registration_spacing() const = 0;
};

// Runs the state machine over one batch; every answer is written and every
// "echo_mode"/"gmcp" event delivered, in byte order, before it returns the text.
asio::awaitable<std::string> process_telnet_data(TelnetPeer& peer, std::span<const std::uint8_t> bytes,
                                                 const EventSink& sink, TelnetParserState& state);
asio::awaitable<std::optional<bool>> handle_negotiation(TelnetPeer& peer, std::uint8_t verb,
                                                        std::uint8_t option);
asio::awaitable<void> handle_subnegotiation(TelnetPeer& peer, std::span<const std::uint8_t> sb,
                                            const EventSink& sink);
// Hello, the spacing, supports: two writes.
asio::awaitable<void> send_gmcp_registration(TelnetPeer& peer);

}  // namespace brimble::telnet
