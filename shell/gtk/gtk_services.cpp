// The GTK shell's message dialogs (see gtk_services.h).
#include "shell/gtk/gtk_services.h"

#include <gtk/gtk.h>

#include <string>

namespace corvane::gtk {

namespace {

struct OpenDialog {
    std::function<void(bool)> on_answer;
    bool answered = false;

    void answer(bool affirmative) {
        if (answered) return;
        answered = true;
        if (on_answer) {
            try {
                on_answer(affirmative);
            } catch (...) {
            }
        }
    }
    static void on_response(GtkDialog* dialog, gint response, gpointer self) {
        static_cast<OpenDialog*>(self)->answer(response == GTK_RESPONSE_ACCEPT);
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }
    // A dialog that goes away unanswered (the program is ending) counts as the negative
    // answer, so a caller waiting for it is never left waiting.
    static void on_destroy(GtkWidget*, gpointer self) {
        auto* open = static_cast<OpenDialog*>(self);
        open->answer(false);
        delete open;
    }
};

struct KindLook {
    GtkMessageType type;
    const char* icon;   // from the icon theme
};

KindLook look_of(shell::DialogKind kind) {
    switch (kind) {
    case shell::DialogKind::warning: return {GTK_MESSAGE_WARNING, "dialog-warning"};
    case shell::DialogKind::error: return {GTK_MESSAGE_ERROR, "dialog-error"};
    case shell::DialogKind::information: break;
    }
    return {GTK_MESSAGE_INFO, "dialog-information"};
}

}  // namespace

Expected<void> GtkDialogs::show(shell::MessageDialogRequest request,
                                std::function<void(bool affirmative)> on_answer) {
    return loop_.call([&]() -> Expected<void> {
        const KindLook look = look_of(request.kind);
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                                   look.type, GTK_BUTTONS_NONE, "%s",
                                                   request.message.c_str());
        if (!dialog) return fail("the dialog cannot be shown");
        // GTK 3 message dialogs show no icon of their own any more; the kind's icon is set
        // through the one (deprecated, still working) way GTK 3 offers.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkWidget* image = gtk_image_new_from_icon_name(look.icon, GTK_ICON_SIZE_DIALOG);
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
        // In this order; the first is the default (Enter). Esc and the close box answer
        // GTK_RESPONSE_DELETE_EVENT, which is the negative answer.
        GtkWidget* yes = gtk_dialog_add_button(GTK_DIALOG(dialog),
                                               request.affirmative_label.c_str(), GTK_RESPONSE_ACCEPT);
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.negative_label.c_str(), GTK_RESPONSE_REJECT);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        auto* open = new OpenDialog{std::move(on_answer)};
        g_signal_connect(dialog, "response", G_CALLBACK(&OpenDialog::on_response), open);
        g_signal_connect(dialog, "destroy", G_CALLBACK(&OpenDialog::on_destroy), open);
        gtk_widget_show_all(dialog);
        gtk_widget_grab_focus(yes);
        gtk_window_present(GTK_WINDOW(dialog));
        return {};
    });
}

}  // namespace corvane::gtk
