// The shell's own commands, reached as "plugin:GROUP|COMMAND" once the grants allow them.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "base/files.hpp"
#include "base/json.hpp"
#include "shell/dialogs.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/path_ops.hpp"

namespace brimble::shell {

namespace {

using nlohmann::json;

// Thrown by the argument readers below and caught in GtkShell::builtin, which sends text as the
// failed reply. A handler can therefore read its arguments inline, without checking each one, as
// long as it runs under that try block.
struct ArgError {
  std::string text;
};

// The part after the bar: "plugin:path|join" gives "join". A name without a bar comes back whole.
std::string short_name(const std::string& full) {
  auto bar = full.find('|');
  return bar == std::string::npos ? full : full.substr(bar + 1);
}

// Same wording as the program's own argument errors.
[[noreturn]] void missing(const std::string& cmd, const char* key) {
  throw ArgError{"invalid args `" + std::string(key) + "` for command `" + cmd + "`: command " + cmd +
                 " missing required key " + key};
}
[[noreturn]] void wrong(const std::string& cmd, const char* key, const char* expected) {
  throw ArgError{"invalid args `" + std::string(key) + "` for command `" + cmd + "`: invalid type, expected " +
                 expected};
}

// Looks a key up and treats an explicit JSON null like an absent key, so callers have one "not
// given" case to handle. The pointer points into a and is good only while a lives unchanged.
const json* opt(const json& a, const char* key) {
  auto it = a.find(key);
  return it == a.end() || it->is_null() ? nullptr : &*it;
}

std::string str(const std::string& cmd, const json& a, const char* key) {
  const json* v = opt(a, key);
  if (!v) missing(cmd, key);
  if (!v->is_string()) wrong(cmd, key, "a string");
  return v->get<std::string>();
}

// An absent or null value gives nullopt, but a value of another type is still an error; it is not
// quietly replaced by the default.
std::optional<std::string> opt_str(const std::string& cmd, const json& a, const char* key) {
  const json* v = opt(a, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrong(cmd, key, "a string");
  return v->get<std::string>();
}

// Stops at the first element that is not a string, so the caller gets the whole list or an error
// reply. An empty array is accepted and gives an empty vector.
std::vector<std::string> str_list(const std::string& cmd, const json& a, const char* key) {
  const json* v = opt(a, key);
  if (!v) missing(cmd, key);
  if (!v->is_array()) wrong(cmd, key, "a sequence");
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (!e.is_string()) wrong(cmd, key, "a sequence of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

double num(const std::string& cmd, const json& a, const char* key) {
  const json* v = opt(a, key);
  if (!v) missing(cmd, key);
  // Integers and fractions both pass; callers that need whole numbers or a range must check that
  // themselves.
  if (!v->is_number()) wrong(cmd, key, "a number");
  return v->get<double>();
}

// More lenient than the other readers: absent, null or a value of another type all count as false,
// and nothing is thrown. Only a real JSON true turns an option on.
bool opt_bool(const json& a, const char* key) {
  const json* v = opt(a, key);
  return v && v->is_boolean() && v->get<bool>();
}

json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }
json pos_json(int x, int y) { return {{"x", x}, {"y", y}}; }

}  // namespace

// Picks the handler from the group and turns an ArgError thrown on the way into a failed reply.
// Handlers send their answer through reply themselves, at once or, for dialogs, after this
// function has returned.
void GtkShell::builtin(const std::string& command, const json& args, Reply reply) {
  // 7 is the length of "plugin:", so the command must begin with that prefix. For
  // "plugin:path|join" the bar is at 11 and 11 - 7 = 4 characters give "path". Without a bar the
  // count is huge and substr takes the rest of the string.
  const std::string group = command.substr(7, command.find('|') - 7);
  const std::string cmd = short_name(command);
  try {
    // Payloads are written back out by the library's recursive writer: bound them first,
    // counting as the readers do (the argument object is the first level).
    for (auto it = args.begin(); it != args.end(); ++it)
      if (1 + brimble::json::free_depth(*it) > brimble::json::kMaxDepth)
        throw ArgError{"invalid args `" + it.key() + "` for command `" + cmd + "`: " +
                       std::string(brimble::json::kTooDeep)};
    if (group == "event") return builtin_event(cmd, args, reply);
    // The dialog handler takes its Reply by value, so this passes a copy. The handler can move its
    // copy into a callback that outlives this call, while the one here stays usable for the catch
    // below.
    if (group == "dialog") return builtin_dialog(cmd, args, reply);
    if (group == "notification") return builtin_notification(cmd, args, reply);
    if (group == "path") return builtin_path(cmd, args, reply);
    if (group == "window") return builtin_window(cmd, args, reply);
    if (group == "webview") return builtin_webview(cmd, args, reply);
    if (group == "image") return builtin_image(cmd, args, reply);
    if (group == "resources") return builtin_resources(cmd, args, reply);
    if (group == "app") {
      if (cmd == "version" || cmd == "shell_version") return reply(true, json(ctx_.version).dump());
      if (cmd == "name") return reply(true, json(ctx_.product_name).dump());
      if (cmd == "identifier") return reply(true, json(ctx_.identifier).dump());
      if (cmd == "bundle_type") return reply(true, "null");  // not installed from a package format we know
      // Application-level events (back button, reopen) do not exist on this desktop.
      if (cmd == "register_listener" || cmd == "remove_listener") return reply(true, "null");
    }
    // Reached for an unknown group and also for an unknown command of the app group, which has no
    // handler of its own.
    reply(false, "Command " + command + " is not supported");
  } catch (const ArgError& e) {
    reply(false, e.text);
  }
}

// Keeps listened_, the handler ids registered under each event name, and puts page-emitted events
// into queue_. Events are queued whether or not listened_ has an entry for them.
void GtkShell::builtin_event(const std::string& cmd, const json& a, Reply& reply) {
  if (cmd == "listen") {
    std::string event = str(cmd, a, "event");
    const json* h = opt(a, "handler");
    if (!h) missing(cmd, "handler");
    if (!h->is_number_integer()) wrong(cmd, "handler", "an integer");
    // The id goes in before tell_new_listener runs, so the event already counts as listened to by
    // then. The same id is sent back as the answer, and unlisten expects it as eventId.
    listened_[event].insert(h->get<std::int64_t>());
    tell_new_listener(event);  // ahead of the reply
    return reply(true, h->dump());
  }
  if (cmd == "unlisten") {
    std::string event = str(cmd, a, "event");
    const json* h = opt(a, "eventId");
    if (!h) missing(cmd, "eventId");
    if (!h->is_number_integer()) wrong(cmd, "eventId", "an integer");
    // An unknown event or id is not an error: the reply is null either way, so unlistening twice
    // does no harm. The entry goes with its last id, so a name found in listened_ has at least one
    // handler.
    if (auto it = listened_.find(event); it != listened_.end()) {
      it->second.erase(h->get<std::int64_t>());
      if (it->second.empty()) listened_.erase(it);
    }
    return reply(true, "null");
  }
  if (cmd == "emit" || cmd == "emit_to") {
    std::string event = str(cmd, a, "event");
    if (cmd == "emit_to") {
      const json* t = opt(a, "target");
      if (!t) missing(cmd, "target");
      // A label, or {label}; this program has one window and one web view, both "main".
      std::string label = t->is_string() ? t->get<std::string>()
                          : t->is_object() && t->contains("label") && (*t)["label"].is_string()
                              ? (*t)["label"].get<std::string>()
                              : std::string("*");
      // A target with another label is answered as a success, but nothing is queued. A target from
      // which no label string can be read has become "*" above and so reaches this window.
      if (label != "*" && label != ctx_.window.label) return reply(true, "null");
    }
    const json* p = opt(a, "payload");
    // The payload travels as JSON text; when it is absent or null the text is "null".
    queue_.push_event(event, p ? p->dump() : "null");  // ahead of the reply
    return reply(true, "null");
  }
  reply(false, "Command plugin:event|" + cmd + " is not supported");
}

namespace {

// Path texts are bounded: the lexical work on the UI thread grows with their length.
constexpr std::size_t kMaxPathText = 64 * 1024;

// Adds up the bytes of path, ext and the strings in paths, so many short pieces are bounded just
// like one long one. The error names the key at which the running sum passed the limit: a path of
// 40000 bytes with an ext of 30000 makes 70000, over 65536, and blames ext. Values of other types
// count as nothing here and are left to the typed readers.
void check_path_text(const std::string& cmd, const json& a) {
  std::size_t total = 0;
  for (const char* key : {"path", "ext", "paths"}) {
    const json* v = opt(a, key);
    if (!v) continue;
    if (v->is_string()) total += v->get_ref<const std::string&>().size();
    if (v->is_array())
      for (const auto& e : *v)
        if (e.is_string()) total += e.get_ref<const std::string&>().size();
    if (total > kMaxPathText)
      throw ArgError{"invalid args `" + std::string(key) + "` for command `" + cmd + "`: path text longer than " +
                     std::to_string(kMaxPathText) + " bytes"};
  }
}

}  // namespace

void GtkShell::builtin_path(const std::string& cmd, const json& a, Reply& reply) {
  // Must come before any pathops call, since those do the work that the limit is there to bound.
  check_path_text(cmd, a);
  if (cmd == "basename")
    return reply(true, json(pathops::basename(str(cmd, a, "path"), opt_str(cmd, a, "ext").value_or(""))).dump());
  if (cmd == "dirname") return reply(true, json(pathops::dirname(str(cmd, a, "path"))).dump());
  if (cmd == "extname") return reply(true, json(pathops::extname(str(cmd, a, "path"))).dump());
  if (cmd == "is_absolute") return reply(true, json(pathops::is_absolute(str(cmd, a, "path"))).dump());
  if (cmd == "normalize") return reply(true, json(pathops::normalize(str(cmd, a, "path"))).dump());
  if (cmd == "join") return reply(true, json(pathops::join(str_list(cmd, a, "paths"))).dump());
  if (cmd == "resolve") return reply(true, json(pathops::resolve(str_list(cmd, a, "paths"))).dump());
  if (cmd == "resolve_directory") {
    std::string dir = str(cmd, a, "directory");
    // GLib hands out directories as C strings that may be null, and a path must not be built from
    // a null pointer, so null becomes nullopt here and in the next helper.
    auto user = [](const char* d) -> std::optional<std::filesystem::path> {
      if (!d) return std::nullopt;
      return std::filesystem::path(d);
    };
    auto special = [](GUserDirectory d) -> std::optional<std::filesystem::path> {
      // GLib gives null when the user's setup has no such folder. That ends as the "unknown path"
      // answer below instead of a made-up location.
      const char* p = g_get_user_special_dir(d);
      if (!p) return std::nullopt;
      return std::filesystem::path(p);
    };
    std::optional<std::filesystem::path> base;
    if (dir == "appData" || dir == "appLocalData") base = app_data_dir();
    else if (dir == "appConfig") base = app_config_dir();
    else if (dir == "appCache") base = app_cache_dir();
    else if (dir == "appLog") base = app_data_dir() ? std::optional(*app_data_dir() / "logs") : std::nullopt;
    else if (dir == "data" || dir == "localData") base = user(g_get_user_data_dir());
    else if (dir == "config") base = user(g_get_user_config_dir());
    else if (dir == "cache") base = user(g_get_user_cache_dir());
    else if (dir == "home") base = user(g_get_home_dir());
    else if (dir == "temp") base = user(g_get_tmp_dir());
    else if (dir == "runtime") base = user(g_get_user_runtime_dir());
    else if (dir == "resource") base = resource_dir();
    else if (dir == "desktop") base = special(G_USER_DIRECTORY_DESKTOP);
    else if (dir == "document") base = special(G_USER_DIRECTORY_DOCUMENTS);
    else if (dir == "download") base = special(G_USER_DIRECTORY_DOWNLOAD);
    else if (dir == "audio") base = special(G_USER_DIRECTORY_MUSIC);
    else if (dir == "picture") base = special(G_USER_DIRECTORY_PICTURES);
    else if (dir == "public") base = special(G_USER_DIRECTORY_PUBLIC_SHARE);
    else if (dir == "template") base = special(G_USER_DIRECTORY_TEMPLATES);
    else if (dir == "video") base = special(G_USER_DIRECTORY_VIDEOS);
    else return reply(false, "unknown path: " + dir);
    // A known name whose directory is not available gets the same message as an unknown name.
    if (!base) return reply(false, "unknown path: " + dir);
    std::string p = base->string();
    // The optional path is appended with the same join that the join command uses. An absent or
    // empty one leaves the base directory exactly as it was found.
    if (auto rest = opt_str(cmd, a, "path"); rest && !rest->empty()) p = pathops::join({p, *rest});
    return reply(true, json(p).dump());
  }
  reply(false, "Command plugin:path|" + cmd + " is not supported");
}

// Describes a monitor in device pixels. GDK gives geometry in logical units, so each value is
// multiplied by the monitor's scale: 1920 x 1080 at scale 2 is reported as 3840 x 2160. A null
// monitor becomes JSON null, which lets callers pass on a failed lookup unchecked.
json GtkShell::monitor_json(GdkMonitor* m) const {
  if (!m) return nullptr;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  // The model name may be unknown, in which case GDK returns null and the page gets null for the
  // name.
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", size_json(g.width * scale, g.height * scale)},
          {"position", pos_json(g.x * scale, g.y * scale)},
          {"scaleFactor", double(scale)}};
}

void GtkShell::builtin_window(const std::string& cmd, const json& a, Reply& reply) {
  // Answered ahead of the window check, so the label is listed even when there is no window.
  if (cmd == "get_all_windows") return reply(true, json::array({ctx_.window.label}).dump());
  if (!window_) return reply(false, "window not found");
  GtkWindow* w = GTK_WINDOW(window_);
  // Null until the widget is realized. The code below then works with no state flags set, zero
  // sizes and positions, and no current monitor.
  GdkWindow* gw = gtk_widget_get_window(window_);
  // GTK measures in logical units while the page is answered in device pixels: sizes and positions
  // going out are multiplied by this, and points coming in are divided by it.
  const int scale = gtk_widget_get_scale_factor(window_);
  const GdkWindowState state = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
  // Takes the result of a bit test as well as a gboolean, since any nonzero value becomes true,
  // and writes it as the JSON word.
  auto flag = [&](bool v) { reply(true, v ? "true" : "false"); };

  if (cmd == "title") return reply(true, json(gtk_window_get_title(w) ? gtk_window_get_title(w) : "").dump());
  if (cmd == "scale_factor") return reply(true, json(double(scale)).dump());
  if (cmd == "inner_size") {
    int ww = 0, hh = 0;
    // The client size, without the window manager's frame; outer_size below includes the frame.
    gtk_window_get_size(w, &ww, &hh);
    return reply(true, size_json(ww * scale, hh * scale).dump());
  }
  if (cmd == "outer_size" || cmd == "outer_position") {
    GdkRectangle r{0, 0, 0, 0};
    // One call gives both the outer size and the outer position. Without a GDK window the
    // rectangle keeps its zeros, so the page still gets a well-formed answer.
    if (gw) gdk_window_get_frame_extents(gw, &r);
    return reply(true, (cmd == "outer_size" ? size_json(r.width * scale, r.height * scale)
                                            : pos_json(r.x * scale, r.y * scale))
                           .dump());
  }
  if (cmd == "inner_position") {
    int x = 0, y = 0;
    if (gw) gdk_window_get_origin(gw, &x, &y);
    return reply(true, pos_json(x * scale, y * scale).dump());
  }
  if (cmd == "is_maximized") return flag(state & GDK_WINDOW_STATE_MAXIMIZED);
  if (cmd == "is_minimized") return flag(state & GDK_WINDOW_STATE_ICONIFIED);
  if (cmd == "is_fullscreen") return flag(state & GDK_WINDOW_STATE_FULLSCREEN);
  if (cmd == "is_always_on_top") return flag(state & GDK_WINDOW_STATE_ABOVE);
  if (cmd == "is_focused") return flag(gtk_window_is_active(w));
  if (cmd == "is_decorated") return flag(gtk_window_get_decorated(w));
  // GTK has no separate switch for maximizing, so it follows resizing; internal_toggle_maximize
  // applies the same rule.
  if (cmd == "is_resizable" || cmd == "is_maximizable") return flag(gtk_window_get_resizable(w));
  // The second operand makes is_minimizable true in every case; only is_closable depends on
  // whether the window is deletable.
  if (cmd == "is_minimizable" || cmd == "is_closable") return flag(gtk_window_get_deletable(w) || cmd == "is_minimizable");
  if (cmd == "is_visible") return flag(gtk_widget_get_visible(window_));
  if (cmd == "is_enabled") return flag(gtk_widget_get_sensitive(window_));
  if (cmd == "theme") {
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    // Dark is assumed from either the preference flag or a theme name ending in "-dark", such as
    // "Adwaita-dark". g_object_get returns a fresh copy of the name, which must be freed, but only
    // after the suffix test.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme,
                 nullptr);
    bool is_dark = dark || (theme && g_str_has_suffix(theme, "-dark"));
    g_free(theme);
    return reply(true, is_dark ? "\"dark\"" : "\"light\"");
  }
  GdkDisplay* display = gtk_widget_get_display(window_);
  if (cmd == "cursor_position") {
    int x = 0, y = 0;
    // Without a seat or a pointer device the answer stays 0, 0 instead of failing.
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
      if (GdkDevice* p = gdk_seat_get_pointer(seat)) gdk_device_get_position(p, nullptr, &x, &y);
    return reply(true, pos_json(x * scale, y * scale).dump());
  }
  if (cmd == "available_monitors") {
    json list = json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return reply(true, list.dump());
  }
  if (cmd == "current_monitor")
    return reply(true, monitor_json(gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr).dump());
  if (cmd == "primary_monitor") {
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // GDK may name no primary monitor, so the first one stands in. With no monitors at all m stays
    // null and the answer is null.
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return reply(true, monitor_json(m).dump());
  }
  if (cmd == "monitor_from_point") {
    // Clamped into int: a cast of an out-of-range double is undefined.
    auto logical = [&](const char* key) {
      // The page sends device pixels and GDK looks monitors up in logical units: x = 3001 at scale
      // 2 is 1500.5, cut to 1500 by the cast. A missing or non-numeric coordinate throws from num
      // before GDK is asked.
      double v = num(cmd, a, key) / scale;
      return static_cast<int>(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
    };
    return reply(true, monitor_json(gdk_display_get_monitor_at_point(display, logical("x"), logical("y"))).dump());
  }
  if (cmd == "internal_toggle_maximize") {
    // A window that cannot be resized is left alone, yet the reply is still null, so the page
    // cannot tell from it whether anything changed.
    if (gtk_window_get_resizable(w)) {
      if (state & GDK_WINDOW_STATE_MAXIMIZED)
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
    }
    return reply(true, "null");
  }
  reply(false, "Command plugin:window|" + cmd + " is not supported");
}

void GtkShell::builtin_webview(const std::string& cmd, const json&, Reply& reply) {
  if (cmd == "get_all_webviews")
    return reply(true, json::array({{{"label", ctx_.window.label}, {"windowLabel", ctx_.window.label}}}).dump());
  if (!view_) return reply(false, "webview not found");
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  GtkAllocation al;
  // The allocation is in logical units and relative to the parent's GDK window, not to the screen,
  // so webview_position is not a desktop position.
  gtk_widget_get_allocation(GTK_WIDGET(view_), &al);
  if (cmd == "webview_size") return reply(true, size_json(al.width * scale, al.height * scale).dump());
  if (cmd == "webview_position") return reply(true, pos_json(al.x * scale, al.y * scale).dump());
  if (cmd == "internal_toggle_devtools") {
    // With developer extras off the command does nothing and still answers null. Otherwise the
    // inspector having a view of its own is taken as the sign that it is open, which decides
    // between closing and showing.
    if (webkit_settings_get_enable_developer_extras(settings_)) {
      WebKitWebInspector* insp = webkit_web_view_get_inspector(view_);
      if (webkit_web_inspector_get_web_view(insp))
        webkit_web_inspector_close(insp);
      else
        webkit_web_inspector_show(insp);
    }
    return reply(true, "null");
  }
  reply(false, "Command plugin:webview|" + cmd + " is not supported");
}

void GtkShell::builtin_notification(const std::string& cmd, const json& a, Reply& reply) {
  // The permission queries have fixed answers: no user is asked and no state is kept.
  if (cmd == "is_permission_granted") return reply(true, "true");
  if (cmd == "request_permission" || cmd == "permission_state") return reply(true, "\"granted\"");
  if (cmd == "check_permissions") return reply(true, json({{"display", "granted"}}).dump());
  // Shared by the single and the batch form. An entry that is not an object is skipped without an
  // error, so one bad entry does not stop the rest of a batch; a title or body that is missing or
  // not a string is sent as an empty string.
  auto show = [this](const json& o) {
    if (!o.is_object()) return;
    auto text = [&](const char* k) { return o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : ""; };
    notify(text("title"), text("body"));
  };
  if (cmd == "notify" || cmd == "show") {
    const json* o = opt(a, "options");
    if (!o) missing(cmd, "options");
    show(*o);
    return reply(true, "null");
  }
  if (cmd == "batch") {
    const json* list = opt(a, "notifications");
    if (!list) missing(cmd, "notifications");
    if (!list->is_array()) wrong(cmd, "notifications", "a sequence");
    for (const auto& o : *list) show(o);
    return reply(true, "null");
  }
  reply(false, "Command plugin:notification|" + cmd + " is not supported");
}

// ---------------------------------------------------------------------------
// Images: decoded or made by page scripts, kept by resource id until closed.

namespace {

std::vector<guint8> byte_list(const std::string& cmd, const json& a, const char* key) {
  const json* v = opt(a, key);
  if (!v) missing(cmd, key);
  if (!v->is_array()) wrong(cmd, key, "a sequence");
  std::vector<guint8> out;
  out.reserve(v->size());
  for (const auto& b : *v) {
    // Parsed JSON marks whole numbers from zero up as unsigned, so -1 and 1.0 are both refused, as
    // is 256. The range is checked before the cast, which would otherwise wrap 256 to 0.
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) wrong(cmd, key, "a sequence of u8");
    out.push_back(guint8(b.get<std::uint64_t>()));
  }
  return out;
}

std::int64_t rid_arg(const std::string& cmd, const json& a) {
  const json* v = opt(a, "rid");
  if (!v) missing(cmd, "rid");
  if (!v->is_number_integer()) wrong(cmd, "rid", "an integer");
  return v->get<std::int64_t>();
}

// Always 8-bit RGBA, so rgba answers the same layout whatever the source was.
GdkPixbuf* with_alpha(GdkPixbuf* p) {
  // Makes a new pixbuf and gives up the caller's reference to the old one, so callers must go on
  // with the returned pointer only. No colour is made transparent: pixels from a source without
  // alpha become opaque.
  GdkPixbuf* out = gdk_pixbuf_add_alpha(p, FALSE, 0, 0, 0);
  g_object_unref(p);
  return out;
}

}  // namespace

// The making commands leave one owned pixbuf in made and fall through to the end, where it gets
// its id; rgba and size answer within their branch. Everything stored in images_ is 8-bit RGBA,
// which the rgba command relies on when it reads four bytes per pixel.
void GtkShell::builtin_image(const std::string& cmd, const json& a, Reply& reply) {
  GdkPixbuf* made = nullptr;
  GError* err = nullptr;
  if (cmd == "new") {
    auto rgba = byte_list(cmd, a, "rgba");
    double w = num(cmd, a, "width"), h = num(cmd, a, "height");
    // Both sides must be whole and at least 1, and must fit the data exactly: 2 x 3 pixels need 2
    // * 3 * 4 = 24 bytes. The product is taken in double so that large sides cannot wrap around
    // and match by accident.
    if (w < 1 || h < 1 || w != std::floor(w) || h != std::floor(h) || w * h * 4 != double(rgba.size()))
      return reply(false, "invalid image: " + std::to_string(rgba.size()) + " bytes do not make " +
                              std::to_string(std::int64_t(w)) + " x " + std::to_string(std::int64_t(h)) +
                              " RGBA pixels");
    // GLib copies the data here, so the pixbuf does not depend on the rgba vector. The pixbuf
    // holds its own reference to the bytes, and ours is dropped right after. Rows are packed,
    // hence a stride of width * 4.
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    made = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(w), int(h), int(w) * 4);
    g_bytes_unref(bytes);
  } else if (cmd == "from_bytes" || cmd == "from_path") {
    {
      // The inner block frees the encoded bytes and the loader before with_alpha makes its copy,
      // so they are not all held at once. The arguments are read before the loader exists, so an
      // ArgError here leaks nothing.
      std::vector<guint8> data;
      if (cmd == "from_bytes") {
        data = byte_list(cmd, a, "bytes");
      } else {
        // This runs on the UI thread: never wait on a FIFO or read an endless file.
        auto file = files::read_regular(str(cmd, a, "path"));
        if (!file) return reply(false, "failed to read image: " + file.error());
        data.assign(file->begin(), file->end());
      }
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      // Closing is part of decoding: it tells the loader that the data has ended, and a truncated
      // image may fail only at that point. Both calls must succeed before the pixbuf is used.
      if (gdk_pixbuf_loader_write(loader, data.data(), data.size(), &err) && gdk_pixbuf_loader_close(loader, &err)) {
        // The loader owns its pixbuf, so a reference is taken before the loader is released below.
        if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) made = GDK_PIXBUF(g_object_ref(p));
      } else {
        // A loader has to be closed before its last reference goes, even after a failed write. No
        // error is collected here, because err already holds the first one.
        gdk_pixbuf_loader_close(loader, nullptr);
      }
      g_object_unref(loader);
    }
    if (!made) {
      // The loader can finish without an error and still have no image, so err may be null here.
      // The text is copied before the error is freed.
      std::string why = err ? err->message : "unknown image format";
      g_clear_error(&err);
      return reply(false, "failed to decode image: " + why);
    }
    made = with_alpha(made);
  } else if (cmd == "rgba" || cmd == "size") {
    auto it = images_.find(rid_arg(cmd, a));
    if (it == images_.end()) return reply(false, "resource id " + std::to_string(rid_arg(cmd, a)) + " is invalid");
    GdkPixbuf* p = it->second;
    const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p), stride = gdk_pixbuf_get_rowstride(p);
    if (cmd == "size") return reply(true, size_json(w, h).dump());
    // The pixels are read through a const pointer, and p stays owned by images_; no reference is
    // taken for this short use.
    const guint8* px = gdk_pixbuf_read_pixels(p);
    std::string out = "[";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 4; ++x) {
        if (out.size() > 1) out += ',';
        // A row may take more bytes than width * 4, so its start is found from the stride while
        // only the pixel bytes are written. The offset is computed in size_t, as an int product
        // could overflow for a large image.
        out += std::to_string(px[std::size_t(y) * std::size_t(stride) + std::size_t(x)]);
      }
    out += ']';
    return reply(true, out);
  } else {
    return reply(false, "Command plugin:image|" + cmd + " is not supported");
  }
  // Ids come from a counter that only goes up, so closing an image does not free its number for a
  // later one. The map now owns the reference, which the resources close command releases.
  const std::int64_t rid = next_resource_++;
  images_[rid] = made;
  reply(true, std::to_string(rid));
}

void GtkShell::builtin_resources(const std::string& cmd, const json& a, Reply& reply) {
  if (cmd != "close") return reply(false, "Command plugin:resources|" + cmd + " is not supported");
  const std::int64_t rid = rid_arg(cmd, a);
  auto it = images_.find(rid);
  if (it == images_.end()) return reply(false, "resource id " + std::to_string(rid) + " is invalid");
  // Releases the reference that images_ owned and then drops the entry, so a second close with the
  // same id is answered as invalid.
  g_object_unref(it->second);
  images_.erase(it);
  reply(true, "null");
}

// ---------------------------------------------------------------------------
// Dialogs: modal to the window, answered when the user closes them.

namespace {

// Carries what the file chooser's response handler needs after builtin_dialog has returned. It is
// allocated with new and freed by that handler.
struct DialogJob {
  Reply reply;
  bool multiple = false;
};

GtkMessageType message_type(const std::optional<std::string>& kind) {
  // An absent kind equals none of the strings, so it ends up as the info type, as an unknown kind
  // does.
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Fills the chooser's filter list and skips malformed parts instead of failing, since the dialog
// is still usable without them.
void add_filters(GtkFileChooser* fc, const json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    // A new filter starts with a floating reference, which the chooser takes over when the filter
    // is added; hence there is no unref here.
    GtkFileFilter* filter = gtk_file_filter_new();
    if (f.contains("name") && f["name"].is_string()) gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) continue;
        std::string ext = e.get<std::string>();
        if (ext == "*") {
          gtk_file_filter_add_pattern(filter, "*");
          continue;
        }
        // Case-blind, as users expect of extensions.
        std::string pat = "*.";
        // Each ASCII letter becomes a two-letter set and other characters stay as they are: "mp4"
        // gives "*.[mM][pP]4", which also matches "CLIP.MP4".
        for (char c : ext) {
          if (g_ascii_isalpha(c)) {
            pat += '[';
            pat += g_ascii_tolower(c);
            pat += g_ascii_toupper(c);
            pat += ']';
          } else {
            pat += c;
          }
        }
        gtk_file_filter_add_pattern(filter, pat.c_str());
      }
    gtk_file_chooser_add_filter(fc, filter);
  }
}

}  // namespace

void GtkShell::builtin_dialog(const std::string& cmd, const json& a, Reply reply) {
  if (cmd == "open" || cmd == "save") {
    // Missing or malformed options become an empty object, so the lookups below fall back to their
    // defaults without further checks.
    json options = a.contains("options") && a["options"].is_object() ? a["options"] : json::object();
    const bool save = cmd == "save";
    // Both flags are ignored when saving, so a save dialog answers with a single path at most.
    const bool directory = !save && opt_bool(options, "directory");
    const bool multiple = !save && opt_bool(options, "multiple");
    std::string title = options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>()
                        : save                                                     ? "Save File"
                        : directory                                                ? "Select Folder"
                                                                                   : "Open File";
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    // The native chooser is a plain object that no parent container owns. This reference keeps it
    // alive while it is shown, and the response handler drops it.
    GtkFileChooserNative* fc =
        gtk_file_chooser_native_new(title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr, action, nullptr, nullptr);
    GtkFileChooser* ch = GTK_FILE_CHOOSER(fc);
    gtk_file_chooser_set_select_multiple(ch, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(ch, TRUE);
    add_filters(ch, options);
    if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
      std::string p = options["defaultPath"].get<std::string>();
      std::error_code ec;
      // An existing directory is opened as it is. Otherwise the parent is opened and the last part
      // is used as the file: "/tmp/a.txt" shows "/tmp" with "a.txt" as the suggested name when
      // saving, or as the selection when opening. Passing ec keeps a failed lookup from throwing
      // and makes it count as no directory.
      if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(ch, p.c_str());
      } else {
        auto parent = std::filesystem::path(p).parent_path();
        if (!parent.empty()) gtk_file_chooser_set_current_folder(ch, parent.c_str());
        if (save) gtk_file_chooser_set_current_name(ch, std::filesystem::path(p).filename().c_str());
        else gtk_file_chooser_set_filename(ch, p.c_str());
      }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(fc), TRUE);
    // The signal takes a plain pointer, so ownership goes to the response handler, whose
    // unique_ptr frees the job. The reply is moved in, and builtin_dialog must not use it after
    // this.
    auto* job = new DialogJob{std::move(reply), multiple};
    g_signal_connect(fc, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint resp, gpointer data) {
                       std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
                       // Stays null unless the user accepts, so cancelling is a successful reply
                       // with null, not an error.
                       json out = nullptr;
                       if (resp == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         json list = json::array();
                         for (GSList* f = files; f; f = f->next) list.push_back(static_cast<char*>(f->data));
                         // The list and its strings belong to us; the JSON array already has its
                         // own copies.
                         g_slist_free_full(files, g_free);
                         // The multiple option decides the shape of the answer: an array even for
                         // one chosen file, or else a bare string.
                         if (job->multiple) out = list;
                         else if (!list.empty()) out = list[0];
                       }
                       // Drops the reference from gtk_file_chooser_native_new. It comes after the
                       // last use of d and before the reply, so the chooser is already released
                       // when the page is answered.
                       g_object_unref(d);
                       job->reply(true, out.dump());
                     }),
                     job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(fc));
    // Nothing has been answered yet; the page waits until the response handler replies.
    return;
  }
  if (cmd == "ask" || cmd == "confirm" || cmd == "message") {
    QuestionBox q;
    q.message = str(cmd, a, "message");
    q.title = opt_str(cmd, a, "title").value_or(ctx_.product_name);
    q.type = message_type(opt_str(cmd, a, "kind"));
    auto ok_label = opt_str(cmd, a, "okLabel");
    // Read for the message command too, so a cancelLabel of the wrong type is an error there even
    // though the label is not used.
    auto cancel_label = opt_str(cmd, a, "cancelLabel");
    q.ok_label = ok_label.value_or(cmd == "ask" ? "Yes" : "Ok");
    // A message has nothing to refuse, so its cancel label is left unset. ask defaults to Yes and
    // No, confirm to Ok and Cancel.
    if (cmd != "message") q.cancel_label = cancel_label.value_or(cmd == "ask" ? "No" : "Cancel");
    const bool boolean = cmd != "message";  // ask/confirm answer true/false, message answers null
    // The arguments were all read above, so an argument error is raised before any box appears.
    // The callback owns the reply and may run after this function has returned.
    ask_question(window_ ? GTK_WINDOW(window_) : nullptr, q,
                 [reply = std::move(reply), boolean](bool accepted, std::string) {
                   if (!boolean) return reply(true, "null");
                   reply(true, accepted ? "true" : "false");
                 });
    return;
  }
  reply(false, "Command plugin:dialog|" + cmd + " is not supported");
}

}  // namespace brimble::shell
