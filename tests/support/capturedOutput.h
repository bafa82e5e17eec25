// What an action printed on standard output and standard error, caught whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

struct capturedOutput {
    std::string out;
    std::string err;
};

template <typename F>
capturedOutput captureOutput(F&& action) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    action();
    capturedOutput printed;
    printed.out = testing::internal::GetCapturedStdout();
    printed.err = testing::internal::GetCapturedStderr();
    return printed;
}

// Standard output caught from here until taken. An assertion that fails meanwhile returns
// before the take: the end of the scope then gives what was caught, the failure's own
// report among it, back to standard output, where it is seen.
class caughtStdout {
public:
    caughtStdout() { testing::internal::CaptureStdout(); }
    ~caughtStdout() {
        if (!taken_) std::fputs(take().c_str(), stdout);
    }
    caughtStdout(const caughtStdout&) = delete;
    caughtStdout& operator=(const caughtStdout&) = delete;

    std::string take() {
        taken_ = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};
