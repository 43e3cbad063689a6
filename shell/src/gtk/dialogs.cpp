// Message, confirm and folder-picker dialogs. Each answers once, also when its window goes
// away under it (then as if cancelled).
#include "gtk/gtk_impl.hpp"

namespace tessaron::shell {
namespace {

// Carries `done` until the dialog goes away. `answer` stays false unless an OK response sets it,
// so a dialog destroyed with its parent reports a cancel.
struct PendingAnswer {
  std::function<void(bool)> done;
  bool answer = false;
};

// Null when no window has this label; the dialog then opens with no parent.
GtkWindow* parent_of(GtkShell::Impl& impl, std::string_view label) {
  gtk::WindowEntry* entry = impl.find(label);
  return entry == nullptr ? nullptr : GTK_WINDOW(entry->window);
}

struct PendingPick {
  std::function<void(Json)> done;
  bool multiple = false;
};

}  // namespace

void gtk::show_message(GtkWindow* parent, const std::string& text, bool confirm,
                       std::function<void(bool)> done) {
  // Modal over its parent and destroyed along with it, which is the path where no response ever
  // arrives.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
  if (parent != nullptr) gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(parent));
  auto* pending = new PendingAnswer{std::move(done), false};
  // The response handler records the answer and destroys the dialog. The closure's destroy notify
  // runs when the dialog's handlers are dropped, whether after a response or when the parent takes
  // the dialog down, so `done` runs exactly once there and the state is freed.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        // Only OK counts as yes; Cancel, Escape and closing the dialog all give false.
        static_cast<PendingAnswer*>(data)->answer = response == GTK_RESPONSE_OK;
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      pending,
      +[](gpointer data, GClosure*) {
        auto* p = static_cast<PendingAnswer*>(data);
        p->done(p->answer);
        delete p;
      },
      G_CONNECT_DEFAULT);
  gtk_widget_show(dialog);
}

// The work is posted to the UI thread, where the window is looked up by label. If the shell has
// already stopped, `post` drops the work and `done` is not called.
void GtkShell::message_dialog(std::string_view label, std::string_view text,
                              std::function<void()> done) {
  post([impl = impl_.get(), label = std::string(label), text = std::string(text),
        done = std::move(done)]() mutable {
    gtk::show_message(parent_of(*impl, label), text, false,
                      [done = std::move(done)](bool) { done(); });
  });
}

void GtkShell::confirm_dialog(std::string_view label, std::string_view text,
                              std::function<void(bool)> done) {
  post([impl = impl_.get(), label = std::string(label), text = std::string(text),
        done = std::move(done)]() mutable {
    gtk::show_message(parent_of(*impl, label), text, true, std::move(done));
  });
}

void GtkShell::pick_folder(std::string_view label, const FolderPickerOptions& options,
                           std::function<void(Json)> done) {
  post([impl = impl_.get(), label = std::string(label), options, done = std::move(done)]() mutable {
    // The native chooser picks a folder or opens files according to `options.directory`, using the
    // default title and button labels.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, parent_of(*impl, label),
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, options.multiple ? TRUE : FALSE);
    if (options.default_path)
      gtk_file_chooser_set_current_folder(fc, options.default_path->c_str());
    auto* pending = new PendingPick{std::move(done), options.multiple};
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                       // The unique_ptr takes back ownership, so PendingPick is freed after `done`
                       // on every path through this handler.
                       std::unique_ptr<PendingPick> p(static_cast<PendingPick*>(data));
                       Json picked = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         Json paths = Json::array();
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* f = files; f != nullptr; f = f->next) {
                           paths.push_back(static_cast<const char*>(f->data));
                         }
                         g_slist_free_full(files, g_free);
                         // With multiple, `done` receives an array of paths (empty if none came
                         // back). Otherwise it receives the first path, and it receives null on
                         // cancel or when no path came back.
                         if (p->multiple) {
                           picked = std::move(paths);
                         } else if (!paths.empty()) {
                           picked = paths[0];
                         }
                       }
                       // Drops the reference from `gtk_file_chooser_native_new`; `d` is not
                       // touched after this.
                       g_object_unref(d);
                       p->done(std::move(picked));
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

}  // namespace tessaron::shell
