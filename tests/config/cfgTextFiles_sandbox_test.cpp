// The master writes its text files where qmMn runs and the real command path runs "sync"
// (the sandbox's stub).
#include <gtest/gtest.h>

#include "config/videvi_config.h"
#include "sandbox.h"
#include "workingDir.h"

namespace {

TEST(cfgTextFilesSandbox, writesInTheRunDirectoryAndSyncs) {
    QM_REQUIRE_SANDBOX();
    workingDir here("/mnt/run");
    traceLevel level{0};
    videvi_config cfg;
    ASSERT_EQ(cfg.activateItemsAll(&level, nullptr, generic_cfg::masterMode, "qmMn.x", nullptr, 0), 0);
    const std::string change = "TimeZone: 120\n";
    cfg.parseConfigText(change.c_str(), static_cast<int>(change.size()));
    EXPECT_EQ(cfg.writeAllFiles(), 0);
    EXPECT_EQ(stubCalls(), (std::vector<std::string>{"sync ", "sync "}));

    setStubExit("sync", 1);
    EXPECT_EQ(cfg.writeFileByIndex(cfg.primaryFileIndex()), 0) << "the file is in place when sync fails";

    videvi_config next;
    ASSERT_EQ(next.activateItemsAll(&level, nullptr, generic_cfg::masterMode, "qmMn.x", nullptr, 0), 0);
    char value[16];
    next.getItemText(16, value, sizeof value);
    EXPECT_STREQ(value, "120");
    EXPECT_NE(fileText("/mnt/run/qmPrimeConfig.cfg").find("# Primary System Configuration #"), std::string::npos);
}

}  // namespace
