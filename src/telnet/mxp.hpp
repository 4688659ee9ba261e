#pragma once
// MXP: the tags, element definitions and entities the game wraps around its output,
// turned into styled segments whose clickable elements carry their menus. Pure
// functions over the per-connection state, which the processing loop owns.
// Texts are UTF-8 of Latin-1 characters: lower-casing keeps byte positions.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "telnet/styled_segment.hpp"

namespace brimble::telnet {

// Past this size a tag cut off at the end of a read is no longer held for the next read
// but released as text.
inline constexpr std::size_t kMaxMxpPending = 64 * 1024;
// Definitions of further names are dropped; replacing a known name still works.
inline constexpr std::size_t kMaxMxpElements = 1024;
// All definitions of a connection together hold at most this; past it a definition that
// would grow them is dropped.
inline constexpr std::size_t kMaxMxpDefinitionBytes = 1024 * 1024;
// One menu: its items, and the bytes of their labels and commands together. "&text;"
// repeated in an href would otherwise multiply one line into hundreds of megabytes.
inline constexpr std::size_t kMaxMenuItems = 100;
inline constexpr std::size_t kMaxMenuText = 64 * 1024;
// All menus of one line together: their items, and their bytes, counted as what they read
// of their hrefs and hints plus what they become in the line's JSON. Elements past it get
// empty menus.
inline constexpr std::size_t kMaxLineMenuItems = 1000;
inline constexpr std::size_t kMaxLineMenuBytes = 1024 * 1024;

// What a menu is made of, split and cleaned once: per command piece that is not blank,
// its hint (empty when the labels come from the commands). At most kMaxMenuItems.
struct MenuPieces {
  std::vector<std::pair<std::string, std::string>> items;
  bool cut = false;  // pieces past the cap were left out
  std::size_t bytes() const;
};
MenuPieces mxp_menu_pieces(std::string_view href, std::string_view hint);

// One element definition, with the pieces of its menus read once.
struct MxpDefinition {
  std::string text;
  MenuPieces menu;
};

// What the menus of one line may still spend.
struct MenuBudget {
  std::size_t items = kMaxLineMenuItems;
  std::size_t bytes = kMaxLineMenuBytes;
  bool cut = false;  // a cap left items out
};

// Which tags a line may carry: open lines only formatting (which has no effect here),
// secure lines every tag, locked lines none (their text shows as it came).
enum class MxpMode : unsigned char { Open, Secure, Locked };

struct MxpState {
  // A tag, or a mode sequence, cut off at the end of the last read.
  std::string pending_chunk;
  // The quote open at the end of a held tag, so the next scan goes on from there.
  char pending_chunk_quote = 0;
  // Until the game sends a mode sequence every line is secure; once it does, a line
  // without one is open, as the protocol has it.
  bool modes_sent = false;
  MxpMode default_mode = MxpMode::Secure;
  MxpMode line_mode = MxpMode::Secure;  // of the line being read, back to the default at its end
  bool next_tag_secure = false;         // a temporary secure mode for the next tag only
  // Lower-case element name to its definition; shared, so opening an element copies none.
  std::map<std::string, std::shared_ptr<const MxpDefinition>, std::less<>> elements;
  std::size_t definition_bytes = 0;  // of all the definitions together
  // Each cap that cuts is told once per connection, on standard error.
  bool told_menus_cut = false;
  bool told_definitions_cut = false;

  // The text of one read, ready to be split into lines. A tag is "<" followed by a letter,
  // "/" or "!", up to its ">" (quotes count inside it) on the same line; any other "<"
  // becomes "&lt;", so that the line parser shows it as text. A tag cut off at the end of
  // the read is kept for the next read; "<br>" becomes a line feed (a space inside a tag),
  // escape sequences inside tags are removed, mode sequences are taken and removed, and
  // tags the line's mode does not allow are removed (in a locked line "<" and "&" become
  // their entities).
  std::string prepare_chunk(std::string_view text);
};

// What the one open element of a line carries until it closes.
struct MxpSendOpen {
  MenuPieces menu;
};
struct MxpElementOpen {
  std::shared_ptr<const MxpDefinition> definition;  // empty when none was stored
};
struct MxpExitOpen {};
struct MxpPlayerOpen {};
using MxpOpen = std::variant<MxpSendOpen, MxpElementOpen, MxpExitOpen, MxpPlayerOpen>;

struct OpenTag {
  std::string_view kind;  // of the interactable it becomes
  std::string_view name;  // lower-case tag name, matched by the closing tag
  MxpOpen open;
};

// One line (no line break) to its segments; `style` and `state` carry over. A "<" whose
// tag does not end on the line is text, and so is the rest of the line.
std::vector<StyledSegment> parse_mxp_line(std::string_view line, AnsiStyle& style, MxpState& state);

// Closes the open tag (if any) into one segment with an interactable, made of the run
// buffer, which is emptied. Its menu spends from the line's `budget`.
void mxp_close(std::vector<StyledSegment>& result, std::string& buffer, const AnsiStyle& style,
               std::optional<OpenTag>& open, MenuBudget& budget);

// The menu of an element: commands from the "|"-separated href, labels from the hints
// when there is one hint more than commands. At most kMaxMenuItems items and
// `max_text` bytes of labels and commands.
std::vector<MenuItem> mxp_build_menu(std::string_view href, std::string_view hint, std::string_view name,
                                     std::size_t max_text = kMaxMenuText);
// The same from pieces read before, spending from a line's budget.
std::vector<MenuItem> mxp_build_menu(const MenuPieces& pieces, std::string_view name, std::size_t max_text,
                                     MenuBudget& budget);

// The value of attribute `name` (lower case) in a tag text, or nothing.
std::optional<std::string_view> mxp_attr(std::string_view tag, std::string_view name);

// Without escape sequences and tags, white space normalised.
std::string mxp_sanitize(std::string_view text);

// &lt; &gt; &quot; &amp;, each replaced in a pass of its own.
std::string mxp_decode_entities(std::string_view text);

}  // namespace brimble::telnet
