// The page script's one parameter: the application host written into the template that
// app/page_script.cmake embedded from app/page_script.js.
#include "app/page_script.h"

#include <cstddef>

namespace corvane::app {

namespace resource {
extern const unsigned char page_script_template[];
extern const std::size_t page_script_template_size;
extern const char page_script_placeholder[];
}  // namespace resource

std::string page_script(std::string_view app_host) {
    std::string script(reinterpret_cast<const char*>(resource::page_script_template),
                       resource::page_script_template_size);
    // The build checked that the placeholder stands exactly once, inside the double quotes
    // of the host comparison; the host is inserted verbatim (the build settings allow only
    // lower-case host names, so it cannot end the quoted text).
    const std::string_view placeholder = resource::page_script_placeholder;
    script.replace(script.find(placeholder), placeholder.size(), app_host);
    return script;
}

}  // namespace corvane::app
