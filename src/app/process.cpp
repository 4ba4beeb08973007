/*
 * Start-up work on descriptors and signals, joined to the main loop by one flag that the SIGHUP
 * handler sets and the loop polls.
 */
#include "app/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Never cleared, so a hangup that arrives between two polls is still seen at the next one.
volatile sig_atomic_t hungUp = 0;

void onHangup(int) {
    hungUp = 1;
}

}  // namespace

void prepareProcess() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // The lowest free descriptor is this one, since those below it are valid by now.
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction hangup = {};
    hangup.sa_handler = onHangup;
    sigemptyset(&hangup.sa_mask);
    // Interrupted system calls that can be restarted resume instead of failing with EINTR.
    hangup.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &hangup, nullptr);
}

bool hangupRequested() {
    return hungUp != 0;
}
