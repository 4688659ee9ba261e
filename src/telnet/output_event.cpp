/*
 * Turns connection events into JSON text and converts lines to and from a compact form for
 * queueing. Lines are appended piece by piece to one string, while the other events go through a
 * visitor that fills an object its caller opens and closes. A line without interactables can
 * instead be packed by parts_of, held, and rebuilt by line_of before it is written. Both forms
 * share one size estimate, so a line counts the same before and after packing.
 */
#include "telnet/output_event.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/json.hpp"

namespace brimble::telnet {

namespace {
struct EventWriter {
  json::Writer& w;
  void operator()(const LineEvent&) {}  // to_json(LineEvent) writes these
  void operator()(const GmcpEvent& e) {
    w.key("type");
    w.string("gmcp");
    w.key("module");
    w.string(e.module);
    w.key("data");
    w.string(e.data);
  }
  void operator()(const EchoModeEvent& e) {
    w.key("type");
    w.string("echo_mode");
    w.key("active");
    w.boolean(e.active);
  }
  void operator()(const DisconnectedEvent&) {
    w.key("type");
    w.string("disconnected");
  }
  void operator()(const MxpEnabledEvent&) {
    w.key("type");
    w.string("mxp_enabled");
  }
};
}  // namespace

namespace {

// The constant parts of a line payload, escaped once, here.
constexpr std::string_view kLineHead = R"({"type":"line","line_id":)";
constexpr std::string_view kSegmentsKey = R"(,"segments":[)";
constexpr std::string_view kTextKey = R"({"text":")";
constexpr std::string_view kFgKey = R"(","fg":)";
constexpr std::string_view kBgKey = R"(,"bg":)";
constexpr std::string_view kBoldKey = R"(,"bold":)";
constexpr std::string_view kItalicKey = R"(,"italic":)";
constexpr std::string_view kUnderlineKey = R"(,"underline":)";
constexpr std::string_view kInteractableKey = R"(,"interactable":)";

void put_colour(std::string& out, const std::optional<std::string>& c) {
  if (!c) {
    out += "null";
    return;
  }
  out += '"';
  json::escape_into(out, *c);
  out += '"';
}

void put_bool(std::string& out, bool b) { out += b ? std::string_view("true") : std::string_view("false"); }

// An estimate, not a bound: 20 is the most digits a 64-bit id takes, and 2 is the closing "]}". A
// run's keys, braces and comma take 55 bytes, three "false" 15 and two quoted 14-byte colours 32,
// so 102 fits in 112. Escapes in the text and interactables are not counted; the string then
// simply grows.
std::size_t payload_size_of(std::size_t text_bytes, std::size_t runs) {
  return kLineHead.size() + 20 + kSegmentsKey.size() + 2 + text_bytes + 112 * runs;
}

// Only a colour that its JSON string holds as it is, and that fits.
bool keep_colour(LineParts::Colour& out, const std::optional<std::string>& c) {
  // Nothing is written, so `out` keeps its 0xff size and reads back as no colour; an empty string
  // is stored as size 0 and stays distinct.
  if (!c) return true;
  if (c->size() > LineParts::kMaxColour) return false;
  for (char ch : *c)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == '"' || ch == '\\') return false;
  out.size = static_cast<std::uint8_t>(c->size());
  std::memcpy(out.text, c->data(), c->size());
  return true;
}

std::optional<std::string> colour_of(const LineParts::Colour& c) {
  if (c.none()) return std::nullopt;
  return std::string(c.view());
}

}  // namespace

std::size_t payload_size(const LineEvent& e) {
  std::size_t text = 0;
  for (const auto& s : e.segments) text += s.text.size();
  return payload_size_of(text, e.segments.size());
}

std::optional<LineParts> parts_of(const LineEvent& e) {
  LineParts p;
  p.line_id = e.line_id;
  std::size_t size = 0;
  for (const auto& s : e.segments) size += s.text.size();
  p.text.reserve(size);
  p.runs.reserve(e.segments.size());
  for (const auto& s : e.segments) {
    // A run's length is held in 32 bits, so a longer text is refused. Any refusal drops the whole
    // line's parts, never just one run.
    if (s.interactable || s.text.size() > UINT32_MAX) return std::nullopt;
    auto& r = p.runs.emplace_back();
    if (!keep_colour(r.fg, s.fg) || !keep_colour(r.bg, s.bg)) return std::nullopt;
    r.bytes = static_cast<std::uint32_t>(s.text.size());
    r.bold = s.bold;
    r.italic = s.italic;
    r.underline = s.underline;
    p.text += s.text;
  }
  return p;
}

LineEvent line_of(const LineParts& p) {
  LineEvent e;
  e.line_id = p.line_id;
  std::size_t at = 0;
  for (const auto& r : p.runs) {
    StyledSegment s;
    // Runs carry no offsets, so their order and lengths must match the joined text: lengths 2 and
    // 3 cut it at 0 and 2.
    s.text = p.text.substr(at, r.bytes);
    at += r.bytes;
    s.fg = colour_of(r.fg);
    s.bg = colour_of(r.bg);
    s.bold = r.bold;
    s.italic = r.italic;
    s.underline = r.underline;
    e.segments.push_back(std::move(s));
  }
  return e;
}

std::size_t payload_size(const LineParts& p) { return payload_size_of(p.text.size(), p.runs.size()); }

// Every "mud-output" line goes through here: one reserved string, no key escaped again.
std::string to_json(const LineEvent& e) {
  std::string out;
  out.reserve(payload_size(e));
  out += kLineHead;
  char id[24];
  // 24 bytes hold any 64-bit id, so the conversion cannot fail; it writes no terminator, hence the
  // end pointer.
  out.append(id, std::to_chars(id, id + sizeof id, e.line_id).ptr);
  out += kSegmentsKey;
  bool first = true;
  for (const auto& s : e.segments) {
    if (!first) out += ',';
    first = false;
    out += kTextKey;
    json::escape_into(out, s.text);
    out += kFgKey;
    put_colour(out, s.fg);
    out += kBgKey;
    put_colour(out, s.bg);
    out += kBoldKey;
    put_bool(out, s.bold);
    out += kItalicKey;
    put_bool(out, s.italic);
    out += kUnderlineKey;
    put_bool(out, s.underline);
    // The key is left out when there is no interactable, unlike colours, which are written as
    // null.
    if (s.interactable) {
      out += kInteractableKey;
      json::Writer w;
      write_json(w, *s.interactable);
      out += w.str();
    }
    out += '}';
  }
  out += "]}";
  return out;
}

std::string to_json(const OutputEvent& e) {
  // Lines must leave here, because the visitor writes nothing for them.
  if (auto* line = std::get_if<LineEvent>(&e)) return to_json(*line);
  json::Writer w;
  w.begin_object();
  std::visit(EventWriter{w}, e);
  w.end_object();
  return w.take();
}

}  // namespace brimble::telnet
