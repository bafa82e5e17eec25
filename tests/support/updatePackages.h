// Update packages made in tests: tar streams of chosen members, gzip-compressed, and the
// ways a hostile package can be spoiled.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qmUpgrade/updatePackage.h"

struct packageMember {
    enum class kind { file, directory, symlink, hardlink, device, fifo };
    packageMember(std::string name_, kind type_ = kind::file, std::string data_ = {}, std::string target_ = {},
                  int mode_ = 0644, uint64_t sparseSize_ = 0)
        : name(std::move(name_)),
          type(type_),
          data(std::move(data_)),
          target(std::move(target_)),
          mode(mode_),
          sparseSize(sparseSize_) {}
    std::string name;
    kind type;
    std::string data;    // a file's contents
    std::string target;  // a link's target
    int mode;
    uint64_t sparseSize;  // not 0: a sparse file of this size, its data first, a hole after
};

using byteString = std::vector<uint8_t>;

// A POSIX tar stream of the members, in order.
byteString tarBytes(const std::vector<packageMember>& members);
// The bytes gzip-compressed, with the gzip header and trailer.
byteString gzipBytes(const byteString& raw);
// A package whose update.sh prints the lines, with a data folder beside it.
byteString packageWithScript(const std::vector<std::string>& lines);
void writeBytes(const std::string& path, const byteString& bytes);

// A package the unpacking must refuse, the limits it is read with and a part of the
// reason it gives.
struct hostilePackage {
    std::string what;
    byteString package;
    updatePackageLimits limits;
    std::string reason;
};
std::vector<hostilePackage> hostilePackages();
// A folder chain under the folder whose joined name is longer than any path the system
// takes whole (made one folder at a time); true when it was made.
bool makeDeepTree(const std::string& folder, size_t nameBytes);
// The members of a sound package without a script.
std::vector<packageMember> soundMembers();
