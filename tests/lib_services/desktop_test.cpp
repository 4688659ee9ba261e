/*
 * Checks which addresses are passed to the desktop's opener and how its process is run. A fake
 * xdg-open records its process id and arguments in a temporary folder, and the tests read them
 * back with recorded_calls. The child runs on its own after the call returns, so the tests poll
 * with eventually until the records are there.
 */
#include "lib/desktop.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

using namespace brimble;
using namespace svc_test;

TEST(SchemeTest, Table) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"http://example.test/", true},
      {"https://example.test/a b\"c", true},
      {"http://", true},
      {"https://", true},
      {"HTTP://example.test/", false},
      {"Https://example.test/", false},
      {" https://example.test/", false},
      {"\thttp://x", false},
      {"http:/x", false},
      {"https:x", false},
      {"mailto:someone@example.test", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (auto& c : cases) EXPECT_EQ(is_http_url(c.url), c.ok) << '"' << c.url << '"';
}

class FakeXdgOpen : public ::testing::Test {
 protected:
  // Declared first because env reads its path, and members are built in the order of declaration.
  TempDir dir;
  EnvVar env{"FAKE_XDG_DIR", dir.path.string()};
  FakeBin bin{{"xdg-open"}};
};

TEST_F(FakeXdgOpen, AcceptedAddressIsOneUntouchedArgument) {
  // A shell would split this at the semicolon and run the part in $(...); arriving whole as one
  // argument shows that no shell came between.
  const std::string url = "https://example.test/a page?q=\"x\"&y='z';$(touch /tmp/brimble-no)";
  ASSERT_TRUE(open_external_url(url).ok());
  ASSERT_TRUE(open_external_url("http://").ok());
  ASSERT_TRUE(eventually([&] { return recorded_calls(dir.path).size() == 2; }));
  std::vector<std::vector<std::string>> got;
  for (auto& [pid, argv] : recorded_calls(dir.path)) got.push_back(argv);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"http://"}, {url}}));
}

TEST_F(FakeXdgOpen, RefusedAddressesStartNothing) {
  for (std::string url : {"HTTPS://example.test/", " https://example.test/", "file:///etc/passwd", "mailto:a@b", ""}) {
    auto r = open_external_url(url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), "Only http/https URLs are allowed");
  }
  // A child started by mistake would need a moment to leave its record, so an immediate look could
  // miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(recorded_calls(dir.path).empty());
}

TEST_F(FakeXdgOpen, NeverWaitedForAndReapedAfterwards) {
  // Keeps the fake running until the release file is written below.
  EnvVar hold("FAKE_XDG_HOLD", "1");
  // Both calls return while the first child is still held open.
  ASSERT_TRUE(open_external_url("https://one.test/").ok());
  ASSERT_TRUE(open_external_url("https://two.test/").ok());
  ASSERT_TRUE(eventually([&] { return recorded_calls(dir.path).size() == 2; }));
  auto calls = recorded_calls(dir.path);
  for (auto& [pid, argv] : calls) EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid))) << "still running";

  write_file(dir / "release", "");
  // A zombie keeps its /proc entry; a reaped child loses it.
  for (auto& [pid, argv] : calls)
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); })) << pid << " not reaped";
}

TEST(OpenUrl, MissingXdgOpenIsTheSystemsError) {
  // No fakes and only set: xdg-open cannot be found, so starting it fails.
  FakeBin empty({}, /*only=*/true);
  auto r = open_external_url("https://example.test/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory");
}
