// libFuzzer target: received bytes through the telnet state machine, the
// resulting text split into lines and parsed into styled segments.
//
// Checks, besides the sanitizers: the outcome does not depend on where the
// batches end; subnegotiation memory stays under its cap; segments never hold
// an ESC[ sequence or empty text; the JSON of every line parses back.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

  // SGR parameter texts straight from the input, too.
  std::string params(reinterpret_cast<const char*>(data), size);
  t::AnsiStyle style;
  style.apply_sgr(t::parse_sgr_params(params));
  return 0;
}
