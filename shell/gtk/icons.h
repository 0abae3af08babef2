// The program's default window icon: the icon artwork's PNGs (app/icons/hicolor) embedded at
// build time, so the icon is there whether or not the program is installed into an icon theme.
#pragma once

namespace corvane::gtk {

// Sets every embedded size as GTK's default window icon list; an image that does not decode
// is left out, and with none there is no default icon.
void install_default_icon();

}  // namespace corvane::gtk
