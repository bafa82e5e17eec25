// Configuration file records and their change marks.
#include "config/cfgFile.h"

namespace {
timeStamp now() {
    timeStamp stamp{};
    getTimeStamp(&stamp);
    return stamp;
}
}  // namespace

cfgFile::cfgFile(int32_t masterMode, traceLevel* level, ErrTrcLog* log, const char* filePath,
                 const char* fileDescription, int32_t minSeconds, int32_t areaIndex)
    : pTraceLevel(level ? level : &ownTraceLevel),
      master(masterMode),
      flashWriteTime(now()),
      firstChangeTime(flashWriteTime),
      minFlashSeconds(minSeconds),
      noPath(!filePath || !filePath[0]),
      flashAreaIndex(areaIndex),
      logger(log),
      path(filePath ? filePath : ""),
      description(fileDescription ? fileDescription : "") {}

void cfgFile::markFileChanged() {
    if (loading || flashAreaIndex < 0 || flashPending) return;
    flashPending = true;
    firstChangeTime = now();
}
