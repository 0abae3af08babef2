// The default window icon (see icons.h).
#include "shell/gtk/icons.h"

#include <gtk/gtk.h>

namespace corvane::gtk {

// Decodes PNG images held in memory one by one and hands those that succeed to GTK as the default
// icon list. The loader is closed even after a failed write, because GdkPixbufLoader must be
// closed before its last unref. Its pixbuf is borrowed, hence the extra reference before the
// loader goes.
void install_default_icon(const std::vector<std::span<const unsigned char>>& pngs) {
    GList* pixbufs = nullptr;
    for (const auto& image : pngs) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) continue;
        bool ok = gdk_pixbuf_loader_write(loader, image.data(), image.size(), nullptr);
        ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
        if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
            pixbufs = g_list_append(pixbufs, g_object_ref(pixbuf));
        g_object_unref(loader);
    }
    if (pixbufs) gtk_window_set_default_icon_list(pixbufs);   // takes its own references
    g_list_free_full(pixbufs, g_object_unref);
}

}  // namespace corvane::gtk
