// Fixture: two core folders that include each other.
#include "update/b.h"
