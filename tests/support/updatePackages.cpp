// Making update packages with libarchive's writer and zlib.
#include "updatePackages.h"

#include "osAbstraction/uniqueFd.h"
#include "simFlashCard.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>

// Builds update packages wholly in memory: tarBytes lays the members out as a tar stream and
// gzipBytes wraps it, so a test can spoil the bytes at either layer. hostilePackages puts bad
// members in before the tar is made, or changes the tar before compression or the gzip stream
// after it, and pairs each result with limits and expected words of the refusal. Failures to open
// the tar writer or to compress throw std::runtime_error. makeDeepTree stands apart and works on
// real folders.
byteString tarBytes(const std::vector<packageMember>& members) {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    // A last block in multiples of 1 byte means no padding after the tar's own end.
    archive_write_set_bytes_in_last_block(a, 1);
    // Room for every member's header and data, each rounded up to whole blocks.
    size_t room = 1 << 16;
    // A sparse member counts with the data it stores, not the size it claims: the 100 GB one in
    // hostilePackages adds 2048 + 1 bytes.
    for (const packageMember& m : members) room += 2048 + m.data.size() + m.target.size();
    // The writer fills this buffer in place and cannot grow it, so it must have its full size
    // before the open and stay unresized until the close.
    std::vector<uint8_t> out(room);
    size_t used = 0;
    if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK) throw std::runtime_error("tar");
    for (const packageMember& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_perm(e, static_cast<mode_t>(m.mode));
        // A fixed time keeps the tar of the same members the same from run to run.
        archive_entry_set_mtime(e, 1700000000, 0);
        switch (m.type) {
            case packageMember::kind::file:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_size(e, static_cast<la_int64_t>(m.sparseSize ? m.sparseSize : m.data.size()));
                // Only the range from 0 to the end of the data is declared as stored; the rest up
                // to sparseSize is a hole. This lets a package of a few bytes claim 100 GB.
                if (m.sparseSize) archive_entry_sparse_add_entry(e, 0, static_cast<la_int64_t>(m.data.size()));
                break;
            case packageMember::kind::directory:
                archive_entry_set_filetype(e, AE_IFDIR);
                break;
            case packageMember::kind::symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, m.target.c_str());
                break;
            case packageMember::kind::hardlink:
                archive_entry_set_filetype(e, AE_IFREG);
                // The link target makes this a hard link entry, although its file type is that of
                // a regular file.
                archive_entry_set_hardlink(e, m.target.c_str());
                break;
            case packageMember::kind::device:
                archive_entry_set_filetype(e, AE_IFCHR);
                archive_entry_set_rdevmajor(e, 1);
                archive_entry_set_rdevminor(e, 3);
                break;
            case packageMember::kind::fifo:
                archive_entry_set_filetype(e, AE_IFIFO);
                break;
        }
        archive_write_header(a, e);
        if (m.type == packageMember::kind::file && !m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
        archive_entry_free(e);
    }
    // Closing writes the end of the archive and so still moves `used`; the buffer can be cut to
    // length only afterwards.
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

byteString gzipBytes(const byteString& raw) {
    z_stream z{};
    // 15 is zlib's largest window; the 16 added to it asks for a gzip header and trailer in place
    // of zlib's own.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("gzip");
    // With room for the worst case, a single deflate call can finish the stream. Any result but
    // Z_STREAM_END is therefore an error, not a request for more room.
    byteString out(deflateBound(&z, raw.size()) + 64);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("gzip");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

byteString packageWithScript(const std::vector<std::string>& lines) {
    std::string script = "#!/bin/sh\n";
    // Single quotes keep the shell from expanding anything in the line, so a line must not contain
    // one itself.
    for (const std::string& line : lines) script += "echo '" + line + "'\n";
    return gzipBytes(tarBytes({
        {"./", packageMember::kind::directory, "", "", 0755},
        {"./update.sh", packageMember::kind::file, script, "", 0755},
        {"./data", packageMember::kind::directory, "", "", 0755},
        {"./data/qmMn.x", packageMember::kind::file, "new program", "", 0755},
    }));
}

void writeBytes(const std::string& path, const byteString& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Bytes that do not compress.
std::string noise(size_t length) {
    const std::vector<uint8_t> bytes = randomBytes(length, 17);
    return std::string(bytes.begin(), bytes.end());
}

// The second member's header starts at 1024: the first header and its one data block
// come before it.
byteString withHeaderByteChanged(byteString tar, size_t offset) {
    // Flipping the lowest bit shifts the header's byte sum by one, so the stored checksum no
    // longer fits. At offset 1024 + 3 this turns the last letter of the name "data" from 'a'
    // (0x61) into 0x60.
    tar[offset] ^= 0x01;
    return tar;
}

}  // namespace

// The order and the script's length matter: its 18 bytes fill one 512-byte block after a 512-byte
// header, which puts the header of "data" at 1024, where hostilePackages damages it.
std::vector<packageMember> soundMembers() {
    using kind = packageMember::kind;
    return {
        {"update.sh", kind::file, "#!/bin/sh\necho hi\n", "", 0755},
        {"data", kind::directory, "", "", 0755},
        {"data/a.bin", kind::file, std::string(3000, 'a'), "", 0644},
    };
}

// Goes down by folder descriptor, so each call names one component of 200 bytes and the path
// length limit is never met.
bool makeDeepTree(const std::string& folder, size_t nameBytes) {
    const std::string component(200, 'd');
    uniqueFd at(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Each step counts the component and its slash, 201 bytes: nameBytes of 1000 makes 5 folders,
    // 1005 bytes in all.
    for (size_t made = 0; at.valid() && made < nameBytes; made += component.size() + 1) {
        if (mkdirat(at.get(), component.c_str(), 0755) != 0) return false;
        at = uniqueFd(openat(at.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    // A failed openat passes -1 to close, which fails as well, so one comparison covers both
    // calls.
    return at.valid() && close(openat(at.get(), "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) == 0;
}

std::vector<hostilePackage> hostilePackages() {
    using kind = packageMember::kind;
    updatePackageLimits small;
    // Low limits let small packages exceed them. 6000 bytes of noise stay above 4000 when
    // compressed, while 3000 equal letters shrink far below it and so meet only the member limit
    // of 2000.
    small.packageBytes = 4000;
    small.memberBytes = 2000;
    const byteString soundTar = tarBytes(soundMembers());
    byteString crcSpoilt = gzipBytes(soundTar);
    // A gzip stream ends with 4 bytes of CRC and 4 of length, so the sixth byte from the end lies
    // in the CRC.
    crcSpoilt[crcSpoilt.size() - 6] ^= 0xFF;
    const byteString sound = gzipBytes(soundTar);
    std::vector<packageMember> withLinksInside = soundMembers();
    withLinksInside.push_back({"data/link", kind::symlink, "", "a.bin"});
    std::string deepName;
    while (deepName.size() < 6000) deepName += "d/";
    deepName += "x";
    // Empty braces leave the limits at their defaults. The three sparse members claim 104857600
    // bytes each, below the member limit of 134217728, but together 314572800, above the content
    // limit of 268435456.
    return {
        {"a name above the folder", gzipBytes(tarBytes({{"../x", kind::file, "x"}})), {}, "leaves the folder"},
        {"a name deeper above it", gzipBytes(tarBytes({{"data/../../x", kind::file, "x"}})), {}, "leaves the folder"},
        {"an absolute name", gzipBytes(tarBytes({{"/qmUpgradeTestAbsolute", kind::file, "x"}})), {},
         "leaves the folder"},
        {"a symbolic link out", gzipBytes(tarBytes({{"out", kind::symlink, "", "/etc"}})), {}, "holds a link"},
        {"a relative symbolic link out", gzipBytes(tarBytes({{"d/out", kind::symlink, "", "../../x"}})), {},
         "holds a link, which is not installed: d/out"},
        {"a member through a link", gzipBytes(tarBytes({{"in", kind::symlink, "", "data"}, {"in/x", kind::file, "x"}})),
         {}, "holds a link, which is not installed: in"},
        {"a hard link out", gzipBytes(tarBytes({{"h", kind::hardlink, "", "../../etc/passwd"}})), {}, "holds a link"},
        {"links that stay inside", gzipBytes(tarBytes(withLinksInside)), {},
         "holds a link, which is not installed: data/link"},
        {"a hard link inside", gzipBytes(tarBytes({{"a", kind::file, "x"}, {"h", kind::hardlink, "", "a"}})), {},
         "holds a link, which is not installed: h"},
        {"a name 6000 characters deep", gzipBytes(tarBytes({{deepName, kind::file, "x"}})), {},
         "member name above 1024 characters"},
        {"a sparse 100 GB member", gzipBytes(tarBytes({{"hole", kind::file, "x", "", 0644, 100ull << 30}})), {},
         "member above 134217728 bytes: hole"},
        {"sparse members above the content", gzipBytes(tarBytes({{"h1", kind::file, "x", "", 0644, 100ull << 20},
                                                                 {"h2", kind::file, "x", "", 0644, 100ull << 20},
                                                                 {"h3", kind::file, "x", "", 0644, 100ull << 20}})),
         {}, "package content above 268435456 bytes"},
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
}
