#pragma once
// A literal prefilter in front of the regular expressions: it may only answer "cannot match".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimble {

// Literals one of which every text that the pattern matches contains, byte for byte.
// Nothing when unsure (case folding, inline flags, verbs, recursion, an optional part...):
// such a pattern always runs.
std::optional<std::vector<std::string>> required_literals(std::string_view pattern);

// Which engine finds the literals: Hyperscan's literal mode when the build has it (and the
// processor suits it), else an Aho–Corasick automaton of our own.
enum class ScanBackend { Default, Own };

bool hyperscan_available();

// All literals of all patterns, found in one pass over a text.
class LiteralScanner {
 public:
  // literal_sets[k] holds the literals of pattern k; an empty set never reports k.
  explicit LiteralScanner(const std::vector<std::vector<std::string>>& literal_sets = {},
                          ScanBackend backend = ScanBackend::Default);

  // Sets seen[k] to 1 for every pattern k one of whose literals occurs in `text`.
  void scan(std::string_view text, std::vector<std::uint8_t>& seen) const;

  std::size_t patterns() const { return patterns_; }
  bool uses_hyperscan() const { return hs_ != nullptr; }

  struct Hyperscan;  // the compiled literal database, when that engine is used

 private:
  void build_own(const std::vector<std::vector<std::string>>& literal_sets);

  std::size_t patterns_ = 0;
  std::shared_ptr<const Hyperscan> hs_;  // immutable once built; shared by copies
  std::uint32_t classes_ = 1;
  std::uint8_t class_of_[256] = {};
  std::vector<std::uint32_t> next_;          // state * classes_ + class -> state
  std::vector<std::uint32_t> out_begin_;     // per state, into out_ (including suffix outputs)
  std::vector<std::uint32_t> out_;
};

}  // namespace brimble
