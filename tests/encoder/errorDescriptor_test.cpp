// Error descriptors: codes, the format directives and the fatal report.
#include "encoder/base/errorDescriptor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The 16-bit hash of "../../gencodeclib/errorhnd", worked out by hand once.
constexpr int32_t genericCode = 0x23380000;

TEST(ErrorDescriptor, Codes) {
    EXPECT_EQ(errorCode(nullptr), 0);
    EXPECT_EQ(errorCode(&genericError), genericCode);
    // A one-letter module name keeps the hash easy to follow: 257 * 97 = 24929 = 0x6161 goes in
    // the upper 16 bits and the number 7 in the lower ones, giving 0x61610007.
    const errorDescriptor numbered = {"a", 7, "n", "t", nullptr};
    EXPECT_EQ(errorCode(&numbered), (257 * 'a') * 65536 + 7);
}

TEST(ErrorDescriptor, FormatDirectives) {
    const errorDescriptor second = {"mod2", 12, "second", nullptr, nullptr};
    const errorDescriptor first = {"mod1", 0, "first", "text one", &second};
    const struct {
        const errorDescriptor* error;
        const char* format;
        // The limit counts descriptors along the chain: 5 prints both entries of the two-entry
        // chain, 1 stops after the first, and 0 gives an empty text.
        int32_t limit;
        const char* expected;
    } cases[] = {
        {&genericError, "%m|%f|%e|%n|%#", 1, "../../gencodeclib/errorhnd|genericError|generic Error|0|23380000"},
        {&genericError, "in %s (%%)%", 1, "in  (%)"},
        {&genericError, "a\\%m\\", 1, "a\\%m\\"},
        {&first, "[%f %n %e]", 5, "[first 0 text one][second 12 ]"},
        {&first, "[%f]", 1, "[first]"},
        {&first, "[%f]", 0, ""},
        {nullptr, "[%f]", 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // The null output makes this a measuring call. Its length includes the terminator, and the
        // '#' fill would show up in the comparison if the second call left the terminator out.
        const int32_t length = errorFormat(c.error, c.format, nullptr, c.limit);
        EXPECT_EQ(length, static_cast<int32_t>(std::string(c.expected).size()) + 1);
        std::string out(static_cast<std::size_t>(length), '#');
        EXPECT_EQ(errorFormat(c.error, c.format, out.data(), c.limit), length);
        EXPECT_EQ(out.c_str(), std::string(c.expected));
    }
}

TEST(ErrorDescriptor, FatalReportGoesToStandardError) {
    // Capture has to start before the report. The report must also return to its caller, or the
    // comparison is never reached.
    testing::internal::CaptureStderr();
    errorReportFatal(&genericError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "**fatal error in  (../../gencodeclib/errorhnd, 0): generic Error\n\n");
}

}  // namespace
