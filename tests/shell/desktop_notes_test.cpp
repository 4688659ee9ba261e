// The shell's notifications over a private session bus: the test re-runs itself under
// dbus-run-session and plays the notification service there on a bus connection of its own,
// while this thread runs the main context that the shell's UI thread runs.
#include "shell/desktop_notes.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "../lib/temp_dir.hpp"
#include "../support/env_var.hpp"
#include "base/process.hpp"

extern char** environ;

using namespace brimble;
using brimble::shell::DesktopNotes;
namespace fs = std::filesystem;

namespace {

constexpr const char* kInsideBus = "BRIMBLE_TEST_PRIVATE_BUS";

struct Received {
  std::string app, icon, summary, body;
  guint32 replaces = 0;
  gsize actions = 0, hints = 0;
  gint32 expire = 0;
};

const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  </interface>
</node>)";

// A notification service on its own thread, main context and bus connection.
class FakeNotificationService {
 public:
  FakeNotificationService() {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    ok_ = started.get();
  }
  ~FakeNotificationService() {
    g_main_context_invoke(ctx_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
                          loop_);
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> g(mu_);
    return got_;
  }

 private:
  void run(std::promise<bool>& ready) {
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    GDBusConnection* conn =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &err)
                : nullptr;
    g_free(address);
    GDBusNodeInfo* info = conn ? g_dbus_node_info_new_for_xml(kIntrospection, &err) : nullptr;
    static const GDBusInterfaceVTable vtable = {&FakeNotificationService::on_call, nullptr, nullptr, {}};
    guint reg = info ? g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications",
                                                          info->interfaces[0], &vtable, this, nullptr, &err)
                     : 0;
    GVariant* owned =
        reg ? g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err)
            : nullptr;
    guint32 answer = 0;
    if (owned) {
      g_variant_get(owned, "(u)", &answer);
      g_variant_unref(owned);
    }
    if (err) {
      ADD_FAILURE() << err->message;
      g_clear_error(&err);
    }
    ready.set_value(answer == 1);  // primary owner
    g_main_loop_run(loop_);
    if (reg) g_dbus_connection_unregister_object(conn, reg);
    if (info) g_dbus_node_info_unref(info);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer p) {
    auto* self = static_cast<FakeNotificationService*>(p);
    if (std::string(method) == "GetCapabilities") {
      g_dbus_method_invocation_return_value(inv, g_variant_new_parsed("(@as ['body'],)"));
      return;
    }
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariant *actions, *hints;
    gint32 expire;
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &expire);
    Received r{app, icon, summary, body, replaces, g_variant_n_children(actions), g_variant_n_children(hints), expire};
    g_variant_unref(actions);
    g_variant_unref(hints);
    guint32 id;
    {
      std::lock_guard<std::mutex> g(self->mu_);
      self->got_.push_back(r);
      id = static_cast<guint32>(self->got_.size());
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
  }

  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool ok_ = false;
  std::mutex mu_;
  std::vector<Received> got_;
};

}  // namespace

// The UI thread's main loop, for as long as `cond` does not hold (or `most` has passed).
bool pump_until(const std::function<bool()>& cond, std::chrono::milliseconds most = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + most;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(Notifications, DeliveredToTheServiceOnAPrivateSessionBus) {
  if (!std::getenv(kInsideBus)) {
    brimble::testing::EnvVar inside(kInsideBus, "1");
    std::string self = fs::read_symlink("/proc/self/exe").string();
    auto run = process::run_capture(
        "dbus-run-session",
        {"--", self, "--gtest_filter=Notifications.DeliveredToTheServiceOnAPrivateSessionBus"},
        std::chrono::seconds(60));
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_TRUE(run->success()) << run->out << run->err;
    EXPECT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos) << run->out;
    return;
  }

  DesktopNotes notes("Brimble");
  // No service yet: lost without a word, and no retry later.
  notes.post("lost", "nobody listens");
  pump_until([] { return false; }, std::chrono::milliseconds(500));

  FakeNotificationService service;
  ASSERT_TRUE(service.ok());
  // Asked for one after the other, from this thread and from others: they arrive in that
  // order, texts made valid UTF-8 and the body's markup shown as written.
  notes.post("Tea is ready", "Steep for 3 min \xe2\x80\x94 \xc3\xbcml\xc3\xa4ut");
  notes.post("", "");
  std::thread([&] { notes.post("caf\xe9", "<b>Bob</b> & you"); }).join();
  for (int i = 0; i < 20; ++i) notes.post("n" + std::to_string(i), "b");

  ASSERT_TRUE(pump_until([&] { return service.received().size() >= 23; })) << "not everything arrived";
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  auto got = service.received();
  ASSERT_EQ(got.size(), 23u);
  EXPECT_EQ(got[0].summary, "Tea is ready");
  EXPECT_EQ(got[0].body, "Steep for 3 min \xe2\x80\x94 \xc3\xbcml\xc3\xa4ut");
  EXPECT_EQ(got[0].replaces, 0u);
  EXPECT_EQ(got[0].icon, "");
  EXPECT_EQ(got[0].actions, 0u);
  EXPECT_EQ(got[0].hints, 0u);
  EXPECT_EQ(got[0].expire, -1);
  EXPECT_EQ(got[0].app, "Brimble");
  EXPECT_EQ(got[1].summary, "");
  EXPECT_EQ(got[1].body, "");
  EXPECT_EQ(got[2].summary, "caf\xef\xbf\xbd");
  EXPECT_EQ(got[2].body, "&lt;b&gt;Bob&lt;/b&gt; &amp; you");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[3 + i].summary, "n" + std::to_string(i));
}

namespace {

// A bus daemon of the test's own on a socket path it picks, so that it can end and a new one
// come at the same address.
class BusDaemon {
 public:
  explicit BusDaemon(const fs::path& socket) {
    ::unlink(socket.c_str());  // what a killed one left
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);  // its notes on limits it may not raise
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                     "--address=unix:path=" + socket.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;  // printed once it listens
    ::close(out[0]);
  }
  ~BusDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);  // gone without a word, as a crashed daemon
    ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return pid_ > 0 && !address_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

std::atomic<int> g_sigterms{0};

// SIGTERM counted instead of ending the test program, for as long as it lives.
class CountSigterm {
 public:
  CountSigterm() {
    struct sigaction sa {};
    sa.sa_handler = [](int) { ++g_sigterms; };
    ::sigaction(SIGTERM, &sa, &old_);
  }
  ~CountSigterm() { ::sigaction(SIGTERM, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

}  // namespace

// GLib ends a program with SIGTERM when the session bus of its shared connection goes away;
// the notes' connection is their own, so the program outlives its bus, and a bus that comes
// back gets the next note.
TEST(Notifications, TheProgramOutlivesItsBusAndNotesResumeWhenOneIsBack) {
  brimble::testing::TempDir d;
  const fs::path socket = d.path / "bus";
  brimble::testing::EnvVar address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string());
  CountSigterm count;
  DesktopNotes notes("Brimble");
  {
    BusDaemon bus(socket);
    ASSERT_TRUE(bus.ok());
    FakeNotificationService service;
    ASSERT_TRUE(service.ok());
    notes.post("first", "b");
    ASSERT_TRUE(pump_until([&] { return service.received().size() == 1; }));
  }
  // The daemon is gone: its end is seen, and a note meanwhile finds no bus.
  pump_until([] { return false; }, std::chrono::milliseconds(1500));
  notes.post("lost", "no bus");
  pump_until([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(g_sigterms.load(), 0);

  BusDaemon again(socket);
  ASSERT_TRUE(again.ok());
  FakeNotificationService service;
  ASSERT_TRUE(service.ok());
  notes.post("second", "b");
  ASSERT_TRUE(pump_until([&] { return service.received().size() == 1; })) << "no note after the bus came back";
  EXPECT_EQ(service.received()[0].summary, "second");
  EXPECT_EQ(g_sigterms.load(), 0);
}
