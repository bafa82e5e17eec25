// Creates the handler of every core message type and registers it with the processor,
// group by group: the processor's default handler maker.
#pragma once

class eexProc;

void registerMsgHandlers(eexProc& processor);
