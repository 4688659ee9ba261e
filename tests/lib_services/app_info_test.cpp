/*
 * Checks that a stored update offer is handed back unchanged and that the changelog is read from
 * the first of several paths that exists. Each changelog test makes its own temporary folders,
 * puts files, folders or links in them and passes the candidate paths to get_changelog in order of
 * preference. The result is either the text or an error string, and the tests compare both word
 * for word.
 */
#include "lib/app_info.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

using namespace brimble;
using namespace svc_test;

namespace {

// Lists the paths in order of preference and creates no CHANGELOG.md itself, so each test decides
// which candidates exist.
struct Places {
  TempDir res, dev;
  std::vector<fs::path> candidates() const {
    return {res / "_up_" / "CHANGELOG.md", res / "CHANGELOG.md", dev / "CHANGELOG.md"};
  }
};

}  // namespace

TEST(AppInfo, UpdateInfoIsCopiedAsHeld) {
  EXPECT_EQ(get_update_info(std::nullopt), std::nullopt);
  std::string offer = R"({"changelog_url":null,"download_url":null,"latest_version":null,"update_available":true})";
  EXPECT_EQ(get_update_info(offer), offer);
}

TEST(Changelog, FirstExistingCandidateWins) {
  Places p;
  write_file(p.res / "_up_" / "CHANGELOG.md", "# up\n");
  write_file(p.res / "CHANGELOG.md", "# plain\n");
  write_file(p.dev / "CHANGELOG.md", "# dev\n");
  EXPECT_EQ(get_changelog(p.candidates()).value(), "# up\n");

  // Removing the winner moves the choice on by one candidate, which also shows that the lookup is
  // made afresh on each call.
  fs::remove(p.res / "_up_" / "CHANGELOG.md");
  EXPECT_EQ(get_changelog(p.candidates()).value(), "# plain\n");

  fs::remove(p.res / "CHANGELOG.md");
  EXPECT_EQ(get_changelog(p.candidates()).value(), "# dev\n");

  fs::remove(p.dev / "CHANGELOG.md");
  auto none = get_changelog(p.candidates());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "CHANGELOG.md not found");
}

TEST(Changelog, AFolderInPlaceFailsAndLaterCandidatesAreNotTried) {
  Places p;
  // A folder exists as a path, so it is chosen and the read then fails; the readable file after it
  // must not hide that error.
  fs::create_directories(p.res / "_up_" / "CHANGELOG.md");
  write_file(p.res / "CHANGELOG.md", "readable\n");
  auto r = get_changelog(p.candidates());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory");
}

TEST(Changelog, ReadEachTimeAsUtf8) {
  Places p;
  write_file(p.res / "CHANGELOG.md", "");
  EXPECT_EQ(get_changelog(p.candidates()).value(), "");
  write_file(p.res / "CHANGELOG.md", "## 1.16.0 \xe2\x80\x94 new\n");
  EXPECT_EQ(get_changelog(p.candidates()).value(), "## 1.16.0 \xe2\x80\x94 new\n");

  // A lone 0xE9 is Latin-1, not UTF-8. The read fails instead of replacing the byte, and the good
  // file in dev does not step in.
  write_file(p.res / "CHANGELOG.md", "caf\xe9\n");
  write_file(p.dev / "CHANGELOG.md", "fine\n");
  auto bad = get_changelog(p.candidates());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
}

TEST(Changelog, DanglingLinkCountsAsMissing) {
  Places p;
  fs::create_directories(p.res / "_up_");
  fs::create_symlink(p.res / "nowhere.md", p.res / "_up_" / "CHANGELOG.md");
  write_file(p.res / "CHANGELOG.md", "plain\n");
  EXPECT_EQ(get_changelog(p.candidates()).value(), "plain\n");

  // Links are followed.
  fs::create_symlink(p.res / "CHANGELOG.md", p.dev / "CHANGELOG.md");
  // The res candidate becomes a link to real.md and is the one that answers. The dev link points
  // at the res link, so it leads to the same text.
  fs::remove(p.res / "CHANGELOG.md");
  write_file(p.res / "real.md", "via link\n");
  fs::create_symlink(p.res / "real.md", p.res / "CHANGELOG.md");
  EXPECT_EQ(get_changelog(p.candidates()).value(), "via link\n");
}
