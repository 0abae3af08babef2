// Fixture: the core including the program above it.
#include "program/top.h"
