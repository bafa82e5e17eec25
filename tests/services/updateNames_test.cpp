// The update host and package name checks, and where a fetched package lands.
#include <gtest/gtest.h>

#include <string>

#include "services/updateNames.h"

namespace {

TEST(updateNames, hostsAreDottedIpv4AddressesOnly) {
    const struct {
        const char* host;
        bool valid;
    } cases[] = {
        {"127.0.0.1", true},        {"192.168.100.2", true}, {"255.255.255.255", true}, {"0.0.0.0", true},
        {"256.1.1.1", false},       {"1.2.3", false},        {"1.2.3.4.5", false},      {"01.2.3.4", false},
        {"1.2.3.4 ", false},        {" 1.2.3.4", false},     {"1.2.3.4;ls", false},     {"$(reboot)", false},
        {"-v", false},              {"", false},             {"host.example", false},   {"1..3.4", false},
        {"1.2.3.4\n", false},       {"1234.1.1.1", false},   {"+1.2.3.4", false},
    };
    // The quotes make blanks and line breaks at the ends visible in a failure's message.
    for (const auto& c : cases) EXPECT_EQ(validUpdateHost(c.host), c.valid) << '"' << c.host << '"';
}

// Folders and absolute paths are allowed, up to 60 characters in all. ".." is refused as a whole
// path component, so "a/../update.tgz" fails while "..update.tgz" passes as a plain name; "dir/"
// and "dir/." fail because they name no file.
TEST(updateNames, filesAreShortPlainNamesThatStayInTheirFolder) {
    const struct {
        std::string file;
        bool valid;
    } cases[] = {
        {"update.tgz", true},
        {"update_1.2.tgz", true},
        {"releases/v2/update-2.tgz", true},
        {"/srv/update.tgz", true},
        {std::string(60, 'a'), true},
        {std::string(61, 'a'), false},
        {"", false},
        {"-update.tgz", false},
        {"../update.tgz", false},
        {"a/../update.tgz", false},
        {"a/..", false},
        {"..", false},
        {"update .tgz", false},
        {"update.tgz;reboot", false},
        {"$(reboot)", false},
        {"`reboot`", false},
        {"a|b", false},
        {"dir/", false},
        {"dir/.", false},
        {"update.tgz\n", false},
        {"..update.tgz", true},
    };
    for (const auto& c : cases) EXPECT_EQ(validUpdateFile(c.file), c.valid) << '"' << c.file << '"';
}

// Everything up to the last slash is dropped, and dots do not split the name: "update.tar.gz"
// stays whole.
TEST(updateNames, thePackageLandsUnderTheNamesLastComponent) {
    EXPECT_EQ(updateLocalName("update_1.2.tgz"), "update_1.2.tgz");
    EXPECT_EQ(updateLocalName("update.tar.gz"), "update.tar.gz");
    EXPECT_EQ(updateLocalName("releases/v2/update.tgz"), "update.tgz");
}

}  // namespace
