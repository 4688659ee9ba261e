/*
 * Builds the shell's start-up context: the version text is split into three numbers by one
 * position that moves along it, and malformed text or a null asset table ends in an exception.
 */
#include "shell/context.hpp"

#include <charconv>
#include <stdexcept>

#include "shell/bridge_js.hpp"
#include "shell/startup_trace.hpp"

namespace brimble::shell {

namespace {
// Reads the number at `pos` and moves `pos` just past it: in "3.14.2", starting at 2 gives 14 and
// leaves 4, the second dot.
int part(const std::string& s, std::size_t& pos) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), v);
  if (ec != std::errc()) throw std::runtime_error("bad version text " + s);
  pos = std::size_t(p - s.data());
  return v;
}
}  // namespace

AppContext build_context(GResource* assets) {
  AppContext c;
  c.version = BRIMBLE_VERSION;
  c.identifier = BRIMBLE_APP_ID;
  std::size_t pos = 0;
  c.version_major = part(c.version, pos);
  // The bounds test must come first, as it guards the indexing.
  if (pos >= c.version.size() || c.version[pos++] != '.') throw std::runtime_error("bad version text");
  c.version_minor = part(c.version, pos);
  if (pos >= c.version.size() || c.version[pos++] != '.') throw std::runtime_error("bad version text");
  c.version_patch = part(c.version, pos);
  if (pos != c.version.size()) throw std::runtime_error("bad version text");
  if (!assets) throw std::runtime_error("no page assets");
  c.assets = assets;
  c.scripts = {kCoreBridgeJs, kDialogJs, kNotificationJs};
#ifdef BRIMBLE_TEST_BUILD
  if (trace_on()) c.scripts.push_back(kTraceJs);
#endif
  return c;
}

}  // namespace brimble::shell
