// Everything that changes the machine goes through here: commands such as date, halt,
// ifconfig and sync run from argument vectors (never through a shell), so no value can
// change what runs; ARP entries, the system clock and the process's priority are set
// here too. Tests replace the whole module with a recorder.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <string>
#include <vector>

class systemActions {
public:
    virtual ~systemActions() = default;
    // Runs argv[0] (looked up on PATH) with the arguments and waits for it. Returns its
    // exit status, 128 + the signal that ended it, or -1 when it could not be started.
    virtual int runCommand(const std::vector<std::string>& argv);
    // Starts argv[0] (looked up on PATH) without waiting for it, its output going to
    // /dev/null. Returns 0 with the process id, or the system's error number.
    virtual int startProcess(const std::vector<std::string>& argv, int* pid);
    // Ends a process that startProcess started (SIGTERM, SIGKILL when it is still there
    // after two seconds) and reaps it. Returns 0 or the system's error number.
    virtual int stopProcess(int pid);
    // Replaces a file's contents in place, so that a file mounted over another stays
    // where it is. Returns 0 or the system's error number.
    virtual int writeFile(const std::string& path, const std::string& contents);
    // Adds a permanent ARP entry for the IPv4 address (network order) with the hardware
    // address on the interface. Returns 0 or the system's error number.
    virtual int addStaticArpEntry(const char* interfaceName, uint32_t address, const uint8_t mac[6]);
    // Reads the ARP entry of the address on the interface and deletes it. Returns 0 or
    // the system's error number.
    virtual int deleteArpEntry(const char* interfaceName, uint32_t address);
    // Sets the system clock. 0 or the system's error number.
    virtual int setClock(const timeval& time);
    // Slews the system clock by delta; outstanding receives what an earlier slew had
    // still to do. 0 or the system's error number.
    virtual int slewClock(const timeval& delta, timeval* outstanding);
    // Changes the process's scheduling priority by increment (nice); the new nice value,
    // or -1 with errno set.
    virtual int changePriority(int increment);
    // Gives the calling thread the real-time first-in-first-out policy at the priority
    // (1-99); needs CAP_SYS_NICE. 0 or the system's error number.
    virtual int useRealTimePolicy(int priority);

    // Where a command run by runCommandWith starts and what it reads and writes.
    struct commandSetup {
        std::string workingDirectory;  // empty: this process's
        std::string inputFile;         // standard input from this file; empty: this process's
        bool discardOutput = false;    // standard output and errors to /dev/null
    };
    // As runCommand, set up as asked; -1 also when the input file cannot be opened.
    virtual int runCommandWith(const std::vector<std::string>& argv, const commandSetup& setup);
    // Whether a started command shares this process's session, and with it its terminal,
    // or leads a session of its own, without a terminal: what the terminal sends to its
    // process group (a hang-up as it closes, Ctrl-C) then never reaches the command.
    enum class session { shared, own };
    // Starts argv (looked up on PATH) without waiting; its standard output and its
    // errors come over one pipe whose read end, non-blocking, is handed back in *output
    // (the caller closes it), so that a reader shows a failure the command reports on
    // standard error as it shows the rest. A handed descriptor (not -1) becomes the
    // command's descriptor 3, the first after the standard ones. 0, or the system's error
    // number.
    virtual int startPipedProcess(const std::vector<std::string>& argv, int handed, session where, int* pid,
                                  int* output);
    // Whether a process that startPipedProcess started has ended, without waiting: 0 and
    // its status as runCommand gives it once reaped, EAGAIN while it runs, else the
    // system's error number.
    virtual int collectProcess(int pid, int* status);
    // Sends the signal to every process of the session that a command started in a
    // session of its own leads, whatever process group it is in, found by walking the
    // running processes; one that left the session (a service that made a session of its
    // own) is no longer the command's and is left alone, and one that has ended (waits
    // unreaped) takes no signal. Each is held by a process descriptor while it is
    // signalled; without pidfds it is signalled by its id once seen live in the session.
    // The caller leaves the leader unreaped until the session has ended, so that no other
    // session can take its id. 0 when the signal reached a process, ESRCH when none of the
    // session runs, else the system's error number: a process of the session that could
    // not be looked at (no descriptor left to hold it or to read /proc) may run on, so the
    // walk is then an error, never "none runs".
    virtual int signalSession(int leader, int signal);
    // Whether nothing of that session runs any more: 0 then, EAGAIN while a process of it
    // does, else the system's error number (the session may still run).
    virtual int sessionEnded(int leader);
    // Sends the signal to a process that this process started and has not yet collected,
    // so that its id cannot have passed to another. 0 or the system's error number.
    virtual int signalProcess(int pid, int signal);
    // Starts argv (looked up on PATH) without waiting, leading a session of its own, away
    // from this process's terminal, with this process's standard input, output and errors.
    // 0 with the process id, or the system's error number.
    virtual int startSessionLeader(const std::vector<std::string>& argv, int* pid);

    // A descriptor that holds the process (pidfd_open): a signal sent through it cannot
    // reach another process that has taken its id, and it turns readable once the process
    // has ended. -1 with errno set where there is none: ESRCH for a process that has gone,
    // ENOSYS or EPERM where the kernel (before 5.3) or a container's profile gives no
    // pidfds, EMFILE or ENFILE with no descriptor left. The caller closes it.
    virtual int holdProcess(int pid);
};

// The module in use: the real one unless a replacement is installed.
systemActions& machine();
// Installs a replacement (tests); null returns to the real module.
void setSystemActions(systemActions* replacement);
