// Whether qmMn said what the exciter and the card saw of its lateness: every capture the
// card lost and every timing message that reached the exciter late told in qmMn's error
// log, none silent, whatever made it late (a busy machine or a fault of qmMn's own).
#pragma once

#include <string>
#include <vector>

#include "cardCounter.h"
#include "exporterErrorLog.h"
#include "timingRelease.h"

// The inputs whose captures the card lost while the log's entries tell no loss of them: one
// line each, empty when none. A line tells every loss the card flagged before qmMn served
// its interrupt, so it may stand for several.
std::string captureLossesUnsaid(const cardLosses& lost, const std::vector<std::string>& entries);

// The late timing messages the exciter saw that the episodes in qmMn's log cannot hold: a
// stretch that began before any episode had, or more of them among an ended episode's
// messages (from its first to the next episode's) than the episode counted. The exciter's
// lateness of a message is no more than the exporter's own reading after its send, so each
// is one the exporter counted. One line each, empty when every one was told. The numbers
// are taken in one numbering that does not wrap: one core, for less than 100 minutes.
std::string lateReleasesUnsaid(const std::vector<timingReleaseCheck::lateStretch>& seen,
                               const std::vector<lateEpisode>& told);
