/*
 * Starts child processes through posix_spawnp, which searches PATH, and handles their end in three
 * ways: collecting both output streams, waiting for the exit code, or leaving the wait to a
 * background thread. All three share one spawn helper and one waitpid loop. A child that cannot be
 * started gives the system's error text, while one that runs and exits non-zero still counts as a
 * successful call.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace brimble::process {

namespace {

std::string os_text(int code) { return std::system_category().message(code); }

// Sole owner of a descriptor, with -1 for none. It cannot be copied, since a second close could
// hit a number that has been reused elsewhere.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Children start with an empty signal mask and default dispositions, whatever this
// process ignores (SIGPIPE in particular).
struct Attr {
  posix_spawnattr_t a;
  Attr() {
    posix_spawnattr_init(&a);
    sigset_t none, dflt;
    sigemptyset(&none);
    sigemptyset(&dflt);
    // Exec resets handlers to the default but leaves ignored signals ignored, so a signal has to
    // be listed here to be reset.
    sigaddset(&dflt, SIGPIPE);
    sigaddset(&dflt, SIGCHLD);
    posix_spawnattr_setsigmask(&a, &none);
    posix_spawnattr_setsigdefault(&a, &dflt);
    // Without these flags the mask and the default set are stored but not applied.
    posix_spawnattr_setflags(&a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~Attr() { posix_spawnattr_destroy(&a); }
};

// Steps for the child, carried out in the order they were added. spawn() adds one more, so use a
// fresh object for each child.
struct Actions {
  posix_spawn_file_actions_t f;
  Actions() { posix_spawn_file_actions_init(&f); }
  ~Actions() { posix_spawn_file_actions_destroy(&f); }
};

// The pointers borrow from `program` and `args`, which must outlive the result. The two extra
// slots are for argv[0] and the closing null.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The child gets only 0-2: whatever else is open here (sockets of a game connection, a
// descriptor some library opened without close-on-exec) never reaches it.
int spawn(pid_t& pid, const std::string& program, const std::vector<std::string>& args, Actions& actions) {
  Attr attr;
  auto argv = make_argv(program, args);
  // Added last, after the caller's dup2 steps: closing from 3 up any earlier would remove the pipe
  // ends they copy.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions.f, 3); rc != 0) return rc;
  return posix_spawnp(&pid, program.c_str(), &actions.f, &attr.a, argv.data(), environ);
}

// Waits for one child; answers its status or the errno.
int wait_child(pid_t pid, int& status) {
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

Result<Output> run_capture(const std::string& program, const std::vector<std::string>& args,
                           std::optional<std::chrono::milliseconds> timeout) {
  int po[2], pe[2];
  // Close-on-exec keeps a child started by another thread from inheriting a write end and holding
  // back the end of the stream. The copies dup2 makes on 1 and 2 do not carry the flag.
  if (::pipe2(po, O_CLOEXEC) != 0) return fail(os_text(errno));
  Fd out_r(po[0]), out_w(po[1]);
  if (::pipe2(pe, O_CLOEXEC) != 0) return fail(os_text(errno));
  Fd err_r(pe[0]), err_w(pe[1]);

  Actions act;
  posix_spawn_file_actions_addopen(&act.f, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&act.f, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&act.f, err_w.fd, 2);

  pid_t pid = -1;
  int rc = spawn(pid, program, args, act);
  if (rc != 0) return fail(os_text(rc));
  // The parent's write ends must go, or the reads would never see the end of the stream.
  out_w.reset();
  err_w.reset();

  Output result;
  auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout : std::chrono::steady_clock::time_point::max();
  bool timed_out = false;
  char buf[65536];
  // Both pipes are drained together, because a child blocked on one full pipe would never finish
  // the other.
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    pollfd fds[2];
    int n = 0;
    if (out_r.fd >= 0) fds[n++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[n++] = {err_r.fd, POLLIN, 0};
    int wait_ms = -1;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      // The cast rounds down, so 2.7 ms left becomes 2 and then 3, which keeps poll from waking
      // just before the deadline. The cap fits an int, and a longer wait simply goes round again.
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A closed pipe may report only POLLHUP; the read then returns 0 and the stream is closed
      // below.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      bool is_out = out_r.fd == fds[i].fd;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (is_out ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (is_out ? out_r : err_r).reset();
      }
    }
  }
  // Only the child itself is killed. The wait below still follows, so that it is reaped.
  if (timed_out) ::kill(pid, SIGKILL);

  int status = 0;
  int werr = wait_child(pid, status);
  if (timed_out) return fail(program + " did not finish within " + std::to_string(timeout->count()) + " ms");
  if (werr != 0) return fail(os_text(werr));
  if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  } else {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

// Success means only that the child started. It shares this process's standard streams, as no file
// actions redirect them.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid = -1;
  Actions act;
  int rc = spawn(pid, program, args, act);
  if (rc != 0) return fail(os_text(rc));
  // A small reaper per child, so no zombie is left whatever the child does.
  try {
    // `pid` is captured by value because the thread outlives this call.
    std::thread([pid] {
      int status = 0;
      wait_child(pid, status);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs; it stays a zombie until we exit.
  }
  return {};
}

Result<int> run_wait(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid = -1;
  Actions act;
  int rc = spawn(pid, program, args, act);
  if (rc != 0) return fail(os_text(rc));
  int status = 0;
  int werr = wait_child(pid, status);
  if (werr != 0) return fail(os_text(werr));
  // Follows the shell convention: SIGKILL, signal 9, gives 137, the same as a plain exit with 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace brimble::process
