// Reading the FPGA bit file for the maintenance tool.
#include "qmUpgrade/bitFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "osAbstraction/uniqueFd.h"
#include "qmUpgrade/failureLine.h"
#include "qmUpgrade/fpgaImage.h"

std::optional<std::vector<uint8_t>> loadBitFile(const char* file) {
    // Without waiting: a FIFO in the file's place must not hold the tool, and with it the
    // card it is about to take, until a writer comes.
    const uniqueFd in(open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.valid()) {
        printFailure("ERROR: unable to open bit file (%s: %s).", file, std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(in.get(), &st) != 0) {
        printFailure("ERROR: unable to read bit file (%s: %s).", file, std::strerror(errno));
        return std::nullopt;
    }
    // A device or a folder reads as nothing at all (or without end), which would verify
    // as an image of 0 bytes.
    if (!S_ISREG(st.st_mode)) {
        printFailure("ERROR: bit file (%s) is not a regular file.", file);
        return std::nullopt;
    }
    if (st.st_size == 0 || st.st_size > static_cast<off_t>(fpgaImage::areaEnd)) {
        printFailure("ERROR: bit file (%s) must hold 1 to %u bytes, not %lld.", file, fpgaImage::areaEnd,
                     static_cast<long long>(st.st_size));
        return std::nullopt;
    }
    // One byte of room beyond the size: a file that grew while it was read shows as one
    // that shrank does, as not the file that was checked.
    const size_t size = static_cast<size_t>(st.st_size);
    std::vector<uint8_t> image(size + 1);
    size_t got = 0;
    while (got < image.size()) {
        const ssize_t n = read(in.get(), image.data() + got, image.size() - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            printFailure("ERROR: unable to read bit file (%s: %s).", file, std::strerror(errno));
            return std::nullopt;
        }
        got += static_cast<size_t>(n);
    }
    if (got != size) {
        printFailure("ERROR: bit file (%s) changed size while it was read.", file);
        return std::nullopt;
    }
    image.resize(size);
    return image;
}
