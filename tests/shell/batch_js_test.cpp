#include "shell/batch_js.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brimble::shell {
namespace {

using nlohmann::json;

TEST(BatchJs, EventsMakeOneArrayInOrder) {
  BatchText b;
  EXPECT_TRUE(b.empty());
  b.add(R"("mud-output")", R"({"type":"line","line_id":1,"segments":[{"text":"it's \"a\"\\ \n"}]})");
  b.add(R"("echo-mode")", "");
  b.add(R"("x")", R"("caf\u00e9 é")");
  EXPECT_FALSE(b.empty());
  const json got = json::parse(b.take());
  const json want = json::array({
      json::array({"mud-output", {{"type", "line"}, {"line_id", 1}, {"segments", {{{"text", "it's \"a\"\\ \n"}}}}}}),
      json::array({"echo-mode", nullptr}),
      json::array({"x", "caf\xc3\xa9 \xc3\xa9"}),
  });
  EXPECT_EQ(got, want);
  EXPECT_TRUE(b.empty());  // taken: the next batch starts anew
  b.add(R"("y")", "2");
  EXPECT_EQ(b.take(), R"([["y",2]])");
}

TEST(BatchJs, StrayBytesBecomeReplacementCharacters) {
  BatchText b;
  b.add(R"("x")", "\"a\xff\xc3\"");
  b.add(R"("y")", "\"\xe2\x82\xac ok\"");
  const std::string text = b.take();
  ASSERT_TRUE(g_utf8_validate_len(text.data(), text.size(), nullptr));
  const json got = json::parse(text);
  EXPECT_EQ(got[0][1], "a\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(got[1][1], "\xe2\x82\xac ok");
}

}  // namespace
}  // namespace brimble::shell
