#include "base/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

FileTrace trace;

void note(const std::string& line) {
    if (trace) trace(line);
}

FileId idOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string reason(int number) {
    return std::strerror(number);
}

// The folder that holds path, as the system resolves a relative name.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* notRegular(mode_t mode) {
    return S_ISFIFO(mode)                   ? "Not a regular file but a FIFO"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "Not a regular file but a device"
           : S_ISSOCK(mode)                 ? "Not a regular file but a socket"
                                            : "Not a regular file";
}

// Follows path's symbolic links to their end: the path of what is there, or of the name a
// dangling link leads to.
Error followLinks(const std::string& path, std::string& end, struct stat& st, bool& exists) {
    std::string at = path;
    for (int hops = 0;; ++hops) {
        if (lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) return Error::system(reason(errno), errno);
            exists = false;
            end = at;
            return {};
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            end = at;
            return {};
        }
        if (hops == 40) return Error::system(reason(ELOOP), ELOOP);
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t got = readlink(at.c_str(), link.data(), link.size());
        if (got < 0) return Error::system(reason(errno), errno);
        link.resize(static_cast<std::size_t>(got));
        at = !link.empty() && link[0] == '/' ? link : folderOf(at) + "/" + link;
    }
}

Error syncFolderOf(const std::string& file) {
    const std::string folder = folderOf(file);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Error::system(reason(errno), errno);
    note("sync folder " + folder);
    // Some file systems cannot sync a folder at all; their renames are as durable as they get.
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
    const int number = errno;
    ::close(dir);
    return synced ? Error{} : Error::system(reason(number), number);
}

Error writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return Error::system(reason(errno), errno);
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return {};
}

constexpr std::size_t kBufferSize = 1 << 16;

}  // namespace

void setFileTrace(FileTrace newTrace) {
    trace = std::move(newTrace);
}

// ---- reading ----

InputFile::~InputFile() {
    if (fd >= 0 && ownsDescriptor) ::close(fd);
}

Error InputFile::open(const std::string& path, bool standardInput) {
    struct stat st;
    if (standardInput && path == "-") {
        fd = STDIN_FILENO;
        ownsDescriptor = false;
        if (fstat(fd, &st) != 0) return Error::system(reason(errno), errno);
        identity = idOf(st);
        if (S_ISREG(st.st_mode)) known = static_cast<std::uint64_t>(st.st_size);
        return {};
    }
    if (path.empty()) return Error::system(reason(ENOENT), ENOENT);
    // Without O_NONBLOCK a FIFO would block the open until a writer came.
    const int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened < 0) return Error::system(reason(errno), errno);
    if (fstat(opened, &st) != 0) {
        const int number = errno;
        ::close(opened);
        return Error::system(reason(number), number);
    }
    if (S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) {
        ::close(opened);
        if (S_ISDIR(st.st_mode)) return Error::system(reason(EISDIR), EISDIR);
        return Error(notRegular(st.st_mode));
    }
    fd = opened;
    ownsDescriptor = true;
    identity = idOf(st);
    known = static_cast<std::uint64_t>(st.st_size);
    return {};
}

Error InputFile::read(std::size_t count, std::vector<unsigned char>& into) {
    const std::size_t start = into.size();
    std::size_t got = 0;
    while (got < count) {
        const std::size_t part = std::min<std::size_t>(count - got, kBufferSize);
        into.resize(start + got + part);
        const ssize_t n = ::read(fd, into.data() + start + got, part);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int number = errno;
            into.resize(start + got);
            return Error::system(reason(number), number);
        }
        got += static_cast<std::size_t>(n);
        if (n == 0) break;
    }
    into.resize(start + got);
    return {};
}

Error readWholeFile(const std::string& path, const ReadLimit& limit,
                    std::vector<unsigned char>& bytes, bool standardInput) {
    InputFile in;
    bytes.clear();
    if (Error e = in.open(path, standardInput)) return e;
    if (in.size() && *in.size() > limit.bytes) return Error(limit.tooLarge);
    // Read a block past the limit at most, in case the file grows meanwhile.
    for (;;) {
        const std::size_t before = bytes.size();
        if (Error e = in.read(kBufferSize, bytes)) return e;
        if (bytes.size() > limit.bytes) {
            bytes.clear();
            return Error(limit.tooLarge);
        }
        if (bytes.size() - before < kBufferSize) return {};
    }
}

Error identifyFile(const std::string& path, FileId& id) {
    struct stat st;
    const int status = path == "-" ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st);
    if (status != 0) return Error::system(reason(errno), errno);
    id = idOf(st);
    return {};
}

// ---- writing ----

bool OutputTarget::sameFileAs(const OutputTarget& other) const {
    if (exists != other.exists) return false;
    return id == other.id && (exists || nameOf(file) == nameOf(other.file));
}

Error findOutput(const std::string& path, OutputTarget& target) {
    target = OutputTarget{};
    target.path = path;
    struct stat st;
    if (path == "-") {
        if (fstat(STDOUT_FILENO, &st) != 0) return Error::system(reason(errno), errno);
        target.kind = OutputTarget::Kind::standardOutput;
        target.file = path;
        target.exists = true;
        target.id = idOf(st);
        return {};
    }
    if (path.empty()) return Error("an empty path");
    // What is there is found by the system, which also follows the links of /proc (as in
    // /dev/stdout) that name no path; only a dangling link is followed here, to its name.
    if (stat(path.c_str(), &st) == 0) {
        target.exists = true;
        target.file = path;
        if (S_ISREG(st.st_mode)) {
            char* real = realpath(path.c_str(), nullptr);
            if (real == nullptr) return Error::system(reason(errno), errno);
            target.file = real;
            std::free(real);
        }
    } else if (errno != ENOENT) {
        return Error::system(reason(errno), errno);
    } else if (Error e = followLinks(path, target.file, st, target.exists)) {
        return e;
    }
    if (target.exists) {
        if (S_ISDIR(st.st_mode)) return Error::system(reason(EISDIR), EISDIR);
        if (S_ISBLK(st.st_mode))
            return Error("a block device, which is never written as an output");
        target.id = idOf(st);
        if (!S_ISREG(st.st_mode)) {
            target.kind = OutputTarget::Kind::stream;
            target.characterDevice = S_ISCHR(st.st_mode);
            return {};
        }
    }
    // A file is made beside its target and renamed over it: its folder must take both.
    const std::string folder = folderOf(target.file);
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0) {
        const int number = errno;
        if (number == ENOENT)
            return Error::system("the folder " + folder + " does not exist", number);
        return Error::system(folder + ": " + reason(number), number);
    }
    if (!S_ISDIR(dir.st_mode)) return Error::system(folder + " is not a folder", ENOTDIR);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        const int number = errno;
        return Error::system("cannot write in the folder " + folder + ": " + reason(number),
                             number);
    }
    if (!target.exists) target.id = idOf(dir);
    return {};
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    if (fd >= 0 && target.kind != OutputTarget::Kind::standardOutput) ::close(fd);
    fd = -1;
    if (!temporary.empty()) {
        note("remove " + temporary);
        ::unlink(temporary.c_str());
        temporary.clear();
    }
    buffer.clear();
}

Error OutputFile::fail(const std::string& what, int number) {
    Error e = Error::system(target.path + ": " + what, number);
    if (!failed) failed = e;
    return failed;
}

Error OutputFile::open(const std::string& path) {
    OutputTarget found;
    if (Error e = findOutput(path, found)) return e.within(path);
    return open(found);
}

Error OutputFile::open(const OutputTarget& found) {
    discard();
    target = found;
    total = 0;
    failed = Error{};
    buffer.reserve(kBufferSize);
    const std::string& file = target.file;
    if (target.kind == OutputTarget::Kind::standardOutput) {
        fd = STDOUT_FILENO;
        note("open -");
        return {};
    }
    if (target.kind == OutputTarget::Kind::stream) {
        struct stat st;
        if (stat(file.c_str(), &st) != 0) return fail(reason(errno), errno);
        if (S_ISSOCK(st.st_mode)) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (file.size() >= sizeof address.sun_path)
                return fail("the socket's path is too long to connect to", ENAMETOOLONG);
            std::memcpy(address.sun_path, file.c_str(), file.size() + 1);
            const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (s < 0) return fail(reason(errno), errno);
            if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                const int number = errno;
                ::close(s);
                return fail(reason(number), number);
            }
            fd = s;
        } else {
            // Without O_NONBLOCK the open of a FIFO would wait for a reader for ever.
            fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) {
                const int number = errno;
                if (number == ENXIO) return fail("a FIFO that no process reads", number);
                return fail(reason(number), number);
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
        note("open " + file);
        return {};
    }
    temporary = file + ".tmp";
    for (int attempt = 0;; ++attempt) {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) break;
        const int number = errno;
        struct stat st;
        // A temporary file left by a stopped run is replaced; anything else is not ours.
        if (number == EEXIST && attempt == 0 && lstat(temporary.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            note("remove " + temporary);
            ::unlink(temporary.c_str());
            continue;
        }
        const std::string taken = temporary;
        temporary.clear();
        if (number == EEXIST || number == ELOOP)
            return fail(taken + " is in the way and is not a file: remove it", number);
        return fail("cannot create " + taken + ": " + reason(number), number);
    }
    note("create " + temporary);
    // A file replaced keeps its permissions.
    struct stat old;
    if (target.exists && stat(file.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
    return {};
}

Error OutputFile::openAt(const OutputTarget& found, std::uint64_t length) {
    if (found.kind != OutputTarget::Kind::file || !found.exists) {
        if (Error e = open(found)) return e;
        total = length;
        return {};
    }
    discard();
    target = found;
    failed = Error{};
    buffer.reserve(kBufferSize);
    fd = ::open(target.file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(reason(errno), errno);
    note("open " + target.file);
    note("truncate " + target.file + " " + std::to_string(length));
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0 ||
        ::lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0)
        return fail(reason(errno), errno);
    total = length;
    return {};
}

void OutputFile::write(std::string_view text) {
    write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void OutputFile::write(const unsigned char* data, std::size_t size) {
    total += size;
    if (failed) return;
    buffer.insert(buffer.end(), data, data + size);
    if (buffer.size() >= kBufferSize) (void)flush();
}

Error OutputFile::flush() {
    if (failed) return failed;
    if (fd < 0) return fail("not open", EBADF);
    if (buffer.empty()) return {};
    if (trace)
        note("write " + (temporary.empty() ? target.file : temporary) + " " +
             std::to_string(buffer.size()));
    const Error e = writeAll(fd, buffer.data(), buffer.size());
    buffer.clear();
    if (e) return fail(e.message(), e.systemError());
    return {};
}

Error OutputFile::publish() {
    if (Error e = flush()) return e;
    if (target.kind != OutputTarget::Kind::file) return {};
    note("sync " + (temporary.empty() ? target.file : temporary));
    if (::fsync(fd) != 0) return fail("cannot sync: " + reason(errno), errno);
    if (temporary.empty()) return {};
    note("rename " + temporary + " " + target.file);
    if (std::rename(temporary.c_str(), target.file.c_str()) != 0)
        return fail("cannot rename " + temporary + ": " + reason(errno), errno);
    temporary.clear();
    if (Error e = syncFolderOf(target.file))
        return fail("cannot sync its folder: " + e.message(), e.systemError());
    return {};
}

Error OutputFile::commit() {
    Error e = publish();
    if (!e && fd >= 0 && target.kind != OutputTarget::Kind::standardOutput) {
        note("close " + target.file);
        if (::close(fd) != 0) e = fail("cannot close: " + reason(errno), errno);
        fd = -1;
    }
    if (e) discard();
    fd = -1;
    return e;
}

Error writeWholeFile(const std::string& path, std::string_view text) {
    OutputFile out;
    if (Error e = out.open(path)) return e;
    out.write(text);
    return out.commit();
}

// ---- a command's outputs as a set ----

Error checkOutputSet(std::vector<NamedOutput>& outputs, const std::vector<NamedInput>& inputs,
                     const std::vector<AllowedOverlap>& allowed) {
    for (NamedOutput& o : outputs) {
        if (!o.given()) continue;
        if (Error e = findOutput(o.path, o.target))
            return Error::system(o.option + " " + o.path + ": " + e.message(), e.systemError());
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            const NamedOutput& a = outputs[i];
            const NamedOutput& b = outputs[j];
            // Writing one device twice, /dev/null above all, harms nothing.
            if (!a.given() || !b.given() || a.target.characterDevice) continue;
            if (a.target.sameFileAs(b.target))
                return Error(a.option + " " + a.path + " and " + b.option + " " + b.path +
                             " name the same file");
        }
    }
    for (const NamedInput& in : inputs) {
        FileId id;
        if (in.path.empty() || in.path == "-" || identifyFile(in.path, id)) continue;
        for (const NamedOutput& o : outputs) {
            if (!o.given() || !o.target.exists || o.target.characterDevice || o.target.id != id)
                continue;
            const bool overlapAllowed =
                std::any_of(allowed.begin(), allowed.end(), [&](const AllowedOverlap& a) {
                    return a.output == o.option && a.input == in.option;
                });
            if (!overlapAllowed)
                return Error(o.option + " " + o.path + " is the file " + in.option + " reads");
        }
    }
    return {};
}

// ---- locks ----

FileLock::~FileLock() {
    if (fd < 0) return;
    // Removed while still held, so that no other process can be holding the name.
    ::unlink(lockPath.c_str());
    ::close(fd);
}

Error FileLock::acquire(const std::string& file) {
    lockPath = file + ".lock";
    // The name may be removed by its last holder between our open and our lock: the lock
    // counts only when the name still leads to the file locked.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int opened =
            ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (opened < 0) return Error::system(lockPath + ": " + reason(errno), errno);
        if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
            const int number = errno;
            ::close(opened);
            if (number == EWOULDBLOCK)
                return Error("another run is using " + file + " (it holds " + lockPath + ")");
            return Error::system(lockPath + ": " + reason(number), number);
        }
        struct stat held, named;
        if (fstat(opened, &held) == 0 && lstat(lockPath.c_str(), &named) == 0 &&
            idOf(held) == idOf(named)) {
            fd = opened;
            return {};
        }
        ::close(opened);
    }
    return Error(lockPath + " keeps changing under this run");
}
