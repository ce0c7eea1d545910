#pragma once
// Tells the caller's anonymous shared memory (a memfd) from every other file a caller could
// pass: a file on a disk (whose reads could hang the service on a stuck mount), a file on a
// tmpfs such as /tmp or /dev/shm (which has a name others may reach), a pipe or a device.
namespace talvoris {

// True only for an anonymous memfd: a regular file on the kernel's internal shared-memory
// mount (the one the service's own memfds live on, which no path leads to), with no links,
// whose seals can be read, and which /proc names "/memfd:...".
bool IsAnonymousSharedMemory(int fd);

}  // namespace talvoris
