// The maintenance tool's failures: each one line on standard error, after what the tool
// has printed on standard output so far, so that a reader of both sees them in order.
#pragma once

void printFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
