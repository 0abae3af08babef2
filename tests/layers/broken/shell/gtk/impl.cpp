// Fixture: a shell implementation reading the settings.
#include "app/high.h"
#include "corvane/build_settings.h"
#include "shell/win32/other.h"
