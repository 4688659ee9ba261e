/*
 * Grows a scratch folder step by step and asks has_render_node at each stage, with plain files in
 * place of device nodes, so that only the names can decide.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "shell/gpu.hpp"

namespace brimble::shell {
namespace {

TEST(RenderNode, FoundOnlyByItsName) {
  auto dir = std::filesystem::temp_directory_path() / ("brimble-dri-" + std::to_string(::getpid()));
  // An earlier run with the same process id may have left files here.
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(has_render_node(dir)) << "a missing folder";
  std::filesystem::create_directories(dir);
  EXPECT_FALSE(has_render_node(dir)) << "an empty folder";
  std::ofstream(dir / "card0").put('x');
  std::ofstream(dir / "by-path").put('x');
  EXPECT_FALSE(has_render_node(dir)) << "display nodes only";
  std::ofstream(dir / "renderD128").put('x');
  EXPECT_TRUE(has_render_node(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brimble::shell
