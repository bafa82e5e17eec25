// The interface board link with the simulated board on the simulated card.
#include "boardRig.h"

#include <gtest/gtest.h>

#include "timeKeeperPeers.h"

// Builds the card, fault table and link in the order they depend on each other, then drives them a
// millisecond at a time. Each step moves the clock and card first, so that the board's poll and
// the link's service see the new time. Printing is captured throughout, and only that of the steps
// is kept.
boardRig::boardRig(sharedStatusMem* shared, ErrTrcLog* log) : config(exporterConfig()) {
    testing::internal::CaptureStdout();
    card = std::make_unique<exporterPciInterface>(kit);
    card->initializeFpga();
    EXPECT_EQ(faults.initExporterFaults(config.get(), nullptr), 0);
    EXPECT_EQ(link.ifbInit({config.get(), card.get(), nullptr, shared, log}, &faults, &trace), 0);
    testing::internal::GetCapturedStdout();
}

boardRig::~boardRig() {
    testing::internal::CaptureStdout();
    card.reset();
    testing::internal::GetCapturedStdout();
}

void boardRig::step() {
    clock.advanceUs(1000);
    // Whole samples go to the card and the remainder carries over: the first step advances 44 and
    // keeps 10 hundredths, and ten steps make exactly 441.
    samplesDue_ += 4410;  // 44.1 samples a millisecond
    model.advanceSamples(samplesDue_ / 100);
    samplesDue_ %= 100;
    board().poll();
    testing::internal::CaptureStdout();
    link.ifbService();
    printed += testing::internal::GetCapturedStdout();
}

void boardRig::runUs(int64_t microseconds) {
    for (int64_t done = 0; done < microseconds; done += 1000) step();
}

int32_t boardRig::item(int32_t id) const {
    int32_t value = 0;
    config->getIntValue(id, &value);
    return value;
}

float boardRig::floatItem(int32_t id) const {
    float value = 0;
    config->getFloatValue(id, &value);
    return value;
}

std::vector<int> boardRig::newTypes() {
    const std::vector<int> all = board().heardTypes();
    // typesSeen_ is an index into the board's full list, so this relies on that list only growing.
    std::vector<int> fresh(all.begin() + static_cast<std::ptrdiff_t>(typesSeen_), all.end());
    typesSeen_ = all.size();
    return fresh;
}
