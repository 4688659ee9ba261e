/*
 * Checks how the output of fc-list becomes two font lists, one of all families and one of
 * monospace ones, and what is answered when the program fails or is absent. Some tests feed text
 * or names straight to the parser and the sort; the fixture tests run a fake fc-list that takes
 * its answers from files in a temporary folder. A failed full query replaces both lists by the
 * built-in ones, while a failed monospace query empties just its own list. One test goes through
 * App and Dispatcher to show that the caller is not held up.
 */
#include "lib/fonts.hpp"

#include <gtest/gtest.h>

#include <future>

#include "../lib/fake_shell.hpp"
#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "support.hpp"

using namespace brimble;
using namespace svc_test;

using Names = std::vector<std::string>;

// A line gives at most one family: the text before the first comma, trimmed, and dropped if
// nothing is left. Lower-casing covers non-ASCII letters too: "Élan" is compared as "élan", so
// "éclair" precedes it, and both follow "zeta" because é has a higher code than z.
TEST(FontList, ParseTable) {
  struct Case {
    const char* name;
    std::string output;
    Names want;
  } cases[] = {
      {"main name before the comma", "DejaVu Sans,DejaVu Sans Condensed\n", {"DejaVu Sans"}},
      {"blank and comma-first lines dropped", "   \n,Foo\n\n", {}},
      {"CR LF and padding", "  Noto Serif \r\n", {"Noto Serif"}},
      {"last line without a line feed", "Hack\nUbuntu", {"Hack", "Ubuntu"}},
      {"repeats collapse", "Hack\nHack\nHack\nHack\nHack\nHack\nHack\nHack\nHack\nHack\n", {"Hack"}},
      {"case-blind order", "b\nA\nc\n", {"A", "b", "c"}},
      {"prefix first", "Noto Sans Mono\nNoto Sans\n", {"Noto Sans", "Noto Sans Mono"}},
      {"unicode white space trimmed", "\xc2\xa0Inter\xe2\x80\x83\n", {"Inter"}},
      {"invalid UTF-8 kept as U+FFFD", "Bad\xff" "Font\n", {"Bad\xef\xbf\xbd" "Font"}},
      {"non-ASCII lower-casing", "\xc3\x89lan\nzeta\n\xc3\xa9" "clair\n", {"zeta", "\xc3\xa9" "clair", "\xc3\x89lan"}},
      {"empty output", "", {}},
  };
  for (auto& c : cases) EXPECT_EQ(parse_font_families(c.output), c.want) << c.name;
}

// The old sort compared only the lower-case forms, so equal-in-lower-case names came out in
// any order and exact duplicates were not always adjacent for the de-duplication.
TEST(FontList, CaseVariantsStayAndDuplicatesGo) {
  // Names are ordered by their lower-case form and then by their exact bytes, so ARIAL, Arial and
  // arial come out in that order, capitals having the lower values. Just the exact repeats go:
  // eight names become four.
  Names n = {"arial", "Arial", "Zed", "arial", "ARIAL", "Arial", "arial", "Arial"};
  sort_font_names(n);
  EXPECT_EQ(n, (Names{"ARIAL", "Arial", "arial", "Zed"}));

  Names big;
  // The spelling changes with each index, so equal names are never neighbours on input and the
  // de-duplication depends wholly on the sort bringing them together.
  for (int i = 0; i < 200; ++i) big.push_back(i % 3 == 0 ? "Mono" : i % 3 == 1 ? "mono" : "MONO");
  sort_font_names(big);
  EXPECT_EQ(big, (Names{"MONO", "Mono", "mono"}));
}

TEST(FontList, BuiltInListsAreSortedAsTheyStand) {
  EXPECT_EQ(builtin_font_families().size(), 29u);
  EXPECT_EQ(builtin_monospace_families().size(), 16u);
  for (const Names* l : {&builtin_font_families(), &builtin_monospace_families()}) {
    // Sorting a copy must change nothing. This also shows that the lists hold no duplicates, since
    // the sort would drop them.
    Names sorted = *l;
    sort_font_names(sorted);
    EXPECT_EQ(sorted, *l);
  }
  // Each monospace name must also be in the full list, so the fallback never offers a monospace
  // font that the full list lacks.
  for (auto& m : builtin_monospace_families())
    EXPECT_NE(std::find(builtin_font_families().begin(), builtin_font_families().end(), m),
              builtin_font_families().end())
        << m;
}

class FakeFcList : public ::testing::Test {
 protected:
  TempDir dir;
  EnvVar env{"FAKE_FC_DIR", dir.path.string()};
  FakeBin bin{{"fc-list"}};

  // Sets what the fake prints and its exit status for one query, "all" or "mono". It has to be
  // called before the code under test runs the program.
  void answer(const std::string& query, const std::string& out, int status = 0) {
    write_file(dir / (query + ".out"), out);
    write_file(dir / (query + ".status"), std::to_string(status));
  }
  std::vector<Names> calls() {
    std::vector<Names> v;
    for (auto& [pid, argv] : recorded_calls(dir.path)) v.push_back(argv);
    // Puts the records in a fixed order for comparison, whichever was read first: "--format" sorts
    // before ":spacing=mono" because '-' is below ':'.
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(FakeFcList, BothQueries) {
  answer("all", "DejaVu Sans Mono,DejaVu Sans Mono Book\nDejaVu Sans\nCantarell\ncantarell\n");
  answer("mono", "DejaVu Sans Mono\n");
  SystemFonts f = get_system_fonts();
  EXPECT_EQ(f.all, (Names{"Cantarell", "cantarell", "DejaVu Sans", "DejaVu Sans Mono"}));
  EXPECT_EQ(f.monospace, (Names{"DejaVu Sans Mono"}));
  EXPECT_EQ(json::to_compact(f),
            R"({"all":["Cantarell","cantarell","DejaVu Sans","DejaVu Sans Mono"],"monospace":["DejaVu Sans Mono"]})");
  EXPECT_EQ(calls(), (std::vector<Names>{{"--format", "%{family}\n"}, {":spacing=mono", "--format", "%{family}\n"}}));
}

// fc-list takes seconds on a cold font cache: the page's call returns at once, on the UI
// thread, and is answered when the list is there.
TEST_F(FakeFcList, ThePageCallDoesNotWaitForTheList) {
  answer("all", "Hack\n");
  answer("mono", "Hack\n");
  // Holds back the fake's full query until the release file is written, so the list cannot be
  // there yet when the test looks.
  write_file(dir / "all.hold", "");
  brimble::testing::FakeShell shell;
  App app(shell, 2);
  std::promise<std::string> p;
  auto f = p.get_future();
  Dispatcher(app).dispatch("get_system_fonts", "{}", [&p](bool ok, std::string text) {
    p.set_value((ok ? "ok:" : "err:") + text);
  });
  // A zero wait just asks whether the promise is set. Getting here at all means that dispatch
  // returned with the fake still held, since release is written on the next line.
  const bool answered_before_the_list = f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  write_file(dir / "release", "");
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(answered_before_the_list);
  EXPECT_EQ(f.get(), R"(ok:{"all":["Hack"],"monospace":["Hack"]})");
  app.stop();
}

TEST_F(FakeFcList, FailedFullQueryGivesBothBuiltInListsAndNoSecondRun) {
  // The fake prints a name and still exits with 1, so the output of a failed run must be ignored.
  // The single recorded call shows that the monospace query is skipped.
  answer("all", "Real Font\n", 1);
  answer("mono", "Real Mono\n");
  SystemFonts f = get_system_fonts();
  EXPECT_EQ(f.all, builtin_font_families());
  EXPECT_EQ(f.monospace, builtin_monospace_families());
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(FakeFcList, FullQueryKilledBySignalCountsAsFailed) {
  answer("all", "Real Font\n");
  // The exit status was set to 0 above, so it is the signal alone that makes this run a failure.
  write_file(dir / "all.kill", "");
  auto r = fc_list_families(std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "fc-list failed");
  EXPECT_EQ(get_system_fonts().all, builtin_font_families());
}

TEST_F(FakeFcList, FailedMonoQueryGivesAnEmptyMonoList) {
  answer("all", "Real Font\n");
  answer("mono", "Real Mono\n", 2);
  SystemFonts f = get_system_fonts();
  EXPECT_EQ(f.all, (Names{"Real Font"}));
  EXPECT_EQ(f.monospace, Names{});
}

// The program ran and exited with 0, so its empty answer is taken as it is; the built-in lists are
// for failed runs.
TEST_F(FakeFcList, EmptyOutputIsNoFailure) {
  answer("all", "");
  answer("mono", "\n\n");
  EXPECT_EQ(json::to_compact(get_system_fonts()), R"({"all":[],"monospace":[]})");
}

TEST(FontList, WithoutFcListTheBuiltInListsAreAnswered) {
  // Here the program cannot even be started. The direct call passes on the system's error, while
  // get_system_fonts turns it into the built-in lists.
  FakeBin empty({}, /*only=*/true);
  auto direct = fc_list_families(std::nullopt);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error(), "No such file or directory");
  SystemFonts f = get_system_fonts();
  EXPECT_EQ(f.all.size(), 29u);
  EXPECT_EQ(f.monospace.size(), 16u);
  EXPECT_EQ(json::to_compact(f),
            R"({"all":["Arial","Calibri","Cascadia Mono","Consolas","Courier New","Fira Code","Fira Mono","Georgia","Hack","Helvetica","IBM Plex Mono","Inconsolata","Inter","JetBrains Mono","Liberation Mono","Liberation Sans","Menlo","Monaco","Noto Sans","Noto Sans Mono","Open Sans","Roboto","Roboto Mono","Segoe UI","Source Code Pro","Times New Roman","Ubuntu","Ubuntu Mono","Verdana"],)"
            R"("monospace":["Cascadia Mono","Consolas","Courier New","Fira Code","Fira Mono","Hack","IBM Plex Mono","Inconsolata","JetBrains Mono","Liberation Mono","Menlo","Monaco","Noto Sans Mono","Roboto Mono","Source Code Pro","Ubuntu Mono"]})");
}
