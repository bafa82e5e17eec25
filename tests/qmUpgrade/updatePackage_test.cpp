// The update package check and unpacking: a sound package lands whole, every hostile
// one is refused before anything lands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <set>
#include <string>

#include "qmUpgrade/updatePackage.h"
#include "tempDir.h"
#include "updatePackages.h"

namespace {

using kind = packageMember::kind;

std::set<std::string> listing(const std::string& folder) {
    std::set<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
}

// A root with the update folder in it, holding the fetched package.
struct updateFolder {
    explicit updateFolder(const byteString& package) {
        mkdir(folder.c_str(), 0755);
        writeBytes(packagePath, package);
    }
    tempDir root;
    const std::string folder = root.file("update");
    const std::string packagePath = folder + "/update.tgz";
};


TEST(updatePackage, aSoundPackageLandsWholeBesideTheFetchedFile) {
    updateFolder at(packageWithScript({"one", "two"}));
    ASSERT_EQ(unpackUpdatePackage(at.packagePath, at.folder, {}), "");
    EXPECT_EQ(listing(at.folder), (std::set<std::string>{"update.tgz", "update.sh", "data"}));
    EXPECT_EQ(listing(at.root.path()), std::set<std::string>{"update"});
    struct stat st {};
    ASSERT_EQ(stat((at.folder + "/update.sh").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    EXPECT_EQ(st.st_uid, getuid());
    ASSERT_EQ(stat((at.folder + "/data/qmMn.x").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 11);
}

// A sparse member within the limits lands at its full size.
TEST(updatePackage, aSparseMemberWithinItsLimitLandsWhole) {
    updateFolder at(gzipBytes(tarBytes({{"data", kind::directory, "", "", 0755},
                                        {"data/sparse", kind::file, "head", "", 0644, 1 << 20}})));
    ASSERT_EQ(unpackUpdatePackage(at.packagePath, at.folder, {}), "");
    struct stat st {};
    ASSERT_EQ(stat((at.folder + "/data/sparse").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20);
}

// A tree deeper than any full path name goes whole, and a package lands after it.
TEST(updatePackage, aTreeDeeperThanAnyPathIsRemoved) {
    updateFolder at(packageWithScript({"after"}));
    ASSERT_TRUE(makeDeepTree(at.folder, 6000));
    ASSERT_EQ(unpackUpdatePackage(at.packagePath, at.folder, {}), "");
    EXPECT_EQ(listing(at.folder), (std::set<std::string>{"update.tgz", "update.sh", "data"}));
    ASSERT_TRUE(makeDeepTree(at.folder, 6000));
    EXPECT_EQ(removeTree(at.folder), 0);
    EXPECT_EQ(listing(at.root.path()), std::set<std::string>{});
}

TEST(updatePackage, everyHostilePackageIsRefusedAndNothingLands) {
    for (const hostilePackage& c : hostilePackages()) {
        updateFolder at(c.package);
        const std::string error = unpackUpdatePackage(at.packagePath, at.folder, c.limits);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(listing(at.folder), std::set<std::string>{"update.tgz"}) << c.what;
        EXPECT_EQ(listing(at.root.path()), std::set<std::string>{"update"}) << c.what;
    }
    EXPECT_NE(access("/qmUpgradeTestAbsolute", F_OK), 0);
}

}  // namespace
