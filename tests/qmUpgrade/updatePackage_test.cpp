// The update package check and unpacking: a sound package lands whole, every hostile
// one is refused before anything lands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <set>
#include <string>

#include "qmUpgrade/updatePackage.h"
#include "simFlashCard.h"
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

// Bytes that do not compress.
std::string noise(size_t length) {
    const std::vector<uint8_t> bytes = randomBytes(length, 17);
    return std::string(bytes.begin(), bytes.end());
}

// The second member's header starts at 1024: the first header and its one data block
// come before it.
byteString withHeaderByteChanged(byteString tar, size_t offset) {
    tar[offset] ^= 0x01;
    return tar;
}

const std::vector<packageMember> soundMembers = {
    {"update.sh", kind::file, "#!/bin/sh\necho hi\n", "", 0755},
    {"data", kind::directory, "", "", 0755},
    {"data/a.bin", kind::file, std::string(3000, 'a'), "", 0644},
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

TEST(updatePackage, linksThatStayInsideAreCheckedButNotUnpacked) {
    std::vector<packageMember> members = soundMembers;
    members.push_back({"data/link", kind::symlink, "", "a.bin"});
    members.push_back({"data/hard", kind::hardlink, "", "data/a.bin"});
    updateFolder at(gzipBytes(tarBytes(members)));
    ASSERT_EQ(unpackUpdatePackage(at.packagePath, at.folder, {}), "");
    EXPECT_EQ(listing(at.folder + "/data"), std::set<std::string>{"a.bin"});
}

TEST(updatePackage, everyHostilePackageIsRefusedAndNothingLands) {
    updatePackageLimits small;
    small.packageBytes = 4000;
    small.memberBytes = 2000;
    const byteString soundTar = tarBytes(soundMembers);
    byteString crcSpoilt = gzipBytes(soundTar);
    crcSpoilt[crcSpoilt.size() - 6] ^= 0xFF;
    const byteString sound = gzipBytes(soundTar);
    const struct {
        const char* what;
        byteString package;
        updatePackageLimits limits;
        const char* reason;
    } cases[] = {
        {"a name above the folder", gzipBytes(tarBytes({{"../x", kind::file, "x"}})), {}, "leaves the folder"},
        {"a name deeper above it", gzipBytes(tarBytes({{"data/../../x", kind::file, "x"}})), {}, "leaves the folder"},
        {"an absolute name", gzipBytes(tarBytes({{"/qmUpgradeTestAbsolute", kind::file, "x"}})), {},
         "leaves the folder"},
        {"a symbolic link out", gzipBytes(tarBytes({{"out", kind::symlink, "", "/etc"}})), {}, "link leaves"},
        {"a relative symbolic link out", gzipBytes(tarBytes({{"d/out", kind::symlink, "", "../../x"}})), {},
         "link leaves"},
        {"a member through a link", gzipBytes(tarBytes({{"in", kind::symlink, "", "data"}, {"in/x", kind::file, "x"}})),
         {}, "through a link"},
        {"a hard link out", gzipBytes(tarBytes({{"h", kind::hardlink, "", "../../etc/passwd"}})), {},
         "hard link leaves"},
        {"a device node", gzipBytes(tarBytes({{"null", kind::device}})), {}, "not a file"},
        {"a FIFO", gzipBytes(tarBytes({{"pipe", kind::fifo}})), {}, "not a file"},
        {"a package above its limit", gzipBytes(tarBytes({{"big", kind::file, noise(6000)}})), small,
         "package above 4000"},
        {"a member above its limit", gzipBytes(tarBytes({{"big", kind::file, std::string(3000, 'b')}})), small,
         "member above 2000"},
        {"a bad header checksum", gzipBytes(withHeaderByteChanged(soundTar, 1024 + 3)), {}, "Damaged tar"},
        {"a gzip check value error", crcSpoilt, {}, "gzip"},
        {"a truncated package", byteString(sound.begin(), sound.begin() + static_cast<long>(sound.size() / 2)), {},
         "gzip"},
        {"a tar without gzip", soundTar, {}, "not gzip"},
        {"no archive at all", byteString(3000, 'z'), {}, "not gzip"},
        {"an empty gzip stream", gzipBytes({}), {}, "package"},
    };
    for (const auto& c : cases) {
        updateFolder at(c.package);
        const std::string error = unpackUpdatePackage(at.packagePath, at.folder, c.limits);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(listing(at.folder), std::set<std::string>{"update.tgz"}) << c.what;
        EXPECT_EQ(listing(at.root.path()), std::set<std::string>{"update"}) << c.what;
    }
    EXPECT_NE(access("/qmUpgradeTestAbsolute", F_OK), 0);
}

}  // namespace
