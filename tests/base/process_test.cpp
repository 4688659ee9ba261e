/*
 * Checks that a child process gets descriptors 0, 1 and 2 and no others, whichever of the three
 * process functions starts it. The test opens descriptors that would be inherited, has a shell
 * list its own from /proc into a file, and compares the numbers found there.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "../lib/temp_dir.hpp"

using namespace brimble;

namespace {

// The shell lists its own descriptors (find runs as its child and writes the list itself);
// the list appears whole under the name given.
const std::string kListFds =
    "find /proc/$$/fd -mindepth 1 -fprintf \"$1.part\" '%f %l\\n' && mv \"$1.part\" \"$1\"; exit 0";

// Each line is a number, a space and the target. The numbers are sorted because find promises no
// order.
std::vector<std::string> fd_numbers(const std::string& listing) {
  std::vector<std::string> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, line.find(' ')));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Process, ChildrenGetOnlyTheStandardDescriptors) {
  // Left open without close-on-exec on purpose, as a careless library would.
  int leaked_file = ::open("/dev/null", O_RDONLY);
  int pair[2];
  ASSERT_GE(leaked_file, 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);

  brimble::testing::TempDir dir;
  struct Case {
    const char* name;
    // In each command the "sh" after the script becomes $0, so the output path arrives as $1.
    std::function<bool(const std::string& out)> start;
  } cases[] = {
      {"run_capture", [](const std::string& out) { return process::run_capture("sh", {"-c", kListFds, "sh", out}).ok(); }},
      {"run_wait", [](const std::string& out) {
         auto r = process::run_wait("sh", {"-c", kListFds, "sh", out});
         return r.ok() && r.value() == 0;
       }},
      {"spawn_detached", [](const std::string& out) {
         return process::spawn_detached("sh", {"-c", kListFds, "sh", out}).ok();
       }},
  };
  for (auto& c : cases) {
    std::string out = (dir / c.name).string();
    ASSERT_TRUE(c.start(out)) << c.name;
    // A detached child may still be running when the call returns, so wait up to 1000 times 20 ms,
    // 20 s. The file's existence is enough, as mv puts it there complete.
    for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string listing = brimble::testing::read_file(out);
    EXPECT_EQ(fd_numbers(listing), (std::vector<std::string>{"0", "1", "2"})) << c.name << ":\n" << listing;
  }
  ::close(leaked_file);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
