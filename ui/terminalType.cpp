// The terminal type check, apart from the form: the terminal database's header defines
// its capability names as macros.
#include "ui/terminalType.h"

#include <unistd.h>

#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

bool menuCanDrawOn(const char* terminalType) {
    if (!terminalType || *terminalType == '\0') return false;
    int found = 0;
    // Looked up without touching the terminal's modes; the entry is let go again and the
    // terminal ncurses may already hold (an earlier screen of this process) put back.
    TERMINAL* const held = cur_term;
    const bool known = setupterm(terminalType, STDOUT_FILENO, &found) == OK && found == 1;
    bool drawable = false;
    if (known) {
        char capability[] = "cup";
        char hardCopy[] = "hc";
        char generic[] = "gn";
        const char* cursorAddress = tigetstr(capability);
        drawable = cursorAddress != nullptr && cursorAddress != reinterpret_cast<char*>(-1) &&
                   tigetflag(hardCopy) <= 0 && tigetflag(generic) <= 0;
        del_curterm(cur_term);
    }
    set_curterm(held);
    return drawable;
}
