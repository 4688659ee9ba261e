#include "telnet/output_event.hpp"

#include <charconv>

#include "base/json.hpp"

namespace brimble::telnet {

namespace {
struct EventWriter {
  json::Writer& w;
  void operator()(const LineEvent&) {}  // line_json writes these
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

// Every "mud-output" line goes through here: one reserved string, no key escaped again.
std::string line_json(const LineEvent& e) {
  std::size_t size = kLineHead.size() + 20 + kSegmentsKey.size() + 2;
  for (const auto& s : e.segments) size += s.text.size() + 112;
  std::string out;
  out.reserve(size);
  out += kLineHead;
  char id[24];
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

}  // namespace

std::string to_json(const OutputEvent& e) {
  if (auto* line = std::get_if<LineEvent>(&e)) return line_json(*line);
  json::Writer w;
  w.begin_object();
  std::visit(EventWriter{w}, e);
  w.end_object();
  return w.take();
}

}  // namespace brimble::telnet
