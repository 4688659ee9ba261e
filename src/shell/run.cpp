#include "shell/run.hpp"

#include <gtk/gtk.h>
#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "shell/context.hpp"
#include "shell/gpu.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/startup_trace.hpp"

extern "C" GResource* brimble_dist_get_resource(void);

namespace brimble::shell {

namespace {

struct ContextJob {
  GResource* assets = nullptr;
  std::optional<AppContext> ctx;
  std::string error;
};

void* build_on_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->ctx = build_context(job->assets);
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

void start_again() {
  GError* err = nullptr;
  gchar* exe = g_file_read_link("/proc/self/exe", &err);
  if (!exe) {
    std::fprintf(stderr, "[shell] restart failed: %s\n", err->message);
    g_clear_error(&err);
    return;
  }
  gchar* argv[] = {exe, nullptr};
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err)) {
    std::fprintf(stderr, "[shell] restart failed: %s\n", err->message);
    g_clear_error(&err);
  }
  g_free(exe);
}

// Without a GPU, WebKit's DMA-BUF renderer only adds EGL set-up to the start of the web
// process (about 0.1 s on Mesa's software rasteriser); its other path paints the page the
// same.
void choose_renderer() {
  if (has_render_node()) return;
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

}  // namespace

int run() {
  trace("main");
  choose_renderer();
  // Lines are built on the output threads and freed on the UI thread; with an arena per
  // thread, each one keeps its own high-water mark of a flood. Two arenas bound that.
  mallopt(M_ARENA_MAX, 2);
  // A log's appends are megabytes each: memory that size comes from the system and goes
  // back to it when freed, where the default threshold would rise to it after the first
  // and keep every later one in the arenas.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // The context is a large constant initialiser: built on a thread with a roomy stack.
  ContextJob job;
  job.assets = brimble_dist_get_resource();
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u << 20) != 0 ||
      pthread_create(&thread, &attr, build_on_thread, &job) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.ctx) {
    std::fprintf(stderr, "[shell] creating the application context failed: %s\n", job.error.c_str());
    return 101;
  }
  const AppContext& ctx = *job.ctx;

  g_set_prgname(ctx.identifier.c_str());
  g_set_application_name(ctx.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* d = g_getenv("DISPLAY");
    std::fprintf(stderr, "[shell] cannot open the display%s%s: the window cannot be shown\n", d ? " " : "",
                 d ? d : " (DISPLAY is not set)");
    return 101;
  }
  trace("gtk-init");
  // Before anything else starts: a second program on the same data folder only raises the first.
  SingleInstance one(ctx.identifier, GtkShell::data_dir_of(ctx).value_or(".brimble"));
  if (one.another_runs()) return 0;
  trace("single-instance");
  auto version_check = start_version_check();

  bool restart = false;
  {
    GtkShell shell(ctx);
    shell.create_window();
    trace("window");
    one.on_raise([&shell] { shell.present_window(); });
    App app(shell);
    Dispatcher dispatcher(app);
    shell.set_dispatcher(&dispatcher);
    // The page loads as soon as the gate lets the program run, so the web process starts
    // beside the rest of setup; its calls are answered once the main loop runs. The window
    // is shown only then: a web process started for a view already on screen sets up its
    // painting before it loads anything. (A box of the gate shows the window first.)
    setup(app, std::move(version_check), [&shell] {
      trace("gate");
      shell.load_page();
      trace("load-page");
      shell.show_window();
    });  // may end the process itself (version gate)
    shell.show_window();
    trace("setup");
    gtk_main();
    // The window is gone: a program started from now on (the restart, a new start) runs.
    one.release();
    restart = shell.restart_requested();
    app.stop();
  }
  if (restart) start_again();
  return 0;
}

}  // namespace brimble::shell
