// Fixture: a core header.
#pragma once
