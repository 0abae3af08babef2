// Fixture: two core folders that include each other.
#include "bridge/a.h"
