// Checking and unpacking the update package with zlib and libarchive.
#include "qmUpgrade/updatePackage.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "services/updateNames.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Judges a compressed package completely before a byte of it is written, then builds the new
// folder beside the old one and exchanges the two. The check makes two passes: zlib runs the
// stream to its end, then libarchive walks the members, each with its name, kind and size tested
// and its data read through. Unpacking calls that same check first, so extraction starts after it
// has passed. Each step hands back a text, empty for success, and the first text that is not empty
// stops the steps after it. The staging folder's name ties unpacking to the clearing of leftovers,
// which finds abandoned folders by that name's shape.
constexpr size_t readBlock = 16384;

// Readers and disk writers are both of libarchive's type archive but are released by different
// functions, so each has its own deleter and pointer type; a reader cannot end up in the writer's
// pointer by a plain move.
struct archiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct diskFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using archivePtr = std::unique_ptr<archive, archiveFree>;
using diskPtr = std::unique_ptr<archive, diskFree>;

struct gzipCloser {
    void operator()(gzFile_s* f) const { gzclose(f); }
};

std::string archiveError(archive* a, const char* what) {
    const char* text = archive_error_string(a);
    return std::string(what) + ": " + (text ? text : "unknown error");
}

// The whole gzip stream decompressed once: tar readers stop at the end-of-archive blocks
// and never look at the gzip trailer, so its check value is tested here.
std::string checkGzip(const std::string& package, const updatePackageLimits& limits) {
    const int fd = open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open package: " + std::string(std::strerror(errno));
    std::unique_ptr<gzFile_s, gzipCloser> in(gzdopen(fd, "rb"));
    if (!in) {
        // The descriptor passes to the gzip handle only when gzdopen succeeds, and gzclose closes
        // it then; after a failure it is still this function's to close.
        close(fd);
        return "cannot read package";
    }
    std::vector<char> buffer(readBlock);
    uint64_t total = 0;
    for (;;) {
        const int n = gzread(in.get(), buffer.data(), static_cast<unsigned>(buffer.size()));
        // zlib passes a file without a gzip header through unchanged, so a plain tar would read
        // without an error; gzdirect tells this once the first read has looked at the header.
        if (gzdirect(in.get())) return "package is not gzip-compressed";
        if (n < 0) {
            int code = 0;
            return "gzip: " + std::string(gzerror(in.get(), &code));
        }
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        // Tested after each block, so a small file that expands enormously is given up at most one
        // block past the limit instead of being decompressed to its end.
        if (total > limits.contentBytes) return "package content above " + std::to_string(limits.contentBytes) + " bytes";
    }
    int code = 0;
    // A stream cut off in the middle also ends with a read of 0 bytes, just like a complete one;
    // only the error code, Z_BUF_ERROR in that case, tells them apart.
    gzerror(in.get(), &code);
    if (code != Z_OK) return "gzip: truncated package";
    return "";
}

// Only the gzip filter and the tar format are enabled, so libarchive does not try its other
// decoders on the data. A null result comes with the reason in error; the reader opened so far is
// freed by its pointer.
archivePtr openPackage(const std::string& package, std::string& error) {
    archivePtr a(archive_read_new());
    if (!a) {
        error = "out of memory";
        return nullptr;
    }
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), package.c_str(), readBlock) != ARCHIVE_OK) {
        error = archiveError(a.get(), "package");
        return nullptr;
    }
    return a;
}

// The name's components without "." ones; false for an absolute name or a ".." component.
bool splitName(const std::string& name, std::vector<std::string>& parts) {
    parts.clear();
    if (name.empty() || name[0] == '/') return false;
    size_t start = 0;
    // The bound includes name.size() so that the last component, which no slash follows, is taken
    // too. "a/./b//c" gives a, b, c; "./" gives true with no parts, which stands for the folder
    // itself, and callers must expect that.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return true;
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
    std::string path;
    for (size_t i = 0; i < count && i < parts.size(); ++i) path += (i ? "/" : "") + parts[i];
    return path;
}

// Leaves the name's components in parts and returns the reason for a refusal, or an empty text.
// The order matters: later tests use the parts that the first one fills in.
std::string checkMember(archive_entry* entry, std::vector<std::string>& parts, const updatePackageLimits& limits) {
    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName ? rawName : "";
    if (!splitName(name, parts)) return "member name leaves the folder: " + name;
    // Measured on the joined components, so "." parts and doubled slashes do not count: "./a//b"
    // counts as the 3 characters of "a/b".
    if (joined(parts, parts.size()).size() > limits.memberNameBytes)
        return "member name above " + std::to_string(limits.memberNameBytes) + " characters: " + name.substr(0, 60) +
               "...";
    // A tar hard link can carry the type of a regular file, so the type switch below would let it
    // pass; it has to be asked for separately.
    if (archive_entry_hardlink(entry) || archive_entry_filetype(entry) == AE_IFLNK)
        return "package holds a link, which is not installed: " + name;
    // A size in the header is refused before any data is read; a negative one turns into a huge
    // number in the cast and fails here as well. A member without a size is caught while its data
    // is read.
    if (archive_entry_size_is_set(entry) && static_cast<uint64_t>(archive_entry_size(entry)) > limits.memberBytes)
        return "member above " + std::to_string(limits.memberBytes) + " bytes: " + name;
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
            // A directory without components is the package's own top ("./") and is accepted, but
            // a regular file needs a name to be written under.
            return parts.empty() ? "file without a name" : "";
        case AE_IFDIR:
            return "";
        default:
            return "member is not a file or directory: " + name;
    }
}

// Reads the member's data through, so that a truncated or damaged stream shows here.
// The content counts each member at its header's size when the bytes read fall short (a
// sparse member's holes are not read).
std::string readThrough(archive* a, archive_entry* entry, const std::string& name, uint64_t& content,
                        const updatePackageLimits& limits) {
    std::vector<char> buffer(readBlock);
    uint64_t size = 0;
    const uint64_t declared = archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        if (n < 0) return archiveError(a, name.c_str());
        if (n == 0) {
            // With 1,000 bytes declared and 200 read, the loop has already added 200 and this adds
            // the other 800, so the member counts 1,000 against the package's total.
            if (declared > size) content += declared - size;
            if (content > limits.contentBytes)
                return "package content above " + std::to_string(limits.contentBytes) + " bytes";
            return "";
        }
        size += static_cast<uint64_t>(n);
        content += static_cast<uint64_t>(n);
        // Two separate bounds: size starts from zero for each member, while content is the
        // caller's sum and carries on from one member to the next.
        if (size > limits.memberBytes) return "member above " + std::to_string(limits.memberBytes) + " bytes: " + name;
        if (content > limits.contentBytes)
            return "package content above " + std::to_string(limits.contentBytes) + " bytes";
    }
}

// Extracts the checked package's files and directories under the folder.
std::string extractInto(const std::string& package, const std::string& folder) {
    std::string error;
    archivePtr a = openPackage(package, error);
    if (!a) return error;
    diskPtr disk(archive_write_disk_new());
    if (!disk) return "out of memory";
    // The names written are the checked names under the staging folder, so absolute by
    // construction; the writer still refuses '..' and paths through links.
    archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_entry* entry = nullptr;
    std::vector<std::string> parts;
    int result = 0;
    while ((result = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        const mode_t type = archive_entry_filetype(entry);
        // The same kinds that the check refuses are passed over here, so this loop writes nothing
        // but plain files and directories even when taken by itself.
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) continue;
        const char* name = archive_entry_pathname(entry);
        if (!splitName(name ? name : "", parts)) return "member name leaves the folder";
        // The entry for the package's top needs no writing, since the staging folder already
        // exists.
        if (parts.empty()) continue;
        archive_entry_set_pathname(entry, (folder + "/" + joined(parts, parts.size())).c_str());
        // Writes the header and the data of one member. Anything but ARCHIVE_OK stops the
        // unpacking, so a mere warning from the writer fails it too.
        if (archive_read_extract2(a.get(), entry, disk.get()) != ARCHIVE_OK) return archiveError(a.get(), "unpack");
    }
    if (result != ARCHIVE_EOF) return archiveError(a.get(), "package");
    // The writer puts off some work, such as directory times, until it is closed. Closing it here
    // lets a failure of that work be reported, which the pointer's deleter could not do.
    if (archive_write_close(disk.get()) != ARCHIVE_OK) return archiveError(disk.get(), "unpack");
    return "";
}

// The named files of the folder (the package, the transfer script) stay beside what the
// package brings, unless it brings a file of the same name; nothing else that reached the
// folder goes into the update.
std::string keepFiles(const std::string& folder, const std::string& staging, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::string from = folder + "/" + name;
        const std::string to = staging + "/" + name;
        struct stat st {};
        // lstat does not follow a link, so a link under a kept name is left behind. A file that
        // the package has already brought under the name wins over the old one.
        if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(to.c_str(), F_OK) == 0) continue;
        // A second name for the same file, not a copy. When the old folder is removed after the
        // exchange, only its own name goes and the file lives on in the new one. Both folders must
        // be on one filesystem, as the exchange requires anyway.
        if (link(from.c_str(), to.c_str()) != 0) return "cannot keep " + from + ": " + std::strerror(errno);
    }
    return "";
}

// mkdtemp's six characters: letters and digits.
bool stagingSuffix(const char* text) {
    size_t count = 0;
    for (; text[count] != '\0'; ++count) {
        if (!std::isalnum(static_cast<unsigned char>(text[count]))) return false;
    }
    return count == 6;
}

}  // namespace

void removeStagingLeftovers(const std::string& folder) {
    // The staging names are "<parent>/.<name>." and six characters.
    const std::string pattern = besideFolder(folder, "");
    const size_t slash = pattern.rfind('/');
    // For "/a/.upd." the last slash is at 2, giving the parent "/a" and the prefix ".upd."; for
    // "/.upd." it is at 0, and the minimum of 1 keeps the parent "/" instead of an empty text.
    const std::string parent = pattern.substr(0, std::max<size_t>(slash, 1));
    const std::string prefix = pattern.substr(slash + 1);
    DIR* d = opendir(parent.c_str());
    if (!d) return;
    // Paths are gathered first and removed after the directory is closed, so the listing is not
    // read while its entries are disappearing.
    std::vector<std::string> leftovers;
    while (dirent* e = readdir(d)) {
        // The suffix is looked at only once the prefix has matched, which guarantees that the name
        // is long enough for the offset.
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 || !stagingSuffix(e->d_name + prefix.size()))
            continue;
        const std::string path = parent + "/" + e->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) leftovers.push_back(path);
    }
    closedir(d);
    for (const std::string& path : leftovers) removeTree(path);
}

std::string checkUpdatePackage(const std::string& package, const updatePackageLimits& limits) {
    struct stat st {};
    // lstat makes a link to a package fail too: the name itself must be a regular file.
    if (lstat(package.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "no package " + package;
    if (static_cast<uint64_t>(st.st_size) > limits.packageBytes)
        return "package above " + std::to_string(limits.packageBytes) + " bytes";
    std::string error = checkGzip(package, limits);
    if (!error.empty()) return error;
    archivePtr a = openPackage(package, error);
    if (!a) return error;
    std::vector<std::string> parts;
    uint64_t content = 0;
    int members = 0;
    archive_entry* entry = nullptr;
    int result = 0;
    while ((result = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) return "package is not gzip-compressed";
        // Counted before the comparison, so with a limit of 4,096 the 4,097th header is the one
        // refused. Directories count like files.
        if (++members > limits.members) return "more than " + std::to_string(limits.members) + " members";
        error = checkMember(entry, parts, limits);
        if (!error.empty()) return error;
        const char* name = archive_entry_pathname(entry);
        error = readThrough(a.get(), entry, name ? name : "", content, limits);
        if (!error.empty()) return error;
    }
    // The loop ends on whatever is not ARCHIVE_OK, warnings included; only a proper end of the
    // archive is accepted.
    if (result != ARCHIVE_EOF) return archiveError(a.get(), "package");
    if (members == 0) return "package holds nothing";
    return "";
}

std::string unpackUpdatePackage(const std::string& package, const std::string& folder,
                                const updatePackageLimits& limits, const std::vector<std::string>& keptNames) {
    std::string error = checkUpdatePackage(package, limits);
    if (!error.empty()) return error;
    // mkdtemp replaces the six X in this string itself, so from then on staging holds the real
    // name that the later steps use.
    std::string staging = besideFolder(folder, "XXXXXX");
    if (!mkdtemp(&staging[0])) return "cannot make a folder beside " + folder + ": " + std::strerror(errno);
    // mkdtemp makes the folder with mode 0700; as it is to become the update folder, it gets the
    // 0755 that other users need to read it.
    chmod(staging.c_str(), 0755);
    error = extractInto(package, staging);
    if (error.empty()) error = keepFiles(folder, staging, keptNames);
    // The exchange is one atomic step and needs both names to exist: at no moment is the folder
    // missing or half filled. The error text is built before the removal below can change errno.
    if (error.empty() && renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) {
        error = "cannot move the update into place: " + std::string(std::strerror(errno));
    }
    // After the exchange the staging name holds the folder's earlier contents.
    removeTree(staging);
    return error;
}
