// The update package check and unpacking: a sound package lands whole, every hostile
// one is refused before anything lands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <string>

#include "folderMover.h"
#include "osAbstraction/uniqueFd.h"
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

// Files named 0 to count - 1 in the folder.
bool makeFiles(const std::string& folder, int count) {
    const uniqueFd at(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < count; ++i) {
        const int file = openat(at.get(), std::to_string(i).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file < 0 || close(file) != 0) return false;
    }
    return true;
}

// A root with the update folder in it, holding the fetched package.
struct updateFolder {
    explicit updateFolder(const byteString& package) {
        mkdir(folder.c_str(), 0755);
        writeBytes(packagePath, package);
    }
    std::string unpack(const updatePackageLimits& limits = {}) const {
        return unpackUpdatePackage(packagePath, folder, limits, {"update.tgz", "getUpdate.tftp"});
    }
    tempDir root;
    const std::string folder = root.file("update");
    const std::string packagePath = folder + "/update.tgz";
};


// Only the files named stay beside the package's: whatever else reached the folder is no
// part of the update.
TEST(updatePackage, aSoundPackageLandsWholeBesideTheNamedFilesOnly) {
    updateFolder at(packageWithScript({"one", "two"}));
    std::ofstream(at.folder + "/getUpdate.tftp") << "g update.tgz\n";
    std::ofstream(at.folder + "/other.bin") << "another package's file";
    mkdir((at.folder + "/otherData").c_str(), 0755);
    ASSERT_EQ(at.unpack(), "");
    EXPECT_EQ(listing(at.folder), (std::set<std::string>{"update.tgz", "getUpdate.tftp", "update.sh", "data"}));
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
    ASSERT_EQ(at.unpack(), "");
    struct stat st {};
    ASSERT_EQ(stat((at.folder + "/data/sparse").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20);
}

// A tree deeper than any full path name goes whole, and a package lands after it.
TEST(updatePackage, aTreeDeeperThanAnyPathIsRemoved) {
    updateFolder at(packageWithScript({"after"}));
    ASSERT_TRUE(makeDeepTree(at.folder, 6000));
    ASSERT_EQ(at.unpack(), "");
    EXPECT_EQ(listing(at.folder), (std::set<std::string>{"update.tgz", "update.sh", "data"}));
    ASSERT_TRUE(makeDeepTree(at.folder, 6000));
    EXPECT_EQ(removeTree(at.folder), 0);
    EXPECT_EQ(listing(at.root.path()), std::set<std::string>{});
}

// The removal holds a descriptor for each level of its way down: a tree as deep as it goes
// is removed whole, one level deeper is refused cleanly, as a lack of descriptors.
TEST(updatePackage, aTreeBeyondTheDeepestLevelIsRefused) {
    const struct {
        size_t levels;
        int result;
    } cases[] = {{deepestRemovedLevel, 0}, {deepestRemovedLevel + 1, -1}};
    for (const auto& c : cases) {
        tempDir root;
        const std::string tree = root.file("update");
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        uniqueFd at(open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (size_t level = 0; level < c.levels; ++level) {
            ASSERT_EQ(mkdirat(at.get(), "d", 0755), 0);
            at = uniqueFd(openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        at.reset();
        errno = 0;
        EXPECT_EQ(removeTree(tree), c.result) << c.levels;
        EXPECT_EQ(errno, c.result == 0 ? 0 : EMFILE) << c.levels;
        EXPECT_EQ(access(tree.c_str(), F_OK) == 0, c.result != 0) << c.levels;
    }
}

TEST(updatePackage, everyHostilePackageIsRefusedAndNothingLands) {
    for (const hostilePackage& c : hostilePackages()) {
        updateFolder at(c.package);
        const std::string error = at.unpack(c.limits);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(listing(at.folder), std::set<std::string>{"update.tgz"}) << c.what;
        EXPECT_EQ(listing(at.root.path()), std::set<std::string>{"update"}) << c.what;
    }
    EXPECT_NE(access("/qmUpgradeTestAbsolute", F_OK), 0);
}

// Only folders of the staging name beside the update folder go; names that merely look
// alike, files and links stay, and nothing is followed through a link.
TEST(updatePackage, stagingLeftoversAreRemovedAndNothingElse) {
    tempDir root;
    const std::string folder = root.file("update");
    const std::string outside = root.file("outside");
    mkdir(outside.c_str(), 0755);
    std::ofstream(outside + "/kept") << "kept";
    const std::set<std::string> leftovers{".update.Ab12Z9", ".update.000000"};
    for (const std::string& name : leftovers) {
        mkdir(root.file(name).c_str(), 0755);
        ASSERT_TRUE(makeDeepTree(root.file(name), 300));
    }
    const std::set<std::string> alike{".update.Ab12Z", ".update.Ab12Z9x", ".update.Ab-2Z9", ".updates.Ab12Z9",
                                      "update.Ab12Z9", ".other.Ab12Z9"};
    for (const std::string& name : alike) mkdir(root.file(name).c_str(), 0755);
    std::ofstream(root.file(".update.File12")) << "a file";
    ASSERT_EQ(symlink(outside.c_str(), root.file(".update.Link12").c_str()), 0);
    mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/update.sh") << "kept";

    removeStagingLeftovers(folder);
    std::set<std::string> expected = alike;
    expected.insert({"update", "outside", ".update.File12", ".update.Link12"});
    EXPECT_EQ(listing(root.path()), expected);
    EXPECT_EQ(listing(folder), std::set<std::string>{"update.sh"});
    EXPECT_EQ(listing(outside), std::set<std::string>{"kept"});
}

// A folder of the tree moved out while the removal empties it (by any writer of the
// parent folder, where the staging folders' names are anyone's to choose) never leads the
// removal into the folder it went to: that folder keeps its own entries, and the rest of
// the tree still goes.
TEST(updatePackage, aFolderMovedAwayWhileItIsEmptiedLeadsTheRemovalNowhereElse) {
    const struct {
        const char* what;
        const char* tree;  // beside the outside folder
        void (*remove)(const std::string& updateFolder);
    } cases[] = {
        {"the update folder", "update", [](const std::string& folder) { EXPECT_EQ(removeTree(folder), 0); }},
        {"a staging leftover", ".update.Ab12Z9", [](const std::string& folder) { removeStagingLeftovers(folder); }},
    };
    for (const auto& c : cases) {
        tempDir root;
        const std::string moving = root.file(c.tree) + "/d";
        const std::string outside = root.file("outside");
        for (const std::string& folder : {root.file(c.tree), moving, outside, outside + "/own"})
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        std::ofstream(outside + "/marker") << "kept";
        std::ofstream(outside + "/own/kept") << "kept";
        // Enough that the removal is still inside when the mover has seen its first.
        ASSERT_TRUE(makeFiles(moving, 20000));
        folderMover mover(moving, outside + "/d");
        ASSERT_TRUE(mover.watching());
        c.remove(root.file("update"));
        EXPECT_TRUE(mover.moved()) << c.what;
        EXPECT_EQ(listing(outside), (std::set<std::string>{"d", "marker", "own"})) << c.what;
        EXPECT_EQ(listing(outside + "/own"), std::set<std::string>{"kept"}) << c.what;
        EXPECT_EQ(listing(root.path()), std::set<std::string>{"outside"}) << c.what;
    }
}

// A folder moved out of the tree while the removal is still inside one of its subfolders
// is left alone at its new place: a folder moved into it there (one never in the tree)
// keeps what it holds, and the rest of the tree still goes.
TEST(updatePackage, aFolderMovedOutAboveTheRemovalIsNotEmptiedAtItsNewPlace) {
    tempDir root;
    const std::string tree = root.file("update");
    const std::string moving = tree + "/f";
    const std::string below = moving + "/c";
    const std::string outside = root.file("outside");
    for (const std::string& folder : {tree, moving, below, outside, outside + "/own"})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::ofstream(outside + "/own/kept") << "kept";
    // Enough that the removal is still inside when the mover has made its moves.
    ASSERT_TRUE(makeFiles(below, 20000));
    folderMover mover(below, {{moving, outside + "/f"}, {outside + "/own", outside + "/f/own"}});
    ASSERT_TRUE(mover.watching());
    EXPECT_EQ(removeTree(tree), 0);
    ASSERT_TRUE(mover.moved());
    EXPECT_EQ(listing(outside), std::set<std::string>{"f"});
    EXPECT_EQ(listing(outside + "/f/own"), std::set<std::string>{"kept"});
    EXPECT_EQ(listing(root.path()), std::set<std::string>{"outside"});
}

// The removal deep below a folder moved out of the tree (three levels above the folder it
// empties) never goes on in what moved: everything that went with the move, but the names
// the removal had already taken or was taking as the move came (at most one), is where
// the move put it, and the rest of the tree still goes.
TEST(updatePackage, aFolderMovedOutFarAboveTheRemovalKeepsAllThatMovedWithIt) {
    constexpr int files = 20000;  // enough that the removal is still inside when the move comes
    tempDir root;
    const std::string tree = root.file("update");
    const std::string c = tree + "/a/b/c";
    const std::string outside = root.file("outside");
    for (const std::string& folder : {tree, tree + "/a", tree + "/a/b", c, c + "/s", c + "/d", outside})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(makeFiles(c + "/s", files));
    ASSERT_TRUE(makeFiles(c + "/d", files));
    // Whichever of the two the removal empties first, the move comes as it does.
    const folderMover::renames moveOut{{tree + "/a", outside + "/a"}};
    folderMover mover({{c + "/s", moveOut}, {c + "/d", moveOut}});
    ASSERT_TRUE(mover.watching());
    EXPECT_EQ(removeTree(tree), 0);
    ASSERT_TRUE(mover.moved());
    EXPECT_EQ(listing(root.path()), std::set<std::string>{"outside"});
    EXPECT_EQ(listing(outside + "/a"), std::set<std::string>{"b"});
    EXPECT_EQ(listing(outside + "/a/b"), std::set<std::string>{"c"});
    ASSERT_EQ(listing(outside + "/a/b/c"), (std::set<std::string>{"d", "s"}));
    const size_t s = listing(outside + "/a/b/c/s").size();
    const size_t d = listing(outside + "/a/b/c/d").size();
    EXPECT_EQ(std::max(s, d), size_t{files}) << "the folder the removal had not reached";
    EXPECT_GT(std::min(s, d), 0u) << "the folder the removal was in";
}

// A name the removal read stands for what it named then: bound meanwhile to a folder from
// outside (the one it named moved away), it is neither entered nor removed; the folder
// moved away keeps all it holds, and the removal fails, the tree not empty.
TEST(updatePackage, aNameReboundToAnotherFolderIsLeftAlone) {
    constexpr int files = 20000;
    tempDir root;
    const std::string tree = root.file("update");
    const std::string outside = root.file("outside");
    const std::string foreign = outside + "/foreign";
    for (const std::string& folder : {tree, tree + "/x", tree + "/y", outside, foreign})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(makeFiles(tree + "/x", files));
    ASSERT_TRUE(makeFiles(tree + "/y", files));
    std::ofstream(foreign + "/kept") << "kept";
    // While the removal empties one of the two, the other's name is bound to the foreign
    // folder.
    const auto rebind = [&](const std::string& name) {
        return folderMover::renames{{tree + "/" + name, outside + "/" + name}, {foreign, tree + "/" + name}};
    };
    folderMover mover({{tree + "/x", rebind("y")}, {tree + "/y", rebind("x")}});
    ASSERT_TRUE(mover.watching());
    EXPECT_EQ(removeTree(tree), -1);
    ASSERT_TRUE(mover.moved());
    const std::set<std::string> left = listing(tree);
    ASSERT_EQ(left.size(), 1u);
    const std::string rebound = *left.begin();
    EXPECT_EQ(listing(tree + "/" + rebound), std::set<std::string>{"kept"});
    EXPECT_EQ(listing(outside), std::set<std::string>{rebound});
    EXPECT_EQ(listing(outside + "/" + rebound).size(), size_t{files});
}

}  // namespace
