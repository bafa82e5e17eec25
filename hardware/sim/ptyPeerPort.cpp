// The peer programs' end of a card's pseudo-terminal.
#include "hardware/sim/ptyPeerPort.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

// Gives a peer program its end of a pseudo-terminal in raw mode, so that the line discipline
// neither alters nor holds back binary bytes, and sends buffers through it whole.
uniqueFd openPeerPty(const char* path) {
    uniqueFd port(open(path, O_RDWR | O_NOCTTY));
    termios mode{};
    if (!port.valid() || tcgetattr(port.get(), &mode) != 0) return uniqueFd();
    cfmakeraw(&mode);
    if (tcsetattr(port.get(), TCSANOW, &mode) != 0) return uniqueFd();
    return port;
}

void writeWhole(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        // An interrupted write is tried again, while another failure drops the rest silently.
        if (written <= 0 && errno != EINTR) return;
        if (written > 0) {
            bytes += written;
            count -= static_cast<size_t>(written);
        }
    }
}
