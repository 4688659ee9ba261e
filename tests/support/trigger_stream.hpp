#pragma once
// A deterministic game-like output stream with segments, and two trigger sets shaped like
// players' triggers, shared by the trigger tests and bench/triggers.cpp.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "telnet/styled_segment.hpp"
#include "trigger/trigger.hpp"

namespace brimble::testing {

// The benchmark's stream length: about 86,000 lines.
inline constexpr std::size_t kBenchStreamLines = 86000;

struct StreamLine {
  std::string text;
  std::vector<telnet::StyledSegment> segments;
};

inline Uuid stream_id(std::uint32_t n) {
  Uuid u;
  u.bytes[6] = 0x40;
  u.bytes[8] = 0x80;
  for (int i = 0; i < 4; ++i) u.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return u;
}

inline const std::vector<std::string>& stream_words() {
  static const std::vector<std::string> w = {
      "the", "troll", "hits", "you", "with", "a", "rusty", "axe", "market", "square", "north", "gold",
      "coins", "glitter", "here", "Bob", "says", "hello", "an", "old", "wooden", "sign", "reads", "welcome",
      "to", "Ombrelund", "caf\xC3\xA9", "\xC3\x89lodie", "na\xC3\xAFve", "\xC3\x98ster", "stra\xC3\x9F" "e",
      "guard", "walks", "in", "from", "south", "and", "looks", "at", "tired", "merchant", "sells", "bread",
      "cloak", "lantern", "flickers", "wind", "howls", "through", "alley", "cat", "purrs", "softly"};
  return w;
}

// Phrases that only the inserted lines carry, so each set A trigger has something to find.
inline std::string rare_phrase(std::uint32_t k) {
  static const char* const a[] = {"crimson", "gilded", "hollow", "silent", "ashen", "frozen", "verdant",
                                  "brazen", "umber", "pallid"};
  static const char* const b[] = {"warden", "lantern", "serpent", "chalice", "banner", "thorn", "comet",
                                  "anvil", "oracle", "mirror", "spindle", "harrow", "cinder", "lattice",
                                  "quiver", "talon", "hearth", "sigil", "wraith", "gauntlet"};
  return std::string(a[k % 10]) + " " + b[(k / 10) % 20];
}

// Set A: `n` regular expressions of game shapes (anchored phrases with the optional prompt,
// leading captures with ".*", look-aheads, negative look-ahead as the wizard builds them).
inline std::vector<Trigger> sparse_triggers(std::uint32_t n) {
  std::vector<Trigger> out;
  for (std::uint32_t k = 0; k < n; ++k) {
    Trigger t;
    t.id = stream_id(k + 1);
    t.name = "A" + std::to_string(k);
    t.is_regex = true;
    t.enabled = true;
    std::string p = rare_phrase(k);
    switch (k % 5) {
      case 0: t.pattern = "^(?:> )?You see the " + p + " \\w+\\.$"; break;
      case 1: t.pattern = "^(?:> )?(\\w+) (?:grabs|takes) the " + p + "(?: from (\\w+))?"; break;
      case 2: t.pattern = "^(.*) tells you '(.*)" + p + "(.*)'$"; break;
      case 3: t.pattern = "^(?=.*" + p.substr(0, p.find(' ')) + ")(?=.*" + p.substr(p.find(' ') + 1) + ").*"; break;
      case 4: t.pattern = "^(?!.*(?:thief)).*(?:" + p + "|" + p + "s)"; break;
    }
    t.actions = {action::SendCommand{"say $1"}, action::Highlight{"#ff0000", std::nullopt, true, false, true}};
    out.push_back(std::move(t));
  }
  return out;
}

// Set B: `n` triggers "^(\w+) <verb> <adverb>: (.*)$", one per verb-adverb pair; every
// line of the dense stream carries exactly one pair.
inline std::string dense_pair(std::uint32_t k) {
  static const char* const v[] = {"growls", "whispers", "mutters", "laughs", "sighs", "shouts", "hums",
                                  "grins", "nods", "winks", "shrugs", "frowns", "smirks", "gasps",
                                  "chuckles", "sneers", "beams", "yawns", "pouts", "giggles"};
  static const char* const a[] = {"angrily", "quietly", "slowly", "warmly", "coldly",
                                  "briefly", "wryly", "madly", "darkly", "idly"};
  return std::string(v[k % 20]) + " " + a[(k / 20) % 10];
}

inline std::vector<Trigger> dense_triggers(std::uint32_t n) {
  std::vector<Trigger> out;
  for (std::uint32_t k = 0; k < n; ++k) {
    Trigger t;
    t.id = stream_id(10000 + k);
    t.name = "B" + std::to_string(k);
    t.is_regex = true;
    t.enabled = true;
    t.pattern = "^(\\w+) " + dense_pair(k) + ": (.*)$";
    t.actions = {action::SendCommand{"reply $1"}};
    out.push_back(std::move(t));
  }
  return out;
}

// `lines` lines of 60 to 100 characters in one to four coloured segments. Sparse: at most
// 10 lines (spread over the stream) carry a set A phrase, each made to fire its trigger. Dense: every line starts
// "<name> <pair>: " for one of the first `dense_n` set B pairs.
inline std::vector<StreamLine> trigger_stream(std::size_t lines, bool dense, std::uint32_t dense_n = 200) {
  std::mt19937 rng(20261216);
  const auto& words = stream_words();
  static const char* const colours[] = {"#aa0000", "#00aa00", "#aaaa00", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa"};
  std::vector<StreamLine> out;
  out.reserve(lines);
  // One per shape of set A, in the order of its cases.
  static const char* const inserted[] = {"You see the %s here.", "Bob grabs the %s from Ann and runs",
                                         "Ann tells you 'the %s is mine'", "> A %s glows faintly",
                                         "The %s hums quietly"};
  for (std::size_t i = 0; i < lines; ++i) {
    std::string text;
    if (dense) text = words[rng() % words.size()] + " " + dense_pair(static_cast<std::uint32_t>(i % dense_n)) + ": ";
    if (!dense && lines >= 10 && i % (lines / 10) == lines / 20) {
      std::uint32_t shape = static_cast<std::uint32_t>((i / (lines / 10)) % 5);
      std::uint32_t k = 5 * static_cast<std::uint32_t>(rng() % 40) + shape;
      char buf[200];
      std::snprintf(buf, sizeof buf, inserted[shape], rare_phrase(k).c_str());
      telnet::StyledSegment s;
      s.text = buf;
      s.fg = "#ffff55";
      out.push_back({buf, {std::move(s)}});
      continue;
    }
    std::size_t want = 60 + rng() % 41;
    while (text.size() < want) {
      if (!text.empty()) text += ' ';
      text += words[rng() % words.size()];
    }
    StreamLine l;
    // Cut into segments at word starts, each with a colour or none.
    std::size_t parts = 1 + rng() % 4, from = 0;
    for (std::size_t p = 0; p < parts && from < text.size(); ++p) {
      std::size_t to = p + 1 == parts ? text.size() : text.find(' ', from + (text.size() - from) / 2);
      if (to == std::string::npos) to = text.size();
      telnet::StyledSegment s;
      s.text = text.substr(from, to - from);
      if (rng() % 3) s.fg = colours[rng() % 7];
      l.segments.push_back(std::move(s));
      from = to;
    }
    l.text = std::move(text);
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace brimble::testing
