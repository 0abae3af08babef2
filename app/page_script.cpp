// The page script's two parameters, the application host and the version, written into app/page_script.js,
// which the build embedded (app/page_script.cmake).
#include "app/page_script.h"

#include <cstddef>

namespace corvane::resource {
extern const unsigned char page_script[];
extern const std::size_t page_script_size;
}  // namespace corvane::resource

namespace corvane::app {

std::string page_script(std::string_view app_host, std::string_view version) {
    std::string script(reinterpret_cast<const char*>(resource::page_script), resource::page_script_size);
    // The build checked that the placeholder stands exactly once, inside the double quotes
    // of the host comparison; the host is inserted verbatim (the build settings allow only
    // lower-case host names, so it cannot end the quoted text).
    constexpr std::string_view placeholder = "@APP_HOST@";
    script.replace(script.find(placeholder), placeholder.size(), app_host);
    // Likewise the version: the build setting allows only a semantic version's characters.
    constexpr std::string_view version_placeholder = "@VERSION@";
    script.replace(script.find(version_placeholder), version_placeholder.size(), version);
    return script;
}

}  // namespace corvane::app
