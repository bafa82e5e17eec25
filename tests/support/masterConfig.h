// The configuration master as qmMn activates it, in a temporary working folder of its own
// (its files are relative) with a recording syslog. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "config/videvi_config.h"
#include "recorders.h"
#include "tempDir.h"
#include "workingDir.h"

struct masterConfig {
    // fileText, when given, is the primary configuration file found at the start.
    explicit masterConfig(const std::string& fileText = "") {
        if (!fileText.empty()) std::ofstream(dir.file("qmPrimeConfig.cfg")) << fileText;
        activated = cfg.activateItemsAll(&level, &log, generic_cfg::masterMode, "qmMn.x", nullptr, 0) == 0;
        EXPECT_TRUE(activated);
    }
    void apply(const std::string& text) { cfg.parseConfigText(text.c_str(), static_cast<int>(text.size())); }

    tempDir dir;
    workingDir here{dir.path()};
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level{0};
    videvi_config cfg;
    bool activated = false;
};
