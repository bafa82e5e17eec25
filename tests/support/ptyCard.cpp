// The card on a pseudo-terminal for the peer programs' tests.
#include "ptyCard.h"

#include <gtest/gtest.h>

ptyCard::ptyCard(int port, const simCardConfig& config) : model(config), pty(model.attachPty(port)) {
    model.startRealTime();
    testing::internal::CaptureStdout();
    card = std::make_unique<exporterPciInterface>(kit);
    card->initializeFpga();
    testing::internal::GetCapturedStdout();
}

ptyCard::~ptyCard() {
    testing::internal::CaptureStdout();
    card.reset();
    testing::internal::GetCapturedStdout();
    model.stopRealTime();
}
