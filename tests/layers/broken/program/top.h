// Fixture: the program.
#pragma once
