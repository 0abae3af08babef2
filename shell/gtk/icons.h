// The program's default window icon, from the PNGs of the shell's configuration, so the icon is
// there whether or not the program is installed into an icon theme.
#pragma once

#include <span>
#include <vector>

namespace corvane::gtk {

// Sets every given size as GTK's default window icon list; an image that does not decode is
// left out, and with none there is no default icon.
void install_default_icon(const std::vector<std::span<const unsigned char>>& pngs);

}  // namespace corvane::gtk
