/* SPDX-License-Identifier: GPL-2.0-or-later */
// Replacing a file whole: the kel tool's output files and its settings
// file are written beside their final name and renamed over it only once
// complete, so that an existing file is either replaced whole or left as
// it was.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace kel_tool {

// A failed atomic write: what() is the step that failed ("cannot create",
// "cannot set permissions", "write failed", "cannot replace"; "cannot
// write" for a target that is read-only; "cannot open" for a device or
// FIFO that cannot be opened, "cannot open a FIFO that nobody reads";
// "not a file" for a target that is neither a regular file, a character
// device nor a FIFO); err() the errno value.
class AtomicWriteError : public std::runtime_error {
public:
    AtomicWriteError(const std::string& step, int err) : std::runtime_error(step), err_(err) {}
    int err() const { return err_; }

private:
    int err_;
};

// Writes content to target, whole or not at all:
// - A symbolic link is followed (all the way, also when it dangles): the
//   file it leads to gets the content and the link stays a link.
// - A regular file, or a name that does not exist yet, is written through
//   a temporary file in the same folder, flushed to disk, then renamed
//   over it. The new file has the permissions of the file it replaces,
//   else those the umask gives a new file. A regular file that is
//   read-only (no write permission for this user, or no write bit at all,
//   which root would otherwise overrule) is refused ("cannot write",
//   EACCES), not replaced.
// - A character device (/dev/null, a terminal) or a FIFO is written in
//   place and never replaced by a file. A FIFO that nobody reads is
//   refused ("cannot open", ENXIO) rather than waited for.
// - Anything else (a directory, a socket, a block device) is refused
//   ("not a file").
// Nothing is left behind on failure. Throws AtomicWriteError.
void write_file_atomically(const std::string& target, const std::string& content);

// Throws the AtomicWriteError that write_file_atomically would throw for
// what target is (a read-only file, a device or FIFO not writable, no
// file at all), before anything is written; the folder is not checked.
// True when target would be written in place (a device or FIFO).
bool check_output_target(const std::string& target);

// A small file that could not be read or locked; what() names the path
// and the cause.
class SmallFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole text of path; std::nullopt when nothing is there. Refuses
// anything but a regular file of at most max_bytes ("is larger than N
// bytes: not a KIND"), without reading it and without waiting on it (a
// FIFO is not opened for blocking reads). Throws SmallFileError.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes, const std::string& kind);

// Holds an exclusive flock on lock_path (made 0600 when missing, never
// followed when it is a link) for as long as it lives, so that a
// read-modify-write of a file by two programs at once keeps both changes.
// Throws SmallFileError.
class FileLock {
public:
    explicit FileLock(const std::string& lock_path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// The file that writing to path reaches: path with its symbolic links
// followed, also a dangling last one (its name is where the file will be
// made). path itself when it is no link.
std::string resolve_output_path(const std::string& path);

}  // namespace kel_tool
