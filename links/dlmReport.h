// Error reports of the data link manager and its link services, under its source name:
// "ERROR in dataLinkManager::<function>() - line <n>: " followed by the message.
#pragma once

void dlmReportError(const char* function, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
