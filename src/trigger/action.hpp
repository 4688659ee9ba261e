/*
 * Defines what an action can be and how it maps to JSON. Each kind is a plain struct holding just
 * its own parameters, and TriggerAction holds one of them at a time. The specialisations in
 * brimble::json pair JSON keys with member pointers at compile time, and VariantDef supplies the
 * tag for each alternative. A new kind therefore needs a struct, a place in the variant, a
 * RecordDef and a tag in the matching position.
 */
#pragma once
// The action record shared by triggers, timers and vitals triggers.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/record.hpp"

namespace brimble {

namespace action {
struct SendCommand {
  std::string command;
};
// The colours are optional, so an unset one is distinct from an empty string. The flags' defaults
// serve objects built in code; in the JSON definition they are registered with req.
struct Highlight {
  std::optional<std::string> fg;
  std::optional<std::string> bg;
  bool bold = false;
  bool italic = false;
  bool highlight_entire_line = false;
};
struct PlaySound {
  std::string path;
};
// Refers to the timer by name, not by id, so this string does not follow when the timer is
// renamed.
struct StartTimer {
  std::string timer_name;
};
struct StopTimer {
  std::string timer_name;
};
struct LocalMessage {
  std::string message;
};
struct SpeakText {
  std::string text;
};
struct RunScript {
  std::string function_name;
};
struct ShowNotification {
  std::string title;
  std::string body;
};
}  // namespace action

// Tagged by "type"; the alternatives' order is the order the reader's messages list them in.
using TriggerAction =
    std::variant<action::SendCommand, action::Highlight, action::PlaySound, action::StartTimer, action::StopTimer,
                 action::LocalMessage, action::SpeakText, action::RunScript, action::ShowNotification>;

}  // namespace brimble

namespace brimble::json {

// The key string is the stored format and the member pointer ties it to the C++ field. Renaming
// the member leaves saved data readable, while changing the key does not.
template <>
struct RecordDef<action::SendCommand> {
  static constexpr std::string_view name = "SendCommand";
  static constexpr auto fields = std::make_tuple(req("command", &action::SendCommand::command));
};
template <>
struct RecordDef<action::Highlight> {
  static constexpr std::string_view name = "Highlight";
  // The two std::optional members use opt and the plain bools use req; a member left out of this
  // tuple would not be known to the JSON layer.
  static constexpr auto fields = std::make_tuple(
      opt("fg", &action::Highlight::fg), opt("bg", &action::Highlight::bg), req("bold", &action::Highlight::bold),
      req("italic", &action::Highlight::italic),
      req("highlight_entire_line", &action::Highlight::highlight_entire_line));
};
template <>
struct RecordDef<action::PlaySound> {
  static constexpr std::string_view name = "PlaySound";
  static constexpr auto fields = std::make_tuple(req("path", &action::PlaySound::path));
};
template <>
struct RecordDef<action::StartTimer> {
  static constexpr std::string_view name = "StartTimer";
  static constexpr auto fields = std::make_tuple(req("timer_name", &action::StartTimer::timer_name));
};
template <>
struct RecordDef<action::StopTimer> {
  static constexpr std::string_view name = "StopTimer";
  static constexpr auto fields = std::make_tuple(req("timer_name", &action::StopTimer::timer_name));
};
template <>
struct RecordDef<action::LocalMessage> {
  static constexpr std::string_view name = "LocalMessage";
  static constexpr auto fields = std::make_tuple(req("message", &action::LocalMessage::message));
};
template <>
struct RecordDef<action::SpeakText> {
  static constexpr std::string_view name = "SpeakText";
  static constexpr auto fields = std::make_tuple(req("text", &action::SpeakText::text));
};
template <>
struct RecordDef<action::RunScript> {
  static constexpr std::string_view name = "RunScript";
  static constexpr auto fields = std::make_tuple(req("function_name", &action::RunScript::function_name));
};
template <>
struct RecordDef<action::ShowNotification> {
  static constexpr std::string_view name = "ShowNotification";
  static constexpr auto fields =
      std::make_tuple(req("title", &action::ShowNotification::title), req("body", &action::ShowNotification::body));
};

// Tags and alternatives correspond by position: index 3 is StartTimer in both lists. The array
// size is written by hand; a tenth tag without raising it fails to compile, but a larger size with
// a tag forgotten leaves an empty one at the end.
template <>
struct VariantDef<TriggerAction> {
  static constexpr std::string_view name = "TriggerAction";
  static constexpr std::array<std::string_view, 9> tags = {"SendCommand", "Highlight",  "PlaySound",
                                                           "StartTimer",  "StopTimer",  "LocalMessage",
                                                           "SpeakText",   "RunScript",  "ShowNotification"};
};

}  // namespace brimble::json
