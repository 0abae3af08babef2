// Fixture: the base includes the core.
#include "app/high.h"
