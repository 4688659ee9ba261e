// libFuzzer target: received bytes through the telnet state machine, the
// resulting text split into lines and parsed into styled segments, with ANSI
// only and with MXP.
//
// Checks, besides the sanitizers: the outcome does not depend on where the
// batches end; subnegotiation memory stays under its cap; segments never hold
// an ESC[ sequence or empty text; the JSON of every line parses back.
// With MXP the text goes through again and again with the state carried, in
// reads cut where the batches end: held text, definitions and menus stay
// within their caps and every text stays UTF-8.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "telnet/mxp.hpp"
#include "telnet/output_event.hpp"
#include "telnet/styled_segment.hpp"
#include "telnet/telnet_protocol.hpp"

namespace t = brimble::telnet;

namespace {

struct Peer : t::TelnetPeer {
  std::vector<std::vector<std::uint8_t>> writes;
  bool mxp = false, gmcp = false;
  asio::awaitable<void> send_raw(std::vector<std::uint8_t> b) override {
    writes.push_back(std::move(b));
    co_return;
  }
  void set_mxp_enabled() override { mxp = true; }
  void set_gmcp_active() override { gmcp = true; }
  std::chrono::steady_clock::duration registration_spacing() const override { return {}; }
};

struct Outcome {
  std::string text;
  std::vector<t::OutputEvent> events;
  std::vector<std::vector<std::uint8_t>> writes;
  bool mxp = false, gmcp = false;
};

void check(bool ok) {
  if (!ok) std::abort();
}

Outcome run(const std::vector<std::vector<std::uint8_t>>& batches) {
  Outcome out;
  Peer peer;
  t::TelnetParserState state;
  asio::io_context io;
  t::EventSink sink = [&](t::OutputEvent e) { out.events.push_back(std::move(e)); };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (const auto& b : batches) {
          out.text += co_await t::process_telnet_data(peer, b, sink, state);
          check(state.sb_buf.size() <= t::kMaxSubnegotiation);
        }
      },
      asio::detached);
  io.run();
  out.writes = std::move(peer.writes);
  out.mxp = peer.mxp;
  out.gmcp = peer.gmcp;
  return out;
}

void parse_lines(const std::string& text) {
  t::AnsiStyle style;
  std::string line;
  std::uint64_t id = 0;
  auto complete = [&] {
    auto segs = t::parse_ansi_line(line, style);
    for (const auto& s : segs) {
      check(!s.text.empty());
      check(s.text.find("\x1b[") == std::string::npos);
    }
    std::string js = t::to_json(t::OutputEvent(t::LineEvent{++id, std::move(segs)}));
    check(nlohmann::json::accept(js));
    line.clear();
  };
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n')
      complete();
    else
      line += c;
  }
  complete();
}

void check_menu(const std::vector<t::MenuItem>& menu, std::size_t& line_text) {
  check(menu.size() <= t::kMaxMenuItems);
  std::size_t text = 0;
  for (const auto& m : menu) {
    check(brimble::unicode::is_valid_utf8(m.label) && brimble::unicode::is_valid_utf8(m.command));
    text += m.label.size() + m.command.size();
  }
  check(text <= t::kMaxMenuText);
  line_text += text;
}

// The loop's road with MXP on: each read through prepare_chunk, lines split (and cut
// at the loop's cap), each line through parse_mxp_line, one state for all of it.
void parse_mxp_reads(const std::vector<std::string>& reads, int rounds) {
  constexpr std::size_t kMaxLine = 64 * 1024;
  t::MxpState state;
  t::AnsiStyle style;
  std::string line;
  std::uint64_t id = 0;
  auto complete = [&] {
    if (line.empty()) return;
    auto segs = t::parse_mxp_line(line, style, state);
    line.clear();
    check(state.elements.size() <= t::kMaxMxpElements);
    std::size_t menus = 0;
    for (const auto& s : segs) {
      check(brimble::unicode::is_valid_utf8(s.text));
      if (!s.interactable) {
        check(!s.text.empty());
        continue;
      }
      check(brimble::unicode::is_valid_utf8(s.interactable->name));
      check_menu(s.interactable->menu, menus);
    }
    check(menus <= t::kMaxLineMenuBytes);
    check(state.definition_bytes <= t::kMaxMxpDefinitionBytes);
    std::string js = t::to_json(t::OutputEvent(t::LineEvent{++id, std::move(segs)}));
    check(nlohmann::json::accept(js));
  };
  for (int round = 0; round < rounds; ++round) {
    for (const auto& r : reads) {
      for (char c : state.prepare_chunk(r)) {
        if (c == '\r') continue;
        if (c == '\n') {
          complete();
          continue;
        }
        line += c;
        if (line.size() >= kMaxLine) complete();
      }
      check(state.pending_chunk.size() <= t::kMaxMxpPending);
    }
  }
  complete();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the batch lengths for the split run.
  std::uint8_t seed = data[0];
  std::vector<std::uint8_t> all(data + 1, data + size);

  Outcome whole = run({all});
  std::vector<std::vector<std::uint8_t>> batches;
  std::size_t pos = 0, step = 0;
  while (pos < all.size()) {
    std::size_t len = 1 + ((seed >> (step++ % 8)) & 7);
    len = std::min(len, all.size() - pos);
    batches.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(pos),
                         all.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  }
  Outcome split = run(batches);
  check(whole.text == split.text);
  check(whole.events == split.events);
  check(whole.writes == split.writes);
  check(whole.mxp == split.mxp && whole.gmcp == split.gmcp);

  for (const auto& e : whole.events) check(nlohmann::json::accept(t::to_json(e)));
  parse_lines(whole.text);

  // MXP over the split run's texts, read by read, enough rounds to pass the caps.
  {
    std::vector<std::string> texts;
    Peer peer;
    t::TelnetParserState state;
    asio::io_context io;
    t::EventSink sink = [](const t::OutputEvent&) {};
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          // Reads of 1 to 128 batches, so some end inside tags and none is too small to matter.
          const std::size_t group = std::size_t{1} << (seed & 7);
          for (std::size_t i = 0; i < batches.size(); ++i) {
            std::string text = co_await t::process_telnet_data(peer, batches[i], sink, state);
            if (i % group == 0)
              texts.push_back(std::move(text));
            else
              texts.back() += text;
          }
        },
        asio::detached);
    io.run();
    const int rounds = 1 + static_cast<int>((t::kMaxMxpPending + t::kMaxMxpPending / 2) / (whole.text.size() + 1));
    parse_mxp_reads(texts, std::min(rounds, 64));
  }
  // The menu builder and attribute reader on the text itself.
  {
    std::size_t ignored = 0;
    const std::string& text = whole.text;
    std::size_t cut = std::min<std::size_t>(64, text.size());
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    check_menu(t::mxp_build_menu(text, text, text.substr(0, cut)), ignored);
    if (auto v = t::mxp_attr(text, "href")) check(v->size() <= text.size());
    check(brimble::unicode::is_valid_utf8(t::mxp_sanitize(text)));
    check(brimble::unicode::is_valid_utf8(t::mxp_decode_entities(text)));
  }

  // SGR parameter texts straight from the input, too.
  std::string params(reinterpret_cast<const char*>(data), size);
  t::AnsiStyle style;
  style.apply_sgr(t::parse_sgr_params(params));
  return 0;
}
