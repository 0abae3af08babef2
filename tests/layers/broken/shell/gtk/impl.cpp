// Fixture: a shell implementation reading the settings and the updater.
#include "app/high.h"
#include "corvane/build_settings.h"
#include "update/b.h"
#include "shell/win32/other.h"
