/*
 * Finds out cheaply which patterns could match a text. A small recursive-descent parser reduces a
 * regular expression to a set of literals, one of which must occur in whatever it matches, and
 * gives up on syntax it can't judge. LiteralScanner then compiles the literals of many patterns
 * into one matcher, a Hyperscan database or its own automaton, and scan sets a flag for each
 * pattern with a literal in the text. Throughout, doubt is resolved towards "may match", since a
 * wrong "no" would lose a match.
 */
#include "trigger/prefilter.hpp"

#ifdef BRIMBLE_HAVE_HYPERSCAN
#include <hs/hs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <limits>

namespace brimble {

namespace {

// Thrown by the parser on syntax it won't interpret; required_literals catches it and answers with
// nothing.
struct GiveUp {};

// Literals one of which every match of a part contains; `known` false means "anything".
struct Req {
  bool known = false;
  std::vector<std::string> lits;
};

// An alternation that needs more literals than this counts as unknown. The depth limit bounds the
// recursion on deeply nested groups.
constexpr std::size_t kMaxLits = 64;
constexpr int kMaxDepth = 100;
constexpr unsigned kInf = std::numeric_limits<unsigned>::max();

// Prefers the set whose shortest literal is longer, as it should occur by chance less often, then
// the smaller set. {"dragon"} beats {"orc", "elf"} by 6 to 3, and any known set beats an unknown
// one.
bool better(const Req& a, const Req& b) {
  if (!b.known) return a.known;
  if (!a.known) return false;
  auto shortest = [](const Req& r) {
    std::size_t m = std::numeric_limits<std::size_t>::max();
    for (auto& l : r.lits) m = std::min(m, l.size());
    return m;
  };
  std::size_t sa = shortest(a), sb = shortest(b);
  if (sa != sb) return sa > sb;
  return a.lits.size() < b.lits.size();
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The methods share the cursor i_: alternation calls sequence for each branch, sequence calls
// group, and group calls alternation one level deeper. The pattern is held as a view, so it must
// outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view p) : p_(p) {}

  Req parse() {
    Req r = alternation(0);
    if (i_ != p_.size()) throw GiveUp{};  // a stray ")"
    return r;
  }

 private:
  std::string_view p_;
  std::size_t i_ = 0;

  bool at_end() const { return i_ >= p_.size(); }
  char peek() const { return p_[i_]; }

  // Joins the branches' sets: "cat|dog" needs one of cat and dog. A single unknown branch, as in
  // "cat|.*" or "cat|", makes the whole unknown, yet the remaining branches are still parsed to
  // move the cursor on.
  Req alternation(int depth) {
    if (depth > kMaxDepth) throw GiveUp{};
    Req all{true, {}};
    for (;;) {
      Req b = sequence(depth);
      if (!b.known) all.known = false;
      if (all.known) all.lits.insert(all.lits.end(), b.lits.begin(), b.lits.end());
      if (!at_end() && peek() == '|') {
        ++i_;
        continue;
      }
      break;
    }
    if (all.known && all.lits.size() > kMaxLits) all = Req{};
    return all;
  }

  // One UTF-8 character at the cursor, as bytes.
  std::string character() {
    // The lead byte gives the length, so 0xC3 takes 2 bytes. Taking whole characters matters for a
    // following quantifier, which applies to all the bytes and not just the last.
    std::size_t n = 1;
    auto b = static_cast<unsigned char>(p_[i_]);
    if (b >= 0xF0) n = 4;
    else if (b >= 0xE0) n = 3;
    else if (b >= 0xC0) n = 2;
    if (i_ + n > p_.size()) throw GiveUp{};
    std::string s(p_.substr(i_, n));
    i_ += n;
    return s;
  }

  // A quantifier at the cursor, consumed with its lazy or possessive mark; its (min, max).
  std::optional<std::pair<unsigned, unsigned>> quantifier() {
    if (at_end()) return std::nullopt;
    std::pair<unsigned, unsigned> q;
    char c = peek();
    if (c == '*') {
      q = {0, kInf};
      ++i_;
    } else if (c == '+') {
      q = {1, kInf};
      ++i_;
    } else if (c == '?') {
      q = {0, 1};
      ++i_;
    } else if (c == '{') {
      std::size_t j = i_ + 1;
      auto number = [&](unsigned& out) {
        std::size_t s = j;
        // Capped at each digit, so a long run of digits can't overflow.
        unsigned long v = 0;
        while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') v = std::min(v * 10 + (p_[j++] - '0'), 1'000'000ul);
        out = static_cast<unsigned>(v);
        return j > s;
      };
      unsigned lo = 0, hi = 0;
      if (!number(lo)) return std::nullopt;  // "{" is a literal then
      if (j < p_.size() && p_[j] == '}') {
        hi = lo;
      } else if (j < p_.size() && p_[j] == ',') {
        ++j;
        if (!number(hi)) hi = kInf;
        if (j >= p_.size() || p_[j] != '}') return std::nullopt;
      } else {
        return std::nullopt;
      }
      // The cursor moves only once the whole "{...}" has proved valid; the early returns leave it
      // on the brace. "{3}" gives (3, 3) and "{2,}" gives (2, kInf).
      i_ = j + 1;
      q = {lo, hi};
    } else {
      return std::nullopt;
    }
    if (!at_end() && (peek() == '?' || peek() == '+')) ++i_;
    return q;
  }

  void skip_class() {
    ++i_;  // "["
    if (!at_end() && peek() == '^') ++i_;
    // A "]" in first place is a member of the class, so "[]a]" ends at the second bracket.
    if (!at_end() && peek() == ']') ++i_;
    while (!at_end() && peek() != ']') {
      if (peek() == '\\') {
        // Quoting inside a class can hide the closing bracket.
        if (i_ + 1 < p_.size() && (p_[i_ + 1] == 'Q' || p_[i_ + 1] == 'E')) throw GiveUp{};
        // May step past the end after a trailing backslash; at_end compares with >=, so the check
        // below still catches it.
        i_ += 2;
      } else if (peek() == '[' && i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
        // Skips a name such as [:digit:] whole, as its "]" would otherwise seem to close the
        // class.
        auto end = p_.find(":]", i_ + 2);
        if (end == std::string_view::npos) throw GiveUp{};
        i_ = end + 2;
      } else {
        ++i_;
      }
    }
    if (at_end()) throw GiveUp{};
    ++i_;  // "]"
  }

  // Collects runs of adjacent literal characters and the sets of groups, then returns the best
  // one, because all parts of a sequence must match. "ab+c" yields the runs "ab" and "c" and
  // returns "ab".
  Req sequence(int depth) {
    std::vector<Req> parts;
    std::string run;
    auto flush = [&] {
      if (!run.empty()) parts.push_back(Req{true, {run}});
      run.clear();
    };
    // A literal character: kept in the run unless a quantifier makes it optional or repeats it.
    auto literal = [&](std::string ch) {
      auto q = quantifier();
      if (!q) {
        run += ch;
      } else if (q->first == 0) {
        // The character may be absent, so it joins no run, and the texts around it can't be
        // assumed adjacent either.
        flush();
      } else {
        run += ch;
        // One copy is certain, but what follows comes after the last copy: "ab{2}c" matches
        // "abbc", which does not contain "abc".
        if (q->second != 1) flush();
      }
    };
    auto other_atom = [&] {
      flush();
      (void)quantifier();
    };
    while (!at_end()) {
      char c = peek();
      if (c == '|' || c == ')') break;
      if (c == '\\') {
        if (i_ + 1 >= p_.size()) throw GiveUp{};
        char e = p_[i_ + 1];
        if (is_alnum(e)) {
          // These match a position and take no text, so they just end the run. The is_alnum test
          // above also keeps a NUL byte away from strchr, which would find it as the terminator.
          if (std::strchr("bBAzZGK", e)) {
            i_ += 2;
            flush();
          } else if (std::strchr("wWdDsShHvVRNX", e)) {
            i_ += 2;
            other_atom();
          } else {
            throw GiveUp{};  // \x, \p, back references, \Q … and the like
          }
        } else {
          // An escaped character that isn't alphanumeric stands for itself; past the backslash it
          // is read like any other.
          ++i_;
          literal(character());
        }
      } else if (c == '[') {
        skip_class();
        other_atom();
      } else if (c == '.') {
        ++i_;
        other_atom();
      } else if (c == '^' || c == '$') {
        ++i_;
        flush();
      } else if (c == '(') {
        flush();
        // A group's set stays separate from its neighbours: "foo(bar)baz" gives three parts, and
        // as they tie, the first one wins.
        parts.push_back(group(depth));
      } else if (c == '*' || c == '+' || c == '?') {
        throw GiveUp{};
      } else if (c == '{') {
        if (quantifier()) throw GiveUp{};  // a quantifier with nothing before it
        // "{,n}" is a literal for PCRE2 10.42 and a quantifier for later versions.
        if (i_ + 1 < p_.size() && p_[i_ + 1] == ',') throw GiveUp{};
        ++i_;
        literal("{");
      } else {
        literal(character());
      }
    }
    flush();
    Req best;
    for (auto& r : parts)
      if (better(r, best)) best = r;
    return best;
  }

  // Consumes a group with its quantifier and returns what its content requires. Positive
  // lookarounds count like ordinary groups, since the text they assert must be present too;
  // negative ones contribute nothing.
  Req group(int depth) {
    ++i_;  // "("
    enum { Keep, Drop } kind = Keep;
    if (!at_end() && peek() == '*') throw GiveUp{};  // verbs
    if (!at_end() && peek() == '?') {
      std::string_view rest = p_.substr(i_ + 1);
      auto starts = [&](std::string_view s) { return rest.substr(0, s.size()) == s; };
      if (starts(":") || starts("=") || starts(">") || starts("|")) {
        i_ += 2;
      } else if (starts("!")) {
        i_ += 2;
        kind = Drop;
      } else if (starts("<=")) {
        i_ += 3;
      } else if (starts("<!")) {
        i_ += 3;
        kind = Drop;
      } else if (starts("#")) {
        auto end = p_.find(')', i_);
        if (end == std::string_view::npos) throw GiveUp{};
        i_ = end + 1;
        (void)quantifier();
        return Req{};
      } else if (starts("<") || starts("P<") || starts("'")) {
        char close = starts("'") ? '\'' : '>';
        // Starting two past the "?" skips the opening quote of "(?'name'...)", which is the same
        // character as the closing one.
        auto end = p_.find(close, i_ + 2);
        if (end == std::string_view::npos) throw GiveUp{};
        i_ = end + 1;
      } else {
        throw GiveUp{};  // inline flags, recursion, conditions
      }
    }
    // Content that will be dropped is parsed as well, to find the matching ")" and to give up on
    // syntax that isn't understood.
    Req inner = alternation(depth + 1);
    if (at_end() || peek() != ')') throw GiveUp{};
    ++i_;
    auto q = quantifier();
    // "(abc)+" still requires abc, while "(abc)*" can match without it.
    if (kind == Drop || (q && q->first == 0)) return Req{};
    return inner;
  }
};

}  // namespace

std::optional<std::vector<std::string>> required_literals(std::string_view pattern) {
  try {
    Req r = Parser(pattern).parse();
    if (!r.known || r.lits.empty()) return std::nullopt;
    for (auto& l : r.lits)
      if (l.empty()) return std::nullopt;
    std::sort(r.lits.begin(), r.lits.end());
    r.lits.erase(std::unique(r.lits.begin(), r.lits.end()), r.lits.end());
    return r.lits;
  } catch (const GiveUp&) {
    return std::nullopt;
  }
}

#ifdef BRIMBLE_HAVE_HYPERSCAN

// Owns the compiled database. db stays null when there were no literals, which hs_free_database
// accepts.
struct LiteralScanner::Hyperscan {
  hs_database_t* db = nullptr;
  std::uint64_t generation = 0;  // tells the per-thread scratch which database it was made for
  ~Hyperscan() { hs_free_database(db); }
};

bool hyperscan_available() { return hs_valid_platform() == HS_SUCCESS; }

namespace {

std::shared_ptr<const LiteralScanner::Hyperscan> build_hyperscan(
    const std::vector<std::vector<std::string>>& literal_sets);

}  // namespace

#else

// Completes the type for builds without the library, where hs_ stays null.
struct LiteralScanner::Hyperscan {};

bool hyperscan_available() { return false; }

#endif

LiteralScanner::LiteralScanner(const std::vector<std::vector<std::string>>& literal_sets, ScanBackend backend)
    : patterns_(literal_sets.size()) {
#ifdef BRIMBLE_HAVE_HYPERSCAN
  // A failed compile returns null and falls through to the built-in automaton; on success its
  // tables stay empty.
  if (backend == ScanBackend::Default && hyperscan_available()) hs_ = build_hyperscan(literal_sets);
  if (hs_) return;
#endif
  build_own(literal_sets);
}

// Builds an Aho–Corasick automaton as one flat table with a row of classes_ entries per state.
// State 0 is the root, and during trie building a 0 entry means "no edge", which works because no
// edge leads back to the root yet.
void LiteralScanner::build_own(const std::vector<std::vector<std::string>>& literal_sets) {
  // Byte classes: every byte that occurs in a literal has its own, all others share class 0.
  for (auto& set : literal_sets)
    for (auto& lit : set)
      for (unsigned char b : lit)
        // Past 255 classes the rest share class 0: more "maybe" answers, never a wrong "no".
        if (!class_of_[b] && classes_ < 256) class_of_[b] = static_cast<std::uint8_t>(classes_++);

  // The trie, with the patterns that end in each state.
  std::vector<std::vector<std::uint32_t>> outs(1);
  next_.assign(classes_, 0);
  for (std::uint32_t k = 0; k < literal_sets.size(); ++k) {
    for (auto& lit : literal_sets[k]) {
      // An empty literal would end in the root and so report its pattern at nearly every step.
      if (lit.empty()) continue;
      std::uint32_t s = 0;
      for (unsigned char b : lit) {
        std::uint32_t& t = next_[s * classes_ + class_of_[b]];
        if (!t) {
          t = static_cast<std::uint32_t>(outs.size());
          outs.emplace_back();
          next_.resize(next_.size() + classes_, 0);
        }
        // Read from the table again because the resize above may have moved it, leaving t
        // dangling.
        s = next_[s * classes_ + class_of_[b]];
      }
      outs[s].push_back(k);
    }
  }

  // Failure links in breadth-first order, turning the trie into a complete automaton.
  std::vector<std::uint32_t> fail(outs.size(), 0);
  std::deque<std::uint32_t> queue;
  // States one step from the root keep the root as their failure link.
  for (std::uint32_t c = 0; c < classes_; ++c)
    if (std::uint32_t t = next_[c]) queue.push_back(t);
  while (!queue.empty()) {
    std::uint32_t s = queue.front();
    queue.pop_front();
    auto& o = outs[s];
    // Adds the patterns of the longest proper suffix: the state for "she" also reports "he". That
    // state is shallower, so the breadth-first order has already completed its outputs and its
    // row.
    o.insert(o.end(), outs[fail[s]].begin(), outs[fail[s]].end());
    for (std::uint32_t c = 0; c < classes_; ++c) {
      std::uint32_t& t = next_[s * classes_ + c];
      if (t) {
        fail[t] = next_[fail[s] * classes_ + c];
        queue.push_back(t);
      } else {
        // A missing edge takes over the failure state's, so scan needs one lookup per byte and
        // never follows failure links.
        t = next_[fail[s] * classes_ + c];
      }
    }
  }
  out_begin_.reserve(outs.size() + 1);
  for (auto& o : outs) {
    std::sort(o.begin(), o.end());
    o.erase(std::unique(o.begin(), o.end()), o.end());
    out_begin_.push_back(static_cast<std::uint32_t>(out_.size()));
    out_.insert(out_.end(), o.begin(), o.end());
  }
  // The extra end offset lets scan read the range from s to s + 1 for the last state too.
  out_begin_.push_back(static_cast<std::uint32_t>(out_.size()));
}

#ifdef BRIMBLE_HAVE_HYPERSCAN

namespace {

// Starts at 1, so a fresh HsScratch with generation 0 matches no compiled database.
std::atomic<std::uint64_t> next_generation{1};

std::shared_ptr<const LiteralScanner::Hyperscan> build_hyperscan(
    const std::vector<std::vector<std::string>>& literal_sets) {
  std::vector<const char*> lits;
  std::vector<std::size_t> lens;
  std::vector<unsigned> ids, flags;
  for (std::size_t k = 0; k < literal_sets.size(); ++k) {
    for (auto& l : literal_sets[k]) {
      if (l.empty()) continue;
      lits.push_back(l.data());
      lens.push_back(l.size());
      ids.push_back(static_cast<unsigned>(k));
      // One report per pattern is enough, since scan only sets a flag. Several literals share the
      // id of their pattern.
      flags.push_back(HS_FLAG_SINGLEMATCH);
    }
  }
  auto h = std::make_shared<LiteralScanner::Hyperscan>();
  // Returns an object without a database instead of null, so scan reports no pattern and the
  // fallback isn't built.
  if (lits.empty()) return h;
  hs_compile_error_t* err = nullptr;
  if (hs_compile_lit_multi(lits.data(), flags.data(), ids.data(), lens.data(), static_cast<unsigned>(lits.size()),
                           HS_MODE_BLOCK, nullptr, &h->db, &err) != HS_SUCCESS) {
    hs_free_compile_error(err);
    return nullptr;  // our own automaton then
  }
  h->generation = next_generation++;
  return h;
}

// One per thread, because a scratch must not be used by two scans at once; it is freed when the
// thread ends.
struct HsScratch {
  hs_scratch_t* scratch = nullptr;
  std::uint64_t generation = 0;
  ~HsScratch() { hs_free_scratch(scratch); }
};

// ctx is the seen vector of the running scan. Returning 0 tells Hyperscan to go on, so other
// patterns are found too.
int on_literal(unsigned id, unsigned long long, unsigned long long, unsigned, void* ctx) {
  (*static_cast<std::vector<std::uint8_t>*>(ctx))[id] = 1;
  return 0;
}

}  // namespace

#endif

// Overwrites seen with one entry per pattern. The scanner itself isn't changed; the Hyperscan
// scratch is per thread.
void LiteralScanner::scan(std::string_view text, std::vector<std::uint8_t>& seen) const {
  seen.assign(patterns_, 0);
#ifdef BRIMBLE_HAVE_HYPERSCAN
  if (hs_) {
    if (!hs_->db) return;
    thread_local HsScratch s;
    // hs_alloc_scratch adapts an existing scratch to another database. Comparing generations
    // rather than addresses avoids mistaking a new database for a freed one at the same address.
    if (s.generation != hs_->generation) {
      if (hs_alloc_scratch(hs_->db, &s.scratch) != HS_SUCCESS) {
        seen.assign(patterns_, 1);  // cannot scan: every pattern may match
        return;
      }
      s.generation = hs_->generation;
    }
    if (hs_scan(hs_->db, text.data(), static_cast<unsigned>(text.size()), 0, s.scratch, on_literal, &seen) !=
        HS_SUCCESS)
      seen.assign(patterns_, 1);
    return;
  }
#endif
  if (out_.empty()) return;
  std::uint32_t s = 0;
  const std::uint32_t* next = next_.data();
  for (unsigned char b : text) {
    // With the literals "he" for pattern 0 and "she" for pattern 1, the text "she" ends in the
    // state for "she", whose outputs set both flags.
    s = next[s * classes_ + class_of_[b]];
    for (std::uint32_t i = out_begin_[s], e = out_begin_[s + 1]; i < e; ++i) seen[out_[i]] = 1;
  }
}

}  // namespace brimble
