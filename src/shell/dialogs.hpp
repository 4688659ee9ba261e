#pragma once
// The one look of the shell's message boxes and questions, whoever asks: the version check,
// a page's dialog command, or a script's alert, confirm and prompt.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace brimble::shell {

struct QuestionBox {
  std::string title;
  std::string message;
  GtkMessageType type = GTK_MESSAGE_INFO;
  std::string ok_label = "Ok";                // the default button
  std::optional<std::string> cancel_label;    // none: a message with one button
  std::optional<std::string> entry_text;      // an entry field holding this text
};

// The box, modal to `parent` (may be null), not shown yet.
GtkWidget* new_question_box(GtkWindow* parent, const QuestionBox& q);

// Shows the box without waiting for it; `done(accepted, entry text)` runs once, when it is answered.
void ask_question(GtkWindow* parent, const QuestionBox& q, std::function<void(bool, std::string)> done);

}  // namespace brimble::shell
