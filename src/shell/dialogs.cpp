/*
 * Builds the shell's question boxes and answers a page's script dialogs through them. The WebKit
 * handler fills in a QuestionBox, the box is shown without blocking, and the answer arrives later
 * through GTK's response signal. Until then a heap-held callback and a reference on the WebKit
 * dialog keep alive what the answer needs.
 */
#include "shell/dialogs.hpp"

#include <memory>

#include "shell/gtk_shell.hpp"

namespace brimble::shell {

namespace {
// Ties the entry to its box so the response handler can find it; a box without one yields null
// there, and empty text.
constexpr const char* kEntryKey = "brimble-entry";
}  // namespace

GtkWidget* new_question_box(GtkWindow* parent, const QuestionBox& q) {
  // The message goes in as an argument to "%s", so a percent sign in it is plain text.
  GtkWidget* d = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        q.type, GTK_BUTTONS_NONE, "%s", q.message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), q.title.c_str());
  if (q.cancel_label) gtk_dialog_add_button(GTK_DIALOG(d), q.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(d), q.ok_label.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  if (q.entry_text) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), q.entry_text->c_str());
    // Enter in the field gives the default response, the same as the ok button.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d))), entry, FALSE, FALSE, 0);
    // Needed because ask_question shows only the dialog itself, not its children.
    gtk_widget_show(entry);
    gtk_widget_grab_focus(entry);
    g_object_set_data(G_OBJECT(d), kEntryKey, entry);
  }
  return d;
}

void ask_question(GtkWindow* parent, const QuestionBox& q, std::function<void(bool, std::string)> done) {
  GtkWidget* d = new_question_box(parent, q);
  // The answer comes after this function has returned, so the callback moves to the heap; the
  // response handler takes ownership and frees it.
  auto* job = new std::function<void(bool, std::string)>(std::move(done));
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* d, gint resp, gpointer data) {
                     std::unique_ptr<std::function<void(bool, std::string)>> job(
                         static_cast<std::function<void(bool, std::string)>*>(data));
                     std::string text;
                     // Read before the destroy below, which takes the entry with it.
                     if (auto* entry = static_cast<GtkEntry*>(g_object_get_data(G_OBJECT(d), kEntryKey)))
                       text = gtk_entry_get_text(entry);
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*job)(resp == GTK_RESPONSE_ACCEPT, std::move(text));
                   }),
                   job);
  gtk_widget_show(d);
}

// The page's alert, confirm, prompt and leave-page questions, asked as the shell asks its
// own, not in the web view's box titled with the page's address.
gboolean GtkShell::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  QuestionBox q;
  q.title = s->ctx_.product_name;
  q.message = webkit_script_dialog_get_message(dialog);
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      q.cancel_label = "Cancel";
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      q.cancel_label = "Cancel";
      const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
      // Even an empty string sets the optional, so a prompt without default text still gets its
      // field.
      q.entry_text = text ? text : "";
      break;
    }
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      q.type = GTK_MESSAGE_WARNING;
      q.ok_label = "Leave";
      q.cancel_label = "Stay";
      break;
  }
  // The page waits for the answer; the window goes on meanwhile.
  webkit_script_dialog_ref(dialog);
  // While this is above zero, the stall checks do not blame the page for waiting on its user.
  ++s->script_dialogs_open_;
  ask_question(s->window_ ? GTK_WINDOW(s->window_) : nullptr, q, [s, dialog, type](bool accepted, std::string text) {
    --s->script_dialogs_open_;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      // A refused prompt answers null.
      if (accepted) webkit_script_dialog_prompt_set_text(dialog, text.c_str());
    } else if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
      // Serves both confirm and leave-page; closing the box by its title bar counts as a refusal.
      webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
    }
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  });
  // Tells WebKit the dialog is handled, so its own box stays away.
  return TRUE;
}

}  // namespace brimble::shell
