// The product's composition point (see composition.h): the program's configuration as it is,
// with the platform's own services.
#include "program/composition.h"

#include "app/shell_config.h"

namespace corvane::program {

shell::ShellConfig shell_config() { return app::shell_config(); }

}  // namespace corvane::program
