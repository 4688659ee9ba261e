/*
 * Separates telnet commands from game text and answers them. process_telnet_data drives it:
 * scan_telnet collects text until a command is complete, then negotiations pass through
 * negotiation_changes and handle_negotiation, and subnegotiations go to handle_subnegotiation,
 * before scanning resumes at the same position. A command may be split across batches at any byte,
 * so what is unfinished waits in TelnetParserState, which has to be the same object for the whole
 * connection. Batches therefore need to be processed one after another, each finished before the
 * next starts.
 */
#include "telnet/telnet_protocol.hpp"

#include <cstring>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/json.hpp"
#include "base/unicode.hpp"

namespace brimble::telnet {

namespace {

void append_latin1(std::string& text, std::uint8_t b) {
  if (b < 0x80) {
    text += static_cast<char>(b);
  } else {
    // Bytes from 0x80 up become two UTF-8 bytes: 0xe9 turns into 0xc3 0xa9.
    text += static_cast<char>(0xc0 | (b >> 6));
    text += static_cast<char>(0x80 | (b & 0x3f));
  }
}

// Text bytes up to `n`, ASCII runs copied whole.
void append_latin1_run(std::string& text, const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i;
    while (j < n && p[j] < 0x80) ++j;
    text.append(reinterpret_cast<const char*>(p + i), j - i);
    for (; j < n && p[j] >= 0x80; ++j) append_latin1(text, p[j]);
    i = j;
  }
}

void sb_append(TelnetParserState& st, std::uint8_t b) {
  if (st.sb_dropped) return;
  if (st.sb_buf.size() >= kMaxSubnegotiation) {
    st.sb_dropped = true;
    // Swapping with an empty vector gives the memory back, which clear() would not. Later bytes
    // are ignored until IAC SE resets the flag.
    std::vector<std::uint8_t>().swap(st.sb_buf);
    return;
  }
  st.sb_buf.push_back(b);
}

bool is_verb(std::uint8_t b) { return b == WILL || b == WONT || b == DO || b == DONT; }

// The byte after an IAC. `pos` may advance past an option byte.
std::optional<TelnetCommand> after_iac(std::span<const std::uint8_t> bytes, std::size_t& pos,
                                       TelnetParserState& st, std::string& text, std::uint8_t b) {
  if (st.in_sb) {
    if (b == IAC) {
      // A doubled IAC stands for one data byte 255.
      sb_append(st, IAC);
    } else if (b == SE) {
      std::optional<TelnetCommand> cmd;
      // An empty or dropped subnegotiation yields no command, but the state below is reset all the
      // same so that text scanning resumes.
      if (!st.sb_dropped && !st.sb_buf.empty()) {
        cmd.emplace();
        cmd->kind = TelnetCommand::Kind::Subnegotiation;
        cmd->sb = std::move(st.sb_buf);
      }
      st.sb_buf.clear();
      st.in_sb = false;
      st.sb_dropped = false;
      return cmd;
    } else {
      // Inside a subnegotiation IAC ends it only together with SE; before another byte both are
      // kept as data.
      sb_append(st, IAC);
      sb_append(st, b);
    }
    return std::nullopt;
  }
  if (b == IAC) {
    append_latin1(text, 0xff);
  } else if (b == SB) {
    st.in_sb = true;
    st.sb_dropped = false;
    st.sb_buf.clear();
  } else if (is_verb(b)) {
    // The option is taken as it is, whatever its value. When the batch ends here, the verb is
    // remembered and scan_telnet completes the command: IAC DO at the end of one batch and 24 at
    // the start of the next give DO 24.
    if (pos < bytes.size()) {
      TelnetCommand cmd;
      cmd.verb = b;
      cmd.option = bytes[pos++];
      return cmd;
    }
    st.pending_verb = b;
  }
  // Any other command byte is dropped with its IAC.
  return std::nullopt;
}

}  // namespace

std::optional<TelnetCommand> scan_telnet(std::span<const std::uint8_t> bytes, std::size_t& pos,
                                         TelnetParserState& st, std::string& text) {
  while (pos < bytes.size()) {
    std::uint8_t b = bytes[pos++];
    // Comes before the IAC test, because the awaited byte is an option even if it is 255.
    if (st.pending_verb) {
      TelnetCommand cmd;
      cmd.verb = st.pending_verb;
      cmd.option = b;
      st.pending_verb = 0;
      return cmd;
    }
    if (st.pending_iac) {
      st.pending_iac = false;
      if (auto cmd = after_iac(bytes, pos, st, text, b)) return cmd;
      continue;
    }
    if (b == IAC) {
      if (pos == bytes.size()) {
        st.pending_iac = true;
        return std::nullopt;
      }
      std::uint8_t next = bytes[pos++];
      if (auto cmd = after_iac(bytes, pos, st, text, next)) return cmd;
      continue;
    }
    if (st.in_sb) {
      sb_append(st, b);
      continue;
    }
    // Plain text: everything up to the next IAC in one go.
    std::size_t start = pos - 1;
    // b itself is not IAC, so the hit lies beyond start and each pass consumes at least one byte.
    // The IAC found is left for the next pass.
    const void* hit = std::memchr(bytes.data() + start, IAC, bytes.size() - start);
    std::size_t end = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data()) : bytes.size();
    append_latin1_run(text, bytes.data() + start, end - start);
    pos = end;
  }
  return std::nullopt;
}

NegotiationAnswer negotiation_answer(std::uint8_t verb, std::uint8_t option) {
  NegotiationAnswer a;
  auto reply = [&](std::uint8_t v) { a.bytes = {IAC, v, option}; };
  switch (verb) {
    case WILL:
      switch (option) {
        case OPT_ECHO:
          reply(DO);
          a.echo = true;
          break;
        case OPT_SGA:
          reply(DO);
          break;
        case OPT_MXP:
          reply(DO);
          a.mxp = true;
          break;
        case OPT_GMCP:
          reply(DO);
          a.gmcp_registration = true;
          break;
        default:
          // Options not listed are refused, here with DONT and below with WONT.
          reply(DONT);
      }
      break;
    case WONT:
      if (option == OPT_ECHO) {
        reply(DONT);
        a.echo = false;
      }
      break;
    case DO:
      switch (option) {
        case OPT_SGA:
        case OPT_TTYPE:
          reply(WILL);
          break;
        case OPT_NAWS:
          // WILL NAWS and the size 250 x 50 in one write.
          a.bytes = {IAC, WILL, OPT_NAWS, IAC, SB, OPT_NAWS, 0, 250, 0, 50, IAC, SE};
          break;
        case OPT_MXP:
          reply(WILL);
          a.mxp = true;
          break;
        case OPT_GMCP:
          reply(WILL);
          break;
        default:
          reply(WONT);
      }
      break;
    default:  // DONT: no answer
      break;
  }
  return a;
}

// Works on the state alone and sends nothing, so it has to run before handle_negotiation.
// WILL/WONT and DO/DONT are tracked apart, so WILL GMCP and DO GMCP each get their answer. Unset
// differs from Off: a first refused WILL still counts as a change and gets its DONT, a second one
// is met with silence.
bool negotiation_changes(TelnetParserState& st, std::uint8_t verb, std::uint8_t option) {
  if (!is_verb(verb)) return false;
  const bool remote = verb == WILL || verb == WONT;
  bool on = false;
  if (verb == WILL || verb == DO) {
    // Accepted when the answer agrees: DO for WILL, WILL for DO.
    auto a = negotiation_answer(verb, option);
    // bytes[1] is the verb of the answer, also in the longer NAWS reply, which starts with IAC
    // WILL.
    on = a.bytes.size() >= 2 && a.bytes[1] == (verb == WILL ? DO : WILL);
  }
  OptionState next = on ? OptionState::On : OptionState::Off;
  OptionState& now = (remote ? st.remote : st.local)[option];
  if (now == next) return false;
  now = next;
  return true;
}

GmcpEvent parse_gmcp_message(std::span<const std::uint8_t> payload) {
  std::string text = unicode::from_utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  GmcpEvent e;
  auto space = text.find(' ');
  // Split at the first space only, so spaces within the data survive. A message with no space is
  // all module name and gets "{}" as its data.
  if (space == std::string::npos) {
    e.module = std::move(text);
    e.data = "{}";
  } else {
    e.module = text.substr(0, space);
    e.data = text.substr(space + 1);
  }
  return e;
}

// The payload is copied without doubling any 255, so it must contain none; valid UTF-8 never does.
std::vector<std::uint8_t> build_gmcp_sb(std::string_view payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size() + 5);
  out.insert(out.end(), {IAC, SB, OPT_GMCP});
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), {IAC, SE});
  return out;
}

std::string gmcp_hello_payload() {
  json::Writer w;
  w.begin_object();
  w.key("client");
  w.string("Brimble Desktop");
  w.key("version");
  w.string(BRIMBLE_VERSION);
  w.end_object();
  // The space separates module from data, just as parse_gmcp_message splits them.
  return "Core.Hello " + w.take();
}

std::string gmcp_supports_payload() {
  json::Writer w;
  w.begin_array();
  for (const char* s : {"char.vitals 1", "char.info 1", "room.info 1", "room.map 1",
                        "room.writtenmap 1", "comm.channel 1"})
    w.string(s);
  w.end_array();
  return "Core.Supports.Set " + w.take();
}

namespace {
asio::awaitable<void> pause(std::chrono::steady_clock::duration d) {
  // The timer lives in the coroutine's frame and so outlasts the wait.
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}
}  // namespace

asio::awaitable<void> send_gmcp_registration(TelnetPeer& peer) {
  co_await peer.send_raw(build_gmcp_sb(gmcp_hello_payload()));
  co_await pause(peer.registration_spacing());
  co_await peer.send_raw(build_gmcp_sb(gmcp_supports_payload()));
}

asio::awaitable<std::optional<bool>> handle_negotiation(TelnetPeer& peer, std::uint8_t verb,
                                                        std::uint8_t option) {
  NegotiationAnswer a = negotiation_answer(verb, option);
  // Set before the answer goes out, so the peer is already in MXP mode while the write is
  // suspended.
  if (a.mxp) peer.set_mxp_enabled();
  if (!a.bytes.empty()) co_await peer.send_raw(std::move(a.bytes));
  if (a.gmcp_registration) {
    // Together with the pause between the two messages this makes two spacings before the call
    // returns, and the rest of the batch waits that long.
    co_await pause(peer.registration_spacing());
    co_await send_gmcp_registration(peer);
  }
  co_return a.echo;
}

asio::awaitable<void> handle_subnegotiation(TelnetPeer& peer, std::span<const std::uint8_t> sb,
                                            const EventSink& sink) {
  // Guards the sb[0] below.
  if (sb.empty()) co_return;
  if (sb[0] == OPT_TTYPE) {
    if (sb.size() >= 2 && sb[1] == TTYPE_SEND) {
      std::vector<std::uint8_t> out = {IAC, SB, OPT_TTYPE, TTYPE_IS};
      out.insert(out.end(), kTerminalType.begin(), kTerminalType.end());
      out.insert(out.end(), {IAC, SE});
      co_await peer.send_raw(std::move(out));
    }
  } else if (sb[0] == OPT_GMCP) {
    // Marked active before the event, so a sink that looks at the peer sees it set. The option
    // byte is then cut off the payload.
    peer.set_gmcp_active();
    sink(parse_gmcp_message(sb.subspan(1)));
  }
}

// A coroutine that keeps references: the peer, the sink, the state and the memory behind `bytes`
// must all stay valid until it completes.
asio::awaitable<std::string> process_telnet_data(TelnetPeer& peer, std::span<const std::uint8_t> bytes,
                                                 const EventSink& sink, TelnetParserState& state) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t pos = 0;
  while (auto cmd = scan_telnet(bytes, pos, state, text)) {
    if (cmd->kind == TelnetCommand::Kind::Negotiation) {
      // The new state is recorded before the answer is sent; a repeated request goes no further.
      if (!negotiation_changes(state, cmd->verb, cmd->option)) continue;
      if (auto echo = co_await handle_negotiation(peer, cmd->verb, cmd->option))
        sink(EchoModeEvent{*echo});
    } else {
      co_await handle_subnegotiation(peer, cmd->sb, sink);
    }
  }
  co_return text;
}

}  // namespace brimble::telnet
