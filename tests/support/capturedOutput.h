// What an action printed on standard output and standard error, caught whole.
#pragma once

#include <gtest/gtest.h>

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
