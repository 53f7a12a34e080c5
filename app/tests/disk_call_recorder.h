#pragma once

// Included by one source file of a test program, which then has its own fsync and renameat2:
// the code under test calls them in place of the C library's, and they record each call before
// making the system call themselves.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstdio>

namespace tando::app::test {

// What the two calls saw, in order: "sync PATH" and "exchange PATH PATH".
inline QStringList diskCalls;
// Stands in for a file system without the exchange (vfat, some network file systems).
inline bool exchangeUnsupported = false;

}  // namespace tando::app::test

extern "C" int fsync(int descriptor) {
    tando::app::test::diskCalls
        << "sync " + QFileInfo("/proc/self/fd/" + QString::number(descriptor)).symLinkTarget();
    return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned int flags) noexcept {
    if ((flags & RENAME_EXCHANGE) != 0) {
        tando::app::test::diskCalls << QStringLiteral("exchange %1 %2").arg(from, to);
        if (tando::app::test::exchangeUnsupported) {
            errno = EINVAL;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}
