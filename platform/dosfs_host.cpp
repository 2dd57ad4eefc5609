// The DOS file services' host side: the drives' state, host calls that act
// on files (with the test seam) and the mapping of host errors to DOS ones.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dosfs_internal.h"
#include "platform/pic.h"

namespace dosfs_detail {

namespace {

// INT 24h: AH bit 0 marks a write, DI holds the error code.
constexpr uint16_t CRITICAL_WRITE_OPERATION = 0x0100;
constexpr uint16_t CRITICAL_WRITE_FAULT = 0x0A;
constexpr uint16_t CRITICAL_READ_FAULT = 0x0B;
constexpr uint16_t CRITICAL_GENERAL_FAILURE = 0x0C;

}  // namespace

// Constant-initialised: usable from any other file's static constructors.
constinit DosState dosState;

int RaiseCriticalError(HostOp op, int drive) {
    CpuRegisters regs;
    bool write = op == HostOp::WRITE || op == HostOp::MODIFY;
    regs.ax = static_cast<uint16_t>((write ? CRITICAL_WRITE_OPERATION : 0) | drive);
    if (op == HostOp::READ)
        regs.di = CRITICAL_READ_FAULT;
    else if (op == HostOp::WRITE)
        regs.di = CRITICAL_WRITE_FAULT;
    else
        regs.di = CRITICAL_GENERAL_FAILURE;
    // The handler's answer (ignore, retry, abort, fail) is not consulted:
    // the operation fails.
    CallInterruptVector(VECTOR_CRITICAL_ERROR, regs);
    return DOS_CRITICAL_ERROR;
}

// The DOS error for a failed host call; missingError is what ENOENT means here.
int DosErrorFor(int err, HostOp op, int drive, int missingError) {
    switch (err) {
        case EIO:
            return RaiseCriticalError(op, drive);
        // A read-only, full or forbidden file system is the call's own error,
        // for the program to report; only a hardware fault is critical.
        case EROFS:
            return DOS_WRITE_PROTECTED;
        case ENOENT:
            return missingError;
        case ENOTDIR:
        case ENAMETOOLONG:
            return DOS_PATH_NOT_FOUND;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return op == HostOp::WRITE ? DOS_WRITE_ERROR : DOS_ACCESS_DENIED;
        case EMFILE:
        case ENFILE:
            return DOS_TOO_MANY_FILES;
        case EXDEV:
            return DOS_NOT_SAME_DEVICE;
        case EACCES:
        case EPERM:
        case EEXIST:
        case EISDIR:
        case ELOOP:
        case ENOTEMPTY:
        case EBUSY:
        case EBADF:
            return DOS_ACCESS_DENIED;
        default:
            if (op == HostOp::READ) return DOS_READ_ERROR;
            if (op == HostOp::WRITE) return DOS_WRITE_ERROR;
            return DOS_ACCESS_DENIED;
    }
}

// A lookup of path resolution that failed on the host: a hardware fault is a
// critical error, anything else means the path leads nowhere (fallback).
int LookupFailure(int err, int drive, int fallback) {
    return err == EIO ? RaiseCriticalError(HostOp::LOOKUP, drive) : fallback;
}

// Host calls that act on files go through here, for the test seam.
bool TakeInjectedError() {
    if (dosState.injectedErrno == 0) return false;
    errno = dosState.injectedErrno;
    dosState.injectedErrno = 0;
    return true;
}

int HostOpen(const std::string& path, int flags) {
    if (TakeInjectedError()) return -1;
    int fd;
    do fd = open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int HostClose(int fd) {
    if (TakeInjectedError()) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return close(fd);  // Linux closes the descriptor even on EINTR
}

// Reads until count bytes or the end of the file; -1 on an error.
int64_t HostReadFully(int fd, void* buffer, size_t count) {
    if (count > 0 && TakeInjectedError()) return -1;
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// Writes all count bytes; a write that stops short is a full disk.
bool HostWriteFully(int fd, const void* buffer, size_t count) {
    if (count > 0 && TakeInjectedError()) return false;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int HostMkdir(const std::string& path) {
    return TakeInjectedError() ? -1 : mkdir(path.c_str(), 0777);
}
int HostUnlink(const std::string& path) {
    return TakeInjectedError() ? -1 : unlink(path.c_str());
}
int HostRename(const std::string& from, const std::string& to) {
    return TakeInjectedError() ? -1 : rename(from.c_str(), to.c_str());
}

}  // namespace dosfs_detail

void DosInjectHostError(int errnoValue) {
    dosfs_detail::dosState.injectedErrno = errnoValue;
}

void DosSetListingClockAhead(int seconds) {
    dosfs_detail::dosState.listingClockAhead = seconds;
}
