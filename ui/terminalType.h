// Whether the terminal form can draw on a terminal type: one that the terminal database
// knows and that can move its cursor to any cell.
#pragma once

// False for a missing or empty type, one the database does not know, a hard-copy or
// generic ("dumb") terminal, and one without cursor addressing.
bool menuCanDrawOn(const char* terminalType);
