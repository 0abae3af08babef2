// What the UI process and the web-process extension agree on. The UI hands the extension the
// asset origin and the site hosts as its initialization data (a GVariant of type "(sssas)":
// scheme, http host, fallback address, the site check's hosts); the extension tells a view which
// top-level address it refused, and the guard's verdict on it, with a user message of this name
// carrying "(ss)": the address and one of the verdict names below. The view carries the verdict
// out without deciding again.
#pragma once

namespace corvane::gtk::extension {

inline constexpr char init_data_type[] = "(sssas)";
inline constexpr char refused_message[] = "corvane-navigation-refused";
inline constexpr char refused_message_type[] = "(ss)";
inline constexpr char verdict_open_outside[] = "open-outside";
inline constexpr char verdict_drop[] = "drop";
// Where the extension sends a refused top-level request; the UI's handler of this scheme
// always fails, and the UI suppresses the error page of that failure.
inline constexpr char refused_scheme[] = "corvane-refused";
inline constexpr char refused_address[] = "corvane-refused://localhost/";
// The file name of the module, without directory (CMake builds it under this name).
inline constexpr char module_file[] = "libcorvane-web-extension.so";

}  // namespace corvane::gtk::extension
