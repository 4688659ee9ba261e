/*
 * Checks the life of a session log on disk: starting, appending, stopping, listing, reading and
 * deleting. One slot holds at most one open file; log_start first closes the log that is open,
 * then checks and creates the new one, and log_append and log_stop work on whatever the slot
 * holds. A LogPlaces object remembers which folders count as log folders, and reading and deleting
 * are limited to those. Cases that need a file size limit, a kill or a possible hang run in a
 * child process, which reports back by exit status or a pipe.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/record.hpp"
#include "settings/session_log.hpp"
#include "support.hpp"

using namespace brimble;
using namespace brimble::testing;
namespace fs = std::filesystem;
using settings::LogStart;

namespace {

// Owns the state that the log functions share between calls. slot() lends out file and format, and
// the tests see changes made through it in these fields, so the Log must outlive any slot taken
// from it.
struct Log {
  std::optional<settings::SessionLogFile> file;
  std::string format = "html";
  settings::LogPlaces places;
  settings::LogSlot slot() { return {file, format}; }
  Result<std::string> start(std::string name, std::string format_, std::string folder, std::string character = "Bob") {
    // The clock is fixed, so the preamble can be compared with a fixture byte by byte. Passing
    // places lets a start record its folder for later reads and deletes.
    return settings::log_start(slot(), LogStart{std::move(name), std::move(format_), std::move(folder), std::move(character)},
                               &places, [] { return std::string("2026-03-04 05:06"); });
  }
};

const std::string kFooter = "</pre>\n</body>\n</html>\n";

// Sets both access and modification time. With AT_SYMLINK_NOFOLLOW a link is stamped itself, not
// its target. A failed ASSERT here leaves only this helper, not the test that called it.
void touch_at(const fs::path& p, std::time_t when) {
  timespec ts[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

}  // namespace

TEST(SessionLog, HtmlLogHasTheGoldenPreambleLinesAndFooter) {
  TempDir d;
  Log log;
  // The character name holds characters that are special in HTML, so the fixture also pins how the
  // preamble writes them.
  auto path = log.start("Bob_2026-03-04_05-06.html", "html", d.path.string(), "<A&B>");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (d.path / "Bob_2026-03-04_05-06.html").string());
  EXPECT_EQ(read_file(*path), fixture("settings/log_preamble.html"));
  ASSERT_TRUE(settings::log_append(log.slot(), "<span class=\"ts\">[1]</span> hello"));
  // An empty line is still a line: it adds its line feed, hence the two in a row before the
  // footer.
  ASSERT_TRUE(settings::log_append(log.slot(), ""));
  ASSERT_TRUE(settings::log_stop(log.slot()));
  EXPECT_FALSE(log.file);
  // 7 + 8 + 8 bytes, one line feed in each of the three parts.
  EXPECT_EQ(kFooter.size(), 23u);
  EXPECT_EQ(read_file(*path), fixture("settings/log_preamble.html") + "<span class=\"ts\">[1]</span> hello\n\n" + kFooter);
  // Nothing open: appends are dropped, stop answers null.
  std::string closed = read_file(*path);
  EXPECT_TRUE(settings::log_append(log.slot(), "dropped"));
  EXPECT_TRUE(settings::log_stop(log.slot()));
  EXPECT_EQ(read_file(*path), closed);
}

TEST(SessionLog, StartClosesTheOldHtmlLogWithItsFooterEvenWhenTheNewStartFails) {
  TempDir d;
  write_file(d.path / "a-file", "x");
  Log log;
  ASSERT_TRUE(log.start("one.html", "html", d.path.string()));
  ASSERT_TRUE(settings::log_append(log.slot(), "line"));
  // The folder is a plain file, so this start must fail. By then the first log has already been
  // closed, and the slot stays empty instead of going back to it.
  auto bad = log.start("two.html", "html", (d.path / "a-file").string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Failed to create log file: Not a directory");
  EXPECT_FALSE(log.file);
  EXPECT_EQ(log.format, "html");
  EXPECT_TRUE(read_file(d.path / "one.html").ends_with("line\n" + kFooter));
  // Success with nothing open means a caller cannot tell from the answer that the line was
  // dropped.
  EXPECT_TRUE(settings::log_append(log.slot(), "after"));  // dropped: no log open
  EXPECT_FALSE(read_file(d.path / "one.html").ends_with("after\n"));
}

TEST(SessionLog, PlainAndAnsiLogsHoldOnlyTheirLines) {
  TempDir d;
  Log log;
  ASSERT_TRUE(log.start("plain.txt", "plain", d.path.string()));
  // Only the format "html" brings a preamble and a footer; the file name's ending plays no part in
  // that.
  EXPECT_EQ(read_file(d.path / "plain.txt"), "");
  ASSERT_TRUE(settings::log_append(log.slot(), "plain line"));
  ASSERT_TRUE(settings::log_stop(log.slot()));
  EXPECT_EQ(read_file(d.path / "plain.txt"), "plain line\n");
  EXPECT_EQ(log.format, "plain");  // survives the stop
  // "HTML" is not "html": no preamble; a later "html" start writes one into its own file.
  ASSERT_TRUE(log.start("x.log", "HTML", d.path.string()));
  ASSERT_TRUE(log.start("y.html", "html", d.path.string()));
  // The second start closed x.log under its own format, "HTML", so it got no footer either and
  // stays empty.
  EXPECT_EQ(read_file(d.path / "x.log"), "");
  EXPECT_TRUE(read_file(d.path / "y.html").starts_with("<!DOCTYPE html>\n"));
}

TEST(SessionLog, MissingFolderIsCreatedWithItsParents) {
  TempDir d;
  Log log;
  fs::path deep = d.path / "a" / "b" / "c";
  ASSERT_TRUE(log.start("s.log", "ansi", deep.string()));
  EXPECT_TRUE(fs::is_regular_file(deep / "s.log"));

  // A file in the middle of the path stops the folders from being made. The error quotes the whole
  // folder asked for, not the part that blocked it.
  write_file(d.path / "file", "");
  auto r = log.start("s.log", "ansi", (d.path / "file" / "sub").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create log folder '" + (d.path / "file" / "sub").string() + "': Not a directory");
}

TEST(SessionLog, FileUrlFoldersArePercentDecoded) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"file:///tmp/my%20logs", "/tmp/my logs"},
      {"file:///tmp/caf%C3%a9", "/tmp/caf\xC3\xA9"},
      {"file:///tmp/100%", "/tmp/100%"},
      {"file:///tmp/a%2", "/tmp/a%2"},
      {"file:///tmp/a%zz%4", "/tmp/a%zz%4"},
      {"/tmp/my%20logs", "/tmp/my%20logs"},
      {"FILE:///tmp/a%20b", "FILE:///tmp/a%20b"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::decode_log_folder(c.in), c.out) << c.in;

  TempDir d;
  Log log;
  // The same decoding through log_start: the folder made on disk has a real space in its name.
  auto r = log.start("s.txt", "plain", "file://" + d.path.string() + "/with%20space");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(d.path / "with space" / "s.txt"));
}

TEST(SessionLog, FileNamesThatAreNotOneLogNameAreRefusedAndNothingIsMade) {
  TempDir d;
  fs::path folder = d.path / "logs";
  fs::create_directories(folder);
  write_file(d.path / "settings.json", "{}");
  // The check for a single name comes before the one for the ending: "../settings.json" breaks
  // both rules and gets this text, while "settings.json" gets the other. An ending alone, as in
  // ".html", is not enough, and upper case does not count. The name with a NUL byte is built with
  // its length, 6, because a plain C string would end after the x.
  const std::string one = "Failed to create log file: the file name must be one name, not a path";
  const std::string ext = "Failed to create log file: the file name must end in .html, .log or .txt";
  struct Case {
    std::string name, error;
  } cases[] = {
      {"../x.log", one},           {(d.path / "abs.log").string(), one}, {"a/b.log", one}, {"..", one},
      {".", one},                  {"", one},                             {"settings.json", ext},
      {"../settings.json", one},   {".html", ext},                        {"x.HTML", ext},
      {std::string("x\0.log", 6), one},
  };
  for (const auto& c : cases) {
    Log log;
    // A start never reuses an existing file, so the log from the previous round has to go first.
    fs::remove(folder / "open.html");
    ASSERT_TRUE(log.start("open.html", "html", folder.string()));
    auto r = log.start(c.name, "plain", folder.string());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_FALSE(log.file);
    EXPECT_TRUE(read_file(folder / "open.html").ends_with(kFooter)) << "the old log is closed first";
  }
  EXPECT_EQ(read_file(d.path / "settings.json"), "{}");
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(d.path)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // Together with the listing of the log folder below, this shows that no refused name left a file
  // behind, inside the folder or beside it.
  EXPECT_EQ(left, (std::vector<std::string>{"logs", "settings.json"}));
  std::vector<std::string> in_folder;
  for (auto& e : fs::directory_iterator(folder)) in_folder.push_back(e.path().filename().string());
  EXPECT_EQ(in_folder, std::vector<std::string>{"open.html"});
}

TEST(SessionLog, FailedWritesAnswerTheirTextsAndTheLogStaysOpen) {
  TempDir d;
  const std::string pre = fixture("settings/log_preamble.html");
  // Room for the preamble and "abc" only: the line feed after it fails.
  int status = in_child(
      [&] {
        // The child answers with a number that tells which check failed, because a gtest failure
        // recorded in a child process would not reach the parent.
        Log log;
        if (!log.start("n.html", "html", d.path.string(), "<A&B>")) return 1;
        auto r = settings::log_append(log.slot(), "abc");
        if (r || r.error() != "Failed to write newline: File too large") return 2;
        // The file is already at its limit, so now the text itself fails and not the line feed.
        // The error text differs to tell the two apart.
        auto r2 = settings::log_append(log.slot(), "more");
        if (r2 || r2.error() != "Failed to write to log: File too large") return 3;
        if (!log.file) return 4;
        auto stop = settings::log_stop(log.slot());
        // The footer cannot be written either, but the slot is emptied all the same; otherwise the
        // log could never be closed.
        if (stop || stop.error() != "Failed to write HTML closing: File too large" || log.file) return 5;
        return 0;
      },
      false, pre.size() + 3);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(d.path / "n.html"), pre + "abc");

  status = in_child(
      [&] {
        Log log;
        // Set to something other than the format asked for, so the check below can see that a
        // failed start leaves it alone.
        log.format = "plain";
        auto r = log.start("p.html", "html", d.path.string());
        if (r || r.error() != "Failed to write HTML preamble: File too large") return 1;
        if (log.file || log.format != "plain") return 2;
        return 0;
      },
      false, 10);
  EXPECT_EQ(status, 0);
  // The preamble stops after the 10 bytes that fit, and the partial file is not removed.
  EXPECT_EQ(read_file(d.path / "p.html").size(), 10u);

  // A log deleted while open: its lines would go nowhere.
  Log log;
  ASSERT_TRUE(log.start("gone.txt", "plain", d.path.string()));
  ASSERT_TRUE(settings::log_append(log.slot(), "kept"));
  fs::remove(d.path / "gone.txt");
  // On POSIX a write to a deleted but open file succeeds, so the append has to notice the deletion
  // itself to avoid reporting a lost line as kept.
  auto r = settings::log_append(log.slot(), "lost");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write to log: the log file was deleted");
  // A failed append does not close the log; that is left to a stop or the next start.
  EXPECT_TRUE(log.file);
}

// An append may answer success only once its bytes are with the kernel. SIGKILL cannot be caught,
// so nothing held in the process, such as a stream buffer, would be flushed at the end.
TEST(SessionLog, EveryAnsweredAppendIsInTheFileWhenTheProcessIsKilled) {
  TempDir d;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    Log log;
    if (!log.start("crash.log", "ansi", d.path.string())) ::_exit(1);
    for (int i = 0; i < 10000; ++i)
      if (!settings::log_append(log.slot(), "line " + std::to_string(i))) ::_exit(2);
    // One byte tells the parent that all 10000 appends were answered. The child then waits to be
    // killed and never returns into the test runner or closes its log.
    char c = 'x';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // The parent has closed its own write end, so if the child exits early the read returns 0
  // instead of blocking forever.
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  std::string all = read_file(d.path / "crash.log");
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 10000);
  EXPECT_TRUE(all.ends_with("line 9999\n"));
}

TEST(SessionLog, ListingNamesFormatsAndOrder) {
  TempDir d;
  // A folder that does not exist gives an empty list, while a plain file in its place is an error.
  EXPECT_EQ(json::to_compact(*settings::list_log_files((d.path / "none").string())), "[]");
  write_file(d.path / "plain", "");
  auto bad = settings::list_log_files((d.path / "plain").string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Failed to read log folder: Not a directory");

  fs::path f = d.path / "logs";
  write_file(f / "Bob_2026-03-04_05-06.html", "12345");
  write_file(f / "Mary_Ann_2026-03-04_05-07.txt", "");
  write_file(f / "session.log", "");
  // None of these five may be listed: wrong case, wrong ending, nothing before the ending, or no
  // ending at all.
  for (const char* n : {"X.LOG", "a.htm", ".html", "notes.md", "noext"}) write_file(f / n, "");
  // A folder and a link to nothing are listed when their names fit. With the three files above
  // that makes the five names expected below.
  fs::create_directories(f / "sub.log");
  fs::create_symlink(f / "missing-target", f / "dangling.log");
  std::time_t base = 1700000000;  // the three files a minute apart, newest first expected
  // The times are set after everything has been created, since creating the files stamps them with
  // the current time.
  touch_at(f / "session.log", base + 120);
  touch_at(f / "Mary_Ann_2026-03-04_05-07.txt", base + 60);
  touch_at(f / "Bob_2026-03-04_05-06.html", base);
  touch_at(f / "sub.log", base);  // the same minute as Bob's: listing order between them

  auto list = settings::list_log_files(f.string());
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> names;
  for (auto& i : *list) names.push_back(i.name);
  ASSERT_EQ(names.size(), 5u) << json::to_compact(*list);
  EXPECT_EQ(names[0], "session.log");
  EXPECT_EQ(names[1], "Mary_Ann_2026-03-04_05-07.txt");
  // A link without a target has no time to sort by and comes last.
  EXPECT_EQ(names[4], "dangling.log");
  // Bob's and sub.log share the minute: they keep the folder listing's order.
  std::vector<std::string> same;
  // The order of directory_iterator is unspecified, so the expected order is taken from the same
  // folder instead of being written out.
  for (auto& e : fs::directory_iterator(f)) {
    auto n = e.path().filename().string();
    if (n == "sub.log" || n == "Bob_2026-03-04_05-06.html") same.push_back(n);
  }
  EXPECT_EQ((std::vector<std::string>{names[2], names[3]}), same);

  // The name must be in the list: the result of find_if is used without a check for the end.
  auto by_name = [&](const std::string& n) {
    return *std::find_if(list->begin(), list->end(), [&](auto& i) { return i.name == n; });
  };
  auto bob = by_name("Bob_2026-03-04_05-06.html");
  EXPECT_EQ(bob.character, "Bob");
  EXPECT_EQ(bob.format, "html");
  EXPECT_EQ(bob.size, 5u);
  EXPECT_EQ(bob.path, (f / "Bob_2026-03-04_05-06.html").string());
  // The listing shows local time to the minute, so the expected text is worked out in the time
  // zone of the machine that runs the test.
  char when[32];
  std::tm tm{};
  ::localtime_r(&base, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
  EXPECT_EQ(bob.modified, when);
  // The character is what stands before the first underscore, so "Mary_Ann" is cut to "Mary".
  // Without an underscore it is the whole name less its ending, as with "session". The format
  // follows from the ending: .html is html, .txt is plain, .log is ansi.
  EXPECT_EQ(by_name("Mary_Ann_2026-03-04_05-07.txt").character, "Mary");
  EXPECT_EQ(by_name("Mary_Ann_2026-03-04_05-07.txt").format, "plain");
  EXPECT_EQ(by_name("session.log").character, "session");
  EXPECT_EQ(by_name("session.log").format, "ansi");
  auto dangling = by_name("dangling.log");
  EXPECT_EQ(dangling.size, 0u);
  EXPECT_EQ(dangling.modified, "");
  EXPECT_EQ(json::to_compact(dangling),
            R"({"name":"dangling.log","path":")" + (f / "dangling.log").string() +
                R"(","size":0,"modified":"","character":"dangling","format":"ansi"})");
}

TEST(SessionLog, ReadAndDeleteActOnlyOnLogsInTheLogFolder) {
  TempDir d;
  fs::path logs = d.path / "logs";
  fs::path other = d.path / "other";
  write_file(logs / "a.log", "caf\xC3\xA9\n");
  write_file(logs / "bad.txt", "\xFF\xFE");
  write_file(other / "b.log", "elsewhere");
  write_file(d.path / "credentials.enc", "secret");
  write_file(logs / "credentials.enc", "secret");
  fs::create_symlink(other / "b.log", logs / "out.log");
  fs::create_symlink(d.path / "credentials.enc", logs / "cred.log");
  fs::create_symlink(logs / "a.log", logs / "alias.log");
  fs::create_directories(logs / "x.log");

  settings::LogPlaces places;
  const std::string out = "not a log file in the log folder";
  // With no folder recorded, every path is refused, even that of a real log.
  EXPECT_EQ(settings::read_log_file((logs / "a.log").string(), places).error(), "Failed to read log file: " + out)
      << "no folder known yet";
  places.set_settings_folder("file://" + logs.string());

  auto a = settings::read_log_file((logs / "a.log").string(), places);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, "caf\xC3\xA9\n");
  // A link is judged by where it leads: this one ends at a log inside the folder and may be read.
  EXPECT_EQ(*settings::read_log_file((logs / "alias.log").string(), places), "caf\xC3\xA9\n");
  EXPECT_EQ(settings::read_log_file((logs / "bad.txt").string(), places).error(),
            "Failed to read log file: the file is not valid UTF-8");
  EXPECT_EQ(settings::read_log_file((logs / "gone.log").string(), places).error(),
            "Failed to read log file: No such file or directory");

  // Each path fails for its own reason: it lies outside the folder, climbs out by "..", is a link
  // that leads out, or has an ending that is not a log's. Reading and deleting give the same
  // reason text for all of them.
  for (const fs::path& p : {other / "b.log", logs / ".." / "other" / "b.log", logs / "out.log", logs / "cred.log",
                            logs / "credentials.enc", d.path / "credentials.enc", logs / ".." / "credentials.enc"}) {
    EXPECT_EQ(settings::read_log_file(p.string(), places).error(), "Failed to read log file: " + out) << p;
    EXPECT_EQ(settings::delete_log_file(p.string(), places).error(), "Failed to delete log file: " + out) << p;
  }
  EXPECT_EQ(read_file(other / "b.log"), "elsewhere");
  EXPECT_EQ(read_file(d.path / "credentials.enc"), "secret");
  EXPECT_TRUE(on_disk(logs / "out.log") && on_disk(logs / "credentials.enc"));

  // The folder x.log has a fitting name and place, so it gets past that check and fails with the
  // system's own error.
  auto dir = settings::delete_log_file((logs / "x.log").string(), places);
  EXPECT_EQ(dir.error(), "Failed to delete log file: Is a directory");
  EXPECT_TRUE(fs::is_directory(logs / "x.log"));
  // A link is removed, never what it points to.
  ASSERT_TRUE(settings::delete_log_file((logs / "alias.log").string(), places));
  EXPECT_FALSE(on_disk(logs / "alias.log"));
  EXPECT_EQ(read_file(logs / "a.log"), "caf\xC3\xA9\n");
  ASSERT_TRUE(settings::delete_log_file((logs / "a.log").string(), places));
  EXPECT_FALSE(on_disk(logs / "a.log"));
  EXPECT_EQ(settings::delete_log_file((logs / "a.log").string(), places).error(),
            "Failed to delete log file: No such file or directory");

  // The folder of the last start counts too.
  Log log;
  // The start recorded its folder in log.places, which makes a log already lying there readable
  // without set_settings_folder.
  ASSERT_TRUE(log.start("s.txt", "plain", other.string()));
  EXPECT_EQ(*settings::read_log_file((other / "b.log").string(), log.places), "elsewhere");
}

// A log is only ever a new file: whatever is already in its place (an earlier log, a link,
// a FIFO, a folder) is refused and stays as it was.
TEST(SessionLog, ALogIsNeverOpenedOverWhatIsAlreadyInItsPlace) {
  const std::string refused = "Failed to create log file: something of that name is already in the log folder";
  TempDir d;
  fs::path folder = d.path / "logs";
  write_file(folder / "earlier.html", "an earlier log of the same name");
  write_file(d.path / "notes.txt", "the user's notes");
  fs::create_symlink(d.path / "notes.txt", folder / "link.log");
  // Opening this link with plain creation would make none.txt outside the log folder; the last
  // check of the test looks for that.
  fs::create_symlink(d.path / "none.txt", folder / "dangling.log");
  ASSERT_EQ(::mkfifo((folder / "fifo.log").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder / "read.log").c_str(), 0600), 0);
  fs::create_directories(folder / "dir.log");
  // O_NONBLOCK lets the read end open without a writer. With a reader present, opening read.log
  // for writing would succeed at once, while fifo.log, which has none, would block. Both have to
  // be refused.
  int reader = ::open((folder / "read.log").c_str(), O_RDONLY | O_NONBLOCK);  // a FIFO that something reads
  ASSERT_GE(reader, 0);
  for (std::string folder_text : {folder.string(), "file://" + folder.string()}) {
    for (const char* name : {"earlier.html", "link.log", "dangling.log", "fifo.log", "read.log", "dir.log"}) {
      // In a child with an alarm, so a blocking open fails the test rather than hanging it.
      int status = in_child([&] {
        ::alarm(20);
        // The alarm ends a hung child after 20 seconds, which gives a status other than 0.
        // Otherwise 1 means the start succeeded and 2 that the error text or the slot was wrong.
        Log log;
        auto r = log.start(name, "html", folder_text);
        if (r) return 1;
        return r.error() == refused && !log.file ? 0 : 2;
      });
      EXPECT_EQ(status, 0) << folder_text << " " << name;
    }
  }
  ::close(reader);
  EXPECT_EQ(read_file(folder / "earlier.html"), "an earlier log of the same name");
  EXPECT_EQ(read_file(d.path / "notes.txt"), "the user's notes");
  EXPECT_FALSE(on_disk(d.path / "none.txt"));
}

// The page checks its new name against the listing: both read a file:// folder the same way.
TEST(SessionLog, ListingAndStartReadTheFolderTextAlike) {
  TempDir d;
  fs::path folder = d.path / "my logs";
  write_file(folder / "Bob_2026-03-04_05-06.txt", "kept");
  const std::string url = "file://" + (d.path / "my%20logs").string();
  auto list = settings::list_log_files(url);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "Bob_2026-03-04_05-06.txt");
  EXPECT_EQ((*list)[0].path, (folder / "Bob_2026-03-04_05-06.txt").string());
  Log log;
  // Refused because the start decodes %20 as the listing did and finds the same file. Were the
  // text taken literally, a second folder would be made and the clash missed.
  EXPECT_FALSE(log.start("Bob_2026-03-04_05-06.txt", "plain", url));
  EXPECT_EQ(read_file(folder / "Bob_2026-03-04_05-06.txt"), "kept");
}

TEST(SessionLog, LogsAreOwnerOnlyWhateverTheMask) {
  TempDir d;
  ::mode_t old = ::umask(0);
  // The mask is 0 during the start, so the file's mode is exactly what was asked for; a strict
  // mask could hide a mode that is too wide. It belongs to the whole process and is put back
  // before the first ASSERT, which may leave the test early.
  Log log;
  auto r = log.start("a.log", "ansi", d.path.string());
  ::umask(old);
  ASSERT_TRUE(r) << r.error();
  struct stat st;
  ASSERT_EQ(::stat((d.path / "a.log").c_str(), &st), 0);
  // 07777 drops the file type bits and keeps the permissions with the set-id and sticky bits, so
  // none of those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}
