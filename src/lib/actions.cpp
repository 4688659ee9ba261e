/*
 * Runs lists of actions against the shell, the command hook and the timer engine, and turns sound
 * files into "data:" URLs. The three-argument execute_actions does the work; the shorter form
 * first looks up the current origin, and run_actions_for starts that form as a detached task on
 * the runtime. connect_engines gives the timer engine its executor and sends the notices of the
 * other two engines to the shell.
 */
#include "lib/actions.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "lib/app.hpp"
#include "lib/app_state.hpp"

namespace brimble {

// One object for the whole program, made on the first call and returned by reference so it can be
// filled in place. No lock guards it, so set the hooks before actions run on the runtime's
// threads.
ActionHooks& action_hooks() {
  static ActionHooks hooks;
  return hooks;
}

// The list is taken by value, so the coroutine owns it across its suspensions; app is a reference
// and must outlive the run.
asio::awaitable<void> execute_actions(App& app, std::vector<TriggerAction> actions, telnet::CommandOrigin origin) {
  auto& hooks = action_hooks();
  Shell& shell = app.shell();
  for (auto& a : actions) {
    try {
      if (auto* x = std::get_if<action::SendCommand>(&a)) {
        if (hooks.send_command) co_await hooks.send_command(app, x->command, origin);
      } else if (auto* x = std::get_if<action::PlaySound>(&a)) {
        shell.emit("play-sound", json::quote(x->path));
      } else if (auto* x = std::get_if<action::StartTimer>(&a)) {
        if (!app.state) continue;
        // The guard lives to the end of this branch, so the mutex is free again before the next
        // action, which may be a command that waits.
        auto g = co_await app.state->mutex.lock();
        TimerEngine& timers = app.state->state.timer_engine;
        // The first of that exact name; a disabled timer starts as well.
        for (const Timer& t : timers.timers) {
          // If no timer has the name, the loop runs out and the action does nothing.
          if (t.name != x->timer_name) continue;
          Uuid id = t.id;  // start_timer reads the list it is taken from
          timers.start_timer(id);
          break;
        }
      } else if (auto* x = std::get_if<action::StopTimer>(&a)) {
        if (!app.state) continue;
        auto g = co_await app.state->mutex.lock();
        app.state->state.timer_engine.stop_timer_by_name(x->timer_name);
      } else if (auto* x = std::get_if<action::LocalMessage>(&a)) {
        shell.emit("local-message", json::quote(x->message));
      } else if (auto* x = std::get_if<action::SpeakText>(&a)) {
        shell.emit("speak-text", json::quote(x->text));
      } else if (auto* x = std::get_if<action::RunScript>(&a)) {
        // This event carries an object, while the other emits here send a bare JSON string.
        shell.emit("run-script", "{\"function_name\":" + json::quote(x->function_name) + "}");
      } else if (auto* x = std::get_if<action::ShowNotification>(&a)) {
        shell.notify(x->title, x->body);
      }
      // Highlight is painted by the page.
    } catch (const std::exception&) {
      // An action's failure never stops the ones after it.
    }
  }
}

asio::awaitable<void> execute_actions(App& app, std::vector<TriggerAction> actions) {
  telnet::CommandOrigin origin;
  // Looked up once for the whole list, so a reconnect halfway does not send the later commands to
  // the new connection. Without state the origin keeps its default value.
  if (app.state) origin = co_await telnet::current_origin(*app.state);
  co_await execute_actions(app, std::move(actions), std::move(origin));
}

// The returned function keeps a reference to app and must not be called after app is gone.
std::function<void(std::vector<TriggerAction>)> run_actions_for(App& app) {
  return [&app](std::vector<TriggerAction> actions) {
    asio::co_spawn(app.runtime(), execute_actions(app, std::move(actions)), asio::detached);
  };
}

namespace {

const char kSoundFailure[] = "Failed to read sound file: ";

// The MIME type by the last component's extension; nothing for a name the dialog would not offer.
std::optional<std::string_view> sound_mime(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // A dot in first place is part of a hidden file's name: ".mp3" has no extension here, while
  // "a.b.MP3" gives "mp3".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = unicode::to_lower(std::string_view(name).substr(dot + 1));
  // The views point at string literals, so the one returned stays valid after the call.
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"mp3", "audio/mpeg"}, {"ogg", "audio/ogg"},  {"wav", "audio/wav"},
      {"aac", "audio/aac"},  {"m4a", "audio/aac"}, {"flac", "audio/flac"}};
  for (auto& [e, mime] : kTypes)
    if (ext == e) return mime;
  return std::nullopt;
}

}  // namespace

Result<std::string> read_sound_file(const std::string& path) {
  auto mime = sound_mime(path);
  // Checked before the open, so a file with another extension is not even opened.
  if (!mime) return fail(std::string(kSoundFailure) + "not a sound file (.wav, .mp3, .ogg, .flac, .aac or .m4a)");
  // Without blocking, so a FIFO is refused below instead of waiting for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::string(kSoundFailure) + std::generic_category().message(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor and not the path, so the checks below apply to the very file that is
  // read, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return fail(std::string(kSoundFailure) + std::generic_category().message(errno));
  // Opening a folder for reading succeeds, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) return fail(std::string(kSoundFailure) + std::generic_category().message(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kSoundFailure) + "not a regular file");
  // Exactly 64 MiB still passes. The check comes before the reserve below, which takes its size
  // from st_size.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSoundFileBytes)
    return fail(std::string(kSoundFailure) + "larger than 64 MiB");
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(kSoundFailure) + std::generic_category().message(errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (bytes.size() > kMaxSoundFileBytes) return fail(std::string(kSoundFailure) + "larger than 64 MiB");
  }
  // Base64 makes 4 characters of every 3 bytes, so a file at the limit gives a text of about 85
  // MiB.
  return "data:" + std::string(*mime) + ";base64," + base64::encode(bytes);
}

void connect_engines(App& app, AppState& state) {
  state.timer_engine.executor = app.runtime().get_executor();
  // The lambda copies this pointer, so it stays valid after the function returns, but the shell
  // must outlive both engines.
  Shell* shell = &app.shell();
  auto notice = [shell](const std::string& text) { shell->emit("local-message", json::quote(text)); };
  state.trigger_engine.on_notice = notice;
  state.alias_engine.on_notice = notice;
}

}  // namespace brimble
