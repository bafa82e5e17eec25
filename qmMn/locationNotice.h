// What the operator is told while no antenna position is configured: the station
// information then sends the core's built-in location, which a receiver cannot tell from
// a real one.
#pragma once

#include <string>

// One line, naming the built-in location.
std::string builtInLocationNotice();
