// The export sets on their own: which clients an export goes to, and what stays due when
// an update could not go out.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "config/cfgExports.h"

namespace {

TEST(cfgExports, dueClientsAreTakenOnceAndRetriedOnRequest) {
    cfgExports exports;
    EXPECT_TRUE(exports.takeDue().empty()) << "nothing changed";
    exports.add(9, 14);
    exports.add(3, 14);
    exports.add(3, 20);
    exports.add(3, 14);
    EXPECT_TRUE(exports.exportDue());
    EXPECT_EQ(exports.changesOf(3), (std::set<int32_t>{14, 20}));
    EXPECT_EQ(exports.takeDue(), (std::vector<int32_t>{3, 9}));
    EXPECT_FALSE(exports.exportDue());
    EXPECT_TRUE(exports.takeDue().empty()) << "taken once";

    // Client 3's update went out, client 9's did not.
    exports.clear(3);
    exports.retryLater();
    EXPECT_EQ(exports.takeDue(), (std::vector<int32_t>{9})) << "an emptied set is not due";
    EXPECT_TRUE(exports.hasSet(3)) << "an emptied set stays for the next change";
    EXPECT_TRUE(exports.takeDue().empty());

    exports.drop(9);
    exports.retryLater();
    EXPECT_TRUE(exports.takeDue().empty()) << "a dropped client's set went with it";
    EXPECT_FALSE(exports.hasSet(9));
    EXPECT_TRUE(exports.changesOf(9).empty());
    EXPECT_EQ(exports.clientCount(), 1);
}

}  // namespace
