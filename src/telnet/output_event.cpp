#include "telnet/output_event.hpp"

#include "base/json.hpp"

namespace brimble::telnet {

namespace {
struct EventWriter {
  json::Writer& w;
  void operator()(const LineEvent& e) {
    w.key("type");
    w.string("line");
    w.key("line_id");
    w.u64(e.line_id);
    w.key("segments");
    write_json(w, e.segments);
  }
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

std::string to_json(const OutputEvent& e) {
  json::Writer w;
  w.begin_object();
  std::visit(EventWriter{w}, e);
  w.end_object();
  return w.take();
}

}  // namespace brimble::telnet
