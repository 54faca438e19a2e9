// ProcessExit: what the socket transport does when its process exits or
// forks.
//  - Exit: once the process has begun to exit (an atexit handler,
//    registered when the transport starts, so that it runs before the
//    static destructors of everything loaded by then), binder threads run
//    no more incoming calls, and what a lost peer held is not let go of:
//    letting go could run destructors against statics already destroyed.
//    The handler also lets the transport finish sending (bounded) and
//    remove the process's own files from the directory.
//  - Fork: a child closes the parent's listening socket and publication
//    locks at once (so a dead parent does not stay reachable or published
//    through it), and its exit leaves the parent's files alone.
//
// Process-wide state, set up by the transport; any thread may ask
// exiting(). The fork handler takes no lock.
#ifndef ANDROID_BINDER_SOCKET_PROCESS_EXIT_H
#define ANDROID_BINDER_SOCKET_PROCESS_EXIT_H

namespace android {
namespace processexit {

// Whether the process has begun to exit.
bool exiting();

// Registers the exit handler, which calls `atExit(context)` once (unless
// the process is a forked child). Called once, when the transport starts.
void watch(void (*atExit)(void* context), void* context);

// A descriptor a forked child must close at once (up to 64 of them).
void closeInChild(int fd);

} // namespace processexit
} // namespace android

#endif // ANDROID_BINDER_SOCKET_PROCESS_EXIT_H
