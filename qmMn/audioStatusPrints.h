// The console's two prints of the card's audio status: the card's own status text ("ast")
// and a table of the status record ("as").
#pragma once

#include <ostream>

class ErrTrcLog;
class exporterPciInterface;

constexpr int audioStatusTextSize = 300;

// The card's audio status text into the buffer: its length, or 0 after a warning.
int audioStatusText(exporterPciInterface& card, ErrTrcLog* log, char* buffer, int size);
void printAudioStatusText(exporterPciInterface& card, ErrTrcLog* log, std::ostream& out);
// The record as right-aligned columns: analog and digital side by side.
void audioStatusStructPrint(exporterPciInterface& card, ErrTrcLog* log, std::ostream& out);
