// SPDX-License-Identifier: GPL-2.0-or-later
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kel_tool {

namespace {

// Links followed before giving up on a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;

enum class Kind { Absent, Regular, InPlace };

// What writing to path (already resolved) would meet; throws for what it
// must not write.
Kind classify(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Kind::Absent;
        throw AtomicWriteError("cannot create", errno);
    }
    if (S_ISLNK(st.st_mode)) throw AtomicWriteError("cannot replace", ELOOP);
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        if (access(path.c_str(), W_OK) != 0) throw AtomicWriteError("cannot write", errno);
        return Kind::InPlace;
    }
    if (!S_ISREG(st.st_mode)) throw AtomicWriteError("not a file", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // Read-only: not writable for this user, or without any write bit,
    // which says "keep" even to root, whom access() lets write anything.
    if (access(path.c_str(), W_OK) != 0) throw AtomicWriteError("cannot write", errno);
    if ((st.st_mode & 0222) == 0) throw AtomicWriteError("cannot write", EACCES);
    return Kind::Regular;
}

// Writes content into an existing device or FIFO as it stands. Opened
// without waiting, so that a FIFO that nobody reads is refused (ENXIO)
// instead of blocking for ever; the writes then wait as usual.
void write_in_place(const std::string& path, const std::string& content) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw AtomicWriteError(errno == ENXIO ? "cannot open a FIFO that nobody reads" : "cannot open", errno);
    auto fail = [&](const char* step, int e) {
        close(fd);
        throw AtomicWriteError(step, e);
    };
    struct stat st {};
    if (fstat(fd, &st) != 0) fail("cannot open", errno);
    // Replaced by something else since it was looked at: leave it alone.
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) fail("not a file", EINVAL);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail("cannot open", errno);
    for (size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("write failed", n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) throw AtomicWriteError("write failed", errno);
}

}  // namespace

std::string resolve_output_path(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path p = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec) break;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p.string();
}

bool check_output_target(const std::string& target) {
    return classify(resolve_output_path(target)) == Kind::InPlace;
}

void write_file_atomically(const std::string& target, const std::string& content) {
    const std::string path = resolve_output_path(target);
    const Kind kind = classify(path);
    if (kind == Kind::InPlace) {
        write_in_place(path, content);
        return;
    }
    std::string temp = path + ".kel-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) throw AtomicWriteError("cannot create", errno);
    auto fail = [&](const char* step) {
        const int e = errno;
        if (fd >= 0) close(fd);
        unlink(temp.c_str());
        throw AtomicWriteError(step, e);
    };
    // The permissions of the file replaced, else those of a new file.
    struct stat st {};
    mode_t mode = 0;
    if (kind == Kind::Regular && stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) fail("cannot set permissions");
    for (size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("write failed");
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) fail("write failed");
    const int closed = close(fd);
    fd = -1;
    if (closed != 0) fail("write failed");
    // Only a regular file, or nothing, is renamed over: a device or FIFO
    // that took the name meanwhile is left alone.
    try {
        if (classify(path) == Kind::InPlace) throw AtomicWriteError("cannot replace", EEXIST);
    } catch (...) {
        unlink(temp.c_str());
        throw;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) fail("cannot replace");
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes, const std::string& kind) {
    // Not blocking: a FIFO opens at once and is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw SmallFileError(path + ": cannot open: " + std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) throw SmallFileError(path + ": cannot read: " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw SmallFileError(path + ": is a directory");
    if (!S_ISREG(st.st_mode)) throw SmallFileError(path + ": is not a regular file");
    const auto too_large = [&] {
        return SmallFileError(path + ": is larger than " + std::to_string(max_bytes) + " bytes: not a " + kind);
    };
    if (static_cast<unsigned long long>(st.st_size) > max_bytes) throw too_large();
    // At most one byte more than the cap, in case the file grows meanwhile.
    std::string text(max_bytes + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SmallFileError(path + ": cannot read: " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > max_bytes) throw too_large();
    text.resize(got);
    return text;
}

FileLock::FileLock(const std::string& lock_path) {
    fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw SmallFileError(lock_path + ": cannot open the lock file: " + std::strerror(errno));
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        close(fd_);
        throw SmallFileError(lock_path + ": cannot lock: " + std::strerror(e));
    }
}

FileLock::~FileLock() { close(fd_); }

}  // namespace kel_tool
