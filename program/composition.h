// The composition point: the one place where a build chooses the implementations that differ
// between the product and a test build. Each executable links exactly one implementation of
// this header, chosen by CMake (program/CMakeLists.txt): program/product_composition.cpp in
// the product, tests/standin/standin_composition.cpp in a build for the stand-in exchange.
// No other file asks which build it is in.
#pragma once

#include "shell/config.h"

namespace corvane::program {

// The configuration the platform shell is made with: the program's own (app::shell_config())
// with what this build replaces.
[[nodiscard]] shell::ShellConfig shell_config();

}  // namespace corvane::program
