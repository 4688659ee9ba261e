/*
 * Drives the version check and the start-up gate against HTTP servers on the loopback address, and
 * fixes what is sent, how a reply is read and what the user sees. A reply goes through
 * check_version or straight into run_version_gate, and the gate's effects land in a RecordingShell
 * whose events list keeps the order of box and link. Two tests leave the process: one runs the
 * exit path in a death test, the other starts a node script as the service. The last test works on
 * PendingVersionCheck, which puts a time limit around a check.
 */
#include "lib/version_check.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <future>

#include "lib/app_info.hpp"
#include "loopback_http.hpp"
#include "support.hpp"

extern char** environ;

using namespace brimble;
using namespace svc_test;
using namespace std::chrono_literals;

namespace {

// The expected texts are spelled out here and compared whole, so a change of wording in the gate
// has to be repeated here.
const std::string kConnTitle = "Brimble Desktop \u2014 Connection Required";
const std::string kConnText =
    "Unable to verify this version of Brimble Desktop. Please check your internet connection and try again.";
const std::string kBlockTitle = "Brimble Desktop \u2014 Version Blocked";
const std::string kBlockDefault =
    "This version of Brimble Desktop is no longer supported. Please update to the latest version.";

// Filled in place by run_gate: the opener keeps a reference to this object while the gate runs, so
// box and link events reach the same shell.
struct GateRun {
  GateOutcome outcome;
  RecordingShell shell;
};

// Runs the gate against a service answering `status` and `body`, with a recording opener.
void run_gate(GateRun& run, int status, const std::string& body) {
  // The handler borrows status and body by reference. That holds because the server is a local of
  // this function and is gone before the caller's arguments are.
  LoopbackHttp server([&](const HttpRequest&) { return reply(status, body, "application/json"); });
  GateOptions o;
  // The link goes into the same list as the boxes, so a row can demand the box before the link,
  // and no real program is started.
  o.open_url = [&](const std::string& url) { run.shell.events.push_back("open:" + url); };
  run.outcome = run_version_gate(run.shell, server.base(), o);
}

}  // namespace

TEST(VersionGate, RequestIsOneBareGetOfTheCheckAddress) {
  LoopbackHttp server([](const HttpRequest&) { return reply(200, R"({"valid":true})", "application/json"); });
  auto r = check_version(server.base());
  ASSERT_TRUE(r.ok()) << r.error();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  // The version is a literal here and again in the comparison with get_app_version below, so a new
  // version number needs both changed.
  EXPECT_EQ(reqs[0].target, "/version-check-desktop.php?version=1.16.0");
  EXPECT_FALSE(reqs[0].header("User-Agent")) << "the check sends no user agent";
  EXPECT_EQ(get_app_version(), "1.16.0");
}

// The body decides, not the status: a 500 with a valid body proceeds. An offer text is built when
// update_available is true, with four keys in fixed order, null for absent ones, and channel and
// message left out. A reply may also be a list of exactly seven values: in the seven-value row the
// first is valid, the fourth update_available and the fifth latest_version, while six or eight
// values count as no usable answer.
TEST(VersionGate, ReplyTable) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool proceed;
    // Empty means the gate proceeds without an offer; rows that do not proceed leave it empty too.
    std::optional<std::string> update_info;  // when proceeding
    std::string title, text, button;         // when not
    std::vector<std::string> events;
  } cases[] = {
      {"no valid key", 200, "{}", false, {}, kConnTitle, kConnText, "OK", {"box"}},
      {"valid as a string", 200, R"({"valid":"true"})", false, {}, kConnTitle, kConnText, "OK", {"box"}},
      {"status 500 still read", 500, R"({"valid":true})", true, std::nullopt, "", "", "", {}},
      {"offer, nothing else", 200, R"({"valid":true,"update_available":true})", true,
       R"({"changelog_url":null,"download_url":null,"latest_version":null,"update_available":true})", "", "", "", {}},
      {"full offer", 200,
       R"({"changelog_url":"https://c","valid":true,"update_available":true,"download_url":"https://d","latest_version":"1.17.0","channel":"beta","message":"m"})",
       true, R"({"changelog_url":"https://c","download_url":"https://d","latest_version":"1.17.0","update_available":true})",
       "", "", "", {}},
      {"no offer", 200, R"({"valid":true,"update_available":false})", true, std::nullopt, "", "", "", {}},
      {"offer key null", 200, R"({"valid":true,"update_available":null,"latest_version":null})", true, std::nullopt,
       "", "", "", {}},
      {"unknown keys", 200, R"({"valid":true,"colour":"red","update_available":true,"extra":[1,{}]})", true,
       R"({"changelog_url":null,"download_url":null,"latest_version":null,"update_available":true})", "", "", "", {}},
      {"blocked", 200, R"({"valid":false})", false, {}, kBlockTitle, kBlockDefault, "OK", {"box"}},
      {"blocked, empty message", 200, R"({"valid":false,"message":""})", false, {}, kBlockTitle, "", "OK", {"box"}},
      {"blocked with message and download", 200,
       R"({"valid":false,"message":"Gone.","download_url":"https://example.test/dl?a=1 b"})", false, {}, kBlockTitle,
       "Gone.", "Download Update", {"box", "open:https://example.test/dl?a=1 b"}},
      // A link the program will not open offers no button for it.
      {"blocked, file download", 200, R"({"valid":false,"download_url":"file:///etc/passwd"})", false, {},
       kBlockTitle, kBlockDefault, "OK", {"box"}},
      {"blocked, upper-case scheme", 200, R"({"valid":false,"download_url":"HTTPS://example.test/"})", false, {},
       kBlockTitle, kBlockDefault, "OK", {"box"}},
      {"trailing text", 200, R"({"valid":true} x)", false, {}, kConnTitle, kConnText, "OK", {"box"}},
      {"trailing white space", 200, "{\"valid\":true}\r\n\t ", true, std::nullopt, "", "", "", {}},
      {"duplicate key", 200, R"({"valid":true,"valid":true})", false, {}, kConnTitle, kConnText, "OK", {"box"}},
      {"message of wrong type", 200, R"({"valid":false,"message":5})", false, {}, kConnTitle, kConnText, "OK", {"box"}},
      {"seven positional values", 200, R"([true,null,null,true,"2.0",null,null])", true,
       R"({"changelog_url":null,"download_url":null,"latest_version":"2.0","update_available":true})", "", "", "", {}},
      {"six positional values", 200, R"([true,null,null,true,"2.0",null])", false, {}, kConnTitle, kConnText, "OK",
       {"box"}},
      {"eight positional values", 200, R"([true,null,null,null,null,null,null,null])", false, {}, kConnTitle,
       kConnText, "OK", {"box"}},
      {"empty body", 200, "", false, {}, kConnTitle, kConnText, "OK", {"box"}},
      {"html error page", 502, "<html>bad gateway</html>", false, {}, kConnTitle, kConnText, "OK", {"box"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh shell for each row, so boxes and events of earlier rows cannot count towards this
    // one.
    GateRun run;
    run_gate(run, c.status, c.body);
    EXPECT_EQ(run.outcome.proceed, c.proceed);
    // Comparing the whole list also proves that no link was opened where the row names none, as
    // with the file: address.
    EXPECT_EQ(run.shell.events, c.events);
    if (c.proceed) {
      EXPECT_EQ(run.outcome.update_info, c.update_info);
      EXPECT_TRUE(run.shell.boxes.empty());
    } else {
      // Asserted, not just expected, because boxes[0] is read next; a failure here ends the whole
      // table.
      ASSERT_EQ(run.shell.boxes.size(), 1u);
      EXPECT_EQ(run.shell.boxes[0].title, c.title);
      EXPECT_EQ(run.shell.boxes[0].message, c.text);
      EXPECT_EQ(run.shell.boxes[0].button, c.button);
      EXPECT_FALSE(run.outcome.update_info);
    }
  }
}

TEST(VersionGate, CheckErrorTexts) {
  LoopbackHttp server([](const HttpRequest&) { return reply(200, "{}", "application/json"); });
  auto bad = check_version(server.base());
  ASSERT_FALSE(bad.ok());
  // Finding the text at position 0 is a starts-with test; whatever the parser adds after it is
  // left free.
  EXPECT_EQ(bad.error().rfind("Invalid version check response: missing field `valid`", 0), 0u) << bad.error();

  // Nobody listens on the port any more.
  std::string dead;
  {
    // This server lives just for the block. Its address is copied out, and after the block the
    // port refuses connections.
    LoopbackHttp gone([](const HttpRequest&) { return reply(200, ""); });
    dead = gone.base();
  }
  auto refused = check_version(dead);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Version check failed: ", 0), 0u) << refused.error();

  RecordingShell shell;
  EXPECT_FALSE(run_version_gate(shell, dead).proceed);
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].title, kConnTitle);
}

TEST(VersionGate, SilentServerGivesConnectionRequiredWhenTheTimeOutExpires) {
  LoopbackHttp server([](const HttpRequest&) { return never_answer(); });
  RecordingShell shell;
  GateOptions o;
  // A short limit of its own keeps this test from waiting out the ten-second default.
  o.timeout = 300ms;
  EXPECT_FALSE(run_version_gate(shell, server.base(), o).proceed);
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].title, kConnTitle);
  // One accepted connection shows that the gate does not try again after the time-out.
  EXPECT_EQ(server.accepted(), 1);
}

TEST(VersionGate, DefaultTimeOutIsTenSeconds) {
  // A body that starts and never ends: the limit covers reading the reply too.
  LoopbackHttp server([](const HttpRequest&) { return stall_after_headers(200, 64, "{\"valid\":"); });
  // The steady clock is not moved by changes of the system time, which could otherwise spoil the
  // measured span.
  auto start = std::chrono::steady_clock::now();
  auto r = check_version(server.base());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Version check failed: ", 0), 0u) << r.error();
  // The bounds sit around ten seconds: half a second of slack below, and four above for a loaded
  // machine.
  EXPECT_GE(took, 9500ms);
  EXPECT_LT(took, 14s);
}

TEST(VersionGate, DownloadGoesToTheDesktopHandlerAfterTheBox) {
  TempDir log;
  // Set before the gate runs, because the started handler takes its environment from this process;
  // its call records are read from this folder afterwards.
  EnvVar dir("FAKE_XDG_DIR", log.path.string());
  FakeBin bin({"xdg-open"});
  LoopbackHttp server([](const HttpRequest&) {
    return reply(200, R"({"valid":false,"download_url":"https://example.test/get it"})", "application/json");
  });
  RecordingShell shell;
  // No options are passed, so the gate's own opener runs and finds the fake xdg-open first on
  // PATH.
  auto out = run_version_gate(shell, server.base());
  EXPECT_FALSE(out.proceed);
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].button, "Download Update");
  // The handler was waited for, so its record is already there.
  auto calls = recorded_calls(log.path);
  ASSERT_EQ(calls.size(), 1u);
  // A single argument with its space intact shows that the address was not split into words on the
  // way.
  EXPECT_EQ(calls.begin()->second, std::vector<std::string>{"https://example.test/get it"});
}

TEST(VersionGate, BlockedVersionEndsTheProcessWithStatusZero) {
  // In this style the child runs the test binary anew instead of going on from a bare fork, which
  // matters in a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Server and shell are made inside the statement so that they belong to the child. Status 3 is
  // reached when the gate did not block or exit_after_gate came back, so it cannot be mistaken for
  // the expected 0.
  EXPECT_EXIT(
      {
        LoopbackHttp server([](const HttpRequest&) { return reply(200, R"({"valid":false})", "application/json"); });
        RecordingShell shell;
        auto out = run_version_gate(shell, server.base());
        if (shell.boxes.size() == 1 && !out.proceed) exit_after_gate();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// The stand-in service that the run command and the end-to-end tests use.
TEST(VersionService, StandInServesTheReplyOnLoopback) {
  std::string script = (fixtures().parent_path().parent_path() / "support" / "version-service.mjs").string();
  std::string body = read_file(fixtures() / "version" / "offer.json");
  std::string file = (fixtures() / "version" / "offer.json").string();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes the pipe, which is how the test learns the address the
  // service listens on.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  // Port 0 lets the system pick a free port, so the real one must be read from the printed line.
  // Status 503 shows again that the check reads the body of an error reply.
  std::vector<std::string> args = {"node", script, "--port", "0", "--reply-file", file, "--status", "503"};
  // The pointers lead into the strings of args, so args must stay unchanged until the spawn; the
  // null pointer ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "node", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ASSERT_EQ(rc, 0) << "node not found";

  // Reads up to the line break or the end of the pipe. The parent has closed its own write end, so
  // a child that dies early ends the loop instead of leaving it waiting.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  const std::string prefix = "version service on ";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  std::string base = line.substr(prefix.size());
  EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);

  // The result is judged after the child has been stopped and reaped, so a failed check does not
  // leave the service running.
  auto r = check_version(base);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->valid);
  EXPECT_EQ(r->latest_version.value_or(""), "1.17.0");
  EXPECT_EQ(r->channel.value_or(""), "stable");
  // The channel was parsed above but has no place in this text.
  EXPECT_EQ(update_info_text(*r),
            R"({"changelog_url":"https://brimble.example/changelog","download_url":"https://brimble.example/download","latest_version":"1.17.0","update_available":true})");
}

// A request that has not ended when the check's time is up (a name look-up that hangs: no
// libcurl time-out ends it) holds the gate no longer: the check counts as failed, and the
// gate shows the box of a check without an answer.
TEST(VersionGate, ACheckStillRunningWhenItsTimeIsUpFails) {
  auto release = std::make_shared<std::promise<void>>();
  // The check captures its own copy of this future by value, since it may still be running after
  // wait has given up on it.
  std::shared_future<void> released = release->get_future().share();
  auto pending = PendingVersionCheck::start(
      [released]() -> Result<VersionCheckResponse> {
        // The wait is bounded as well, so the work ends by itself even if nobody releases it.
        released.wait_for(60s);
        return parse_version_check_response(R"({"valid":true})");
      },
      300ms);
  auto r = pending.wait();
  // Released after wait has returned; done earlier, the check could answer in time and there would
  // be no time-out to see.
  release->set_value();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Version check failed: no answer within 300 ms");
  RecordingShell shell;
  // This form of the gate takes a finished result, so no server is needed.
  EXPECT_FALSE(run_version_gate(shell, r).proceed);
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].title, kConnTitle);

  // An answer in time is the gate's answer.
  LoopbackHttp server([](const HttpRequest&) { return reply(200, R"({"valid":true})", "application/json"); });
  // The check borrows the server by reference, which is declared first and therefore outlives this
  // statement.
  auto answered = PendingVersionCheck::start([&] { return check_version(server.base()); }, 60s).wait();
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_TRUE(answered->valid);
}
