// The Debian tftp server (in.tftpd of tftpd-hpa) serving a temporary folder on
// 127.0.0.1:69, for tests inside the sandbox's own network namespace; the sandbox's tftp
// stub is taken away so that the real client runs.
#pragma once

#include <sys/types.h>

#include <string>

#include "tempDir.h"

class tftpServer {
public:
    tftpServer();
    ~tftpServer();
    tftpServer(const tftpServer&) = delete;
    tftpServer& operator=(const tftpServer&) = delete;

    bool running() const { return pid_ > 0; }
    // Places a file the server hands out, under its name (which may have folders).
    void serve(const std::string& name, const std::string& bytes);
    const std::string& folder() const { return served_.path(); }
    // Puts a tftp client in the sandbox's stubs that runs the shell lines in its working
    // folder before the real client: a test's gate, or a stray writer into the folder.
    static void runBeforeClient(const std::string& shellLines);
    // Shell lines that wait, two minutes at most, until the file exists.
    static std::string waitForFile(const std::string& path);

private:
    tempDir served_;
    pid_t pid_ = -1;
};
