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

// A folder held open, so that what is made in it stays there whatever its path comes to
// name.
struct HeldFolder {
    int fd = -1;
    bool syncable = true;  // opened for reading, as a sync needs; not when only searchable
    std::string path;      // as messages and the trace name it
    FileId id;
    HeldFolder() = default;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder() {
        if (fd >= 0) ::close(fd);
    }
};

// A found output: a file's folder and its name there, or the stream opened for it.
struct HeldOutput {
    std::shared_ptr<const HeldFolder> folder;
    std::string name;
    int stream = -1;
    HeldOutput() = default;
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;
    ~HeldOutput() {
        if (stream >= 0) ::close(stream);
    }
};

namespace {

// Opens the folder at path and keeps it. The error is the reason alone.
Error holdFolder(const std::string& path, std::shared_ptr<const HeldFolder>& held) {
    auto folder = std::make_shared<HeldFolder>();
    folder->path = path;
    folder->fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder->fd < 0 && errno == EACCES) {
        // A folder that may be written but not listed: held for its names alone.
        folder->fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        folder->syncable = false;
    }
    if (folder->fd < 0) return Error::system(reason(errno), errno);
    struct stat st;
    if (fstat(folder->fd, &st) != 0) return Error::system(reason(errno), errno);
    folder->id = idOf(st);
    held = std::move(folder);
    return {};
}

// The folder a file is written in, held, with findOutput's words for what is wrong.
Error holdOutputFolder(const std::string& path, std::shared_ptr<const HeldFolder>& held) {
    if (Error e = holdFolder(path, held)) {
        const int number = e.systemError();
        if (number == ENOENT)
            return Error::system("the folder " + path + " does not exist", number);
        if (number == ENOTDIR) return Error::system(path + " is not a folder", number);
        return Error::system(path + ": " + e.message(), number);
    }
    if (faccessat(held->fd, ".", W_OK | X_OK, 0) != 0) {
        const int number = errno;
        return Error::system("cannot write in the folder " + path + ": " + reason(number), number);
    }
    return {};
}

Error syncFolder(const HeldFolder& folder) {
    note("sync folder " + folder.path);
    if (!folder.syncable) return {};
    // Some file systems cannot sync a folder at all; their renames are as durable as they get.
    if (::fsync(folder.fd) == 0 || errno == EINVAL) return {};
    return Error::system(reason(errno), errno);
}

// True when name in the folder is the file open as fd.
bool stillNamed(int fd, int folder, const std::string& name) {
    struct stat held, named;
    return fstat(fd, &held) == 0 &&
           fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           idOf(held) == idOf(named);
}

// What is at a temporary file's name: nothing, a stopped run's file, a live writer's (which
// keeps it locked), or something that is not a file.
enum class Temporary { absent, leftover, live, inTheWay, unknown };

Temporary temporaryAt(int folder, const std::string& name, int& number) {
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        number = errno;
        return errno == ENOENT ? Temporary::absent : Temporary::unknown;
    }
    if (!S_ISREG(st.st_mode)) return Temporary::inTheWay;
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // One that cannot even be read is no writer's of ours: a leftover.
    if (fd < 0) return Temporary::leftover;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held ? Temporary::live : Temporary::leftover;
}

// Removes a stopped run's temporary file; false when a writer took it meanwhile.
bool removeLeftover(int folder, const std::string& name) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    // Locked while it is removed, so that no writer can be starting on it.
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, folder, name))
        removed = ::unlinkat(folder, name.c_str(), 0) == 0;
    ::close(fd);
    return removed;
}

Error temporaryError(Temporary what, const std::string& file, int number) {
    const std::string temporary = file + ".tmp";
    switch (what) {
        case Temporary::live:
            return Error::system("another run is using " + file + " (it holds " + temporary + ")",
                                 EWOULDBLOCK);
        case Temporary::inTheWay:
            return Error::system(temporary + " is in the way and is not a file: remove it", EEXIST);
        case Temporary::unknown:
            return Error::system(temporary + ": " + reason(number), number);
        default:
            return {};
    }
}

// The descriptor path names when it is one of this process's own, as /dev/stdout,
// /dev/fd/N and /proc/self/fd/N are, followed through links; -1 otherwise.
int descriptorPattern(const std::string& path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                    "/proc/" + std::to_string(::getpid()) + "/fd/"};
    for (const std::string& prefix : prefixes) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = path.substr(prefix.size());
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return -1;
        return std::atoi(digits.c_str());
    }
    return -1;
}

int descriptorNamed(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        const int number = descriptorPattern(at);
        if (number >= 0) {
            // Only when the name leads to the descriptor itself, as it does on Linux.
            struct stat named, open;
            if (stat(at.c_str(), &named) != 0 || fstat(number, &open) != 0 ||
                idOf(named) != idOf(open))
                return -1;
            return number;
        }
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t got = readlink(at.c_str(), link.data(), link.size());
        if (got < 0) return -1;
        link.resize(static_cast<std::size_t>(got));
        at = !link.empty() && link[0] == '/' ? link : folderOf(at) + "/" + link;
    }
    return -1;
}

// A target for this process's descriptor number: standard output itself, or a copy of the
// descriptor, written in place.
Error findDescriptor(int number, OutputTarget& target) {
    struct stat st;
    const int flags = fcntl(number, F_GETFL);
    if (flags < 0 || fstat(number, &st) != 0) return Error::system(reason(errno), errno);
    if ((flags & O_ACCMODE) == O_RDONLY)
        return Error::system("descriptor " + std::to_string(number) + " is open only for reading",
                             EBADF);
    target.exists = true;
    target.id = idOf(st);
    if (number == STDOUT_FILENO) {
        target.kind = OutputTarget::Kind::standardOutput;
        target.file = "-";
        return {};
    }
    auto held = std::make_shared<HeldOutput>();
    held->stream = fcntl(number, F_DUPFD_CLOEXEC, 0);
    if (held->stream < 0) return Error::system(reason(errno), errno);
    target.kind = OutputTarget::Kind::stream;
    target.file = target.path;
    target.characterDevice = S_ISCHR(st.st_mode);
    target.held = std::move(held);
    return {};
}

// Opens a device, FIFO or socket for writing, in place.
Error openStream(const std::string& path, const struct stat& st, OutputTarget& target) {
    auto held = std::make_shared<HeldOutput>();
    if (S_ISSOCK(st.st_mode)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return Error::system("the socket's path is too long to connect to", ENAMETOOLONG);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        held->stream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (held->stream < 0) return Error::system(reason(errno), errno);
        if (::connect(held->stream, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0)
            return Error::system(reason(errno), errno);
    } else {
        // Without O_NONBLOCK the open of a FIFO would wait for a reader for ever.
        held->stream = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (held->stream < 0) {
            const int number = errno;
            if (number == ENXIO) return Error::system("a FIFO that no process reads", number);
            return Error::system(reason(number), number);
        }
        // Writes wait for a slow reader rather than fail.
        fcntl(held->stream, F_SETFL, fcntl(held->stream, F_GETFL) & ~O_NONBLOCK);
    }
    struct stat opened;
    if (fstat(held->stream, &opened) != 0) return Error::system(reason(errno), errno);
    target.kind = OutputTarget::Kind::stream;
    target.characterDevice = S_ISCHR(opened.st_mode);
    target.id = idOf(opened);
    target.held = std::move(held);
    return {};
}

// A file named `name` in a held folder: its temporary's name checked, the folder kept.
Error holdFile(std::shared_ptr<const HeldFolder> folder, const std::string& name,
               OutputTarget& target) {
    int number = 0;
    const Temporary temporary = temporaryAt(folder->fd, name + ".tmp", number);
    if (Error e = temporaryError(temporary, target.file, number)) return e;
    auto held = std::make_shared<HeldOutput>();
    held->folder = std::move(folder);
    held->name = name;
    target.kind = OutputTarget::Kind::file;
    target.held = std::move(held);
    return {};
}

// One try at findOutput for a path that is no descriptor of ours; raced is set when what
// the path names changed between two looks.
Error findOnce(const std::string& path, OutputTarget& target, bool& raced) {
    raced = false;
    target = OutputTarget{};
    target.path = path;
    struct stat st;
    // What is there is found by the system, which also follows the links of /proc that
    // name no path; only a dangling link is followed here, to its name.
    if (stat(path.c_str(), &st) == 0) {
        target.exists = true;
        target.file = path;
        if (S_ISDIR(st.st_mode)) return Error::system(reason(EISDIR), EISDIR);
        if (S_ISBLK(st.st_mode))
            return Error("a block device, which is never written as an output");
        if (!S_ISREG(st.st_mode)) return openStream(path, st, target);
        char* real = realpath(path.c_str(), nullptr);
        if (real == nullptr) return Error::system(reason(errno), errno);
        target.file = real;
        std::free(real);
    } else if (errno != ENOENT) {
        return Error::system(reason(errno), errno);
    } else if (Error e = followLinks(path, target.file, st, target.exists)) {
        return e;
    } else if (target.exists) {
        raced = true;
        return {};
    }
    const std::string name = nameOf(target.file);
    if (name.empty() || name == "." || name == "..") return Error::system(reason(EISDIR), EISDIR);
    // A file is made beside its target and renamed over it: its folder must take both.
    std::shared_ptr<const HeldFolder> folder;
    if (Error e = holdOutputFolder(folderOf(target.file), folder)) return e;
    struct stat now;
    const bool there = fstatat(folder->fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (there != target.exists || (there && idOf(now) != idOf(st))) {
        raced = true;
        return {};
    }
    target.id = target.exists ? idOf(st) : folder->id;
    return holdFile(std::move(folder), name, target);
}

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
    return take(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

Error InputFile::open(const OutputTarget& target) {
    if (target.kind != OutputTarget::Kind::file || target.held == nullptr) return open(target.file);
    const HeldOutput& held = *target.held;
    return take(::openat(held.folder->fd, held.name.c_str(),
                         O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
}

Error InputFile::take(int opened) {
    struct stat st;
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
    if (path == "-") {
        struct stat st;
        if (fstat(STDOUT_FILENO, &st) != 0) return Error::system(reason(errno), errno);
        target.kind = OutputTarget::Kind::standardOutput;
        target.file = path;
        target.exists = true;
        target.id = idOf(st);
        return {};
    }
    if (path.empty()) return Error("an empty path");
    const int descriptor = descriptorNamed(path);
    if (descriptor >= 0) return findDescriptor(descriptor, target);
    for (int attempt = 0; attempt < 10; ++attempt) {
        bool raced = false;
        if (Error e = findOnce(path, target, raced)) {
            target.held.reset();
            return e;
        }
        if (!raced) return {};
    }
    target = OutputTarget{};
    return Error::system("it keeps changing while it is checked", EAGAIN);
}

Error OutputFolder::open(const std::string& path, bool make) {
    where = path;
    folder.reset();
    std::shared_ptr<const HeldFolder> held;
    Error e = holdFolder(path, held);
    if (e && e.systemError() == ENOENT && make) {
        if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
            return Error::system(reason(errno), errno);
        e = holdFolder(path, held);
    }
    if (e) {
        if (e.systemError() == ENOTDIR) return Error::system("not a folder", ENOTDIR);
        return e;
    }
    if (faccessat(held->fd, ".", W_OK | X_OK, 0) != 0)
        return Error::system("cannot write in it: " + reason(errno), errno);
    folder = std::move(held);
    return {};
}

Error OutputFolder::find(const std::string& name, OutputTarget& target) const {
    target = OutputTarget{};
    target.path = where + "/" + name;
    target.file = target.path;
    if (folder == nullptr) return Error::system(reason(EBADF), EBADF);
    struct stat st;
    if (fstatat(folder->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return Error::system(reason(errno), errno);
        target.id = folder->id;
    } else if (S_ISREG(st.st_mode)) {
        target.exists = true;
        target.id = idOf(st);
    } else {
        // A link or anything but a file is found as any path is, through the held folder.
        const std::string path = target.path;
        const Error e =
            findOutput("/proc/self/fd/" + std::to_string(folder->fd) + "/" + name, target);
        target.path = path;
        return e;
    }
    return holdFile(folder, name, target);
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    const HeldOutput* held = target.held.get();
    // A published file ends where it was last published: what came after may be a part.
    if (fd >= 0 && target.kind == OutputTarget::Kind::file && wasPublished && temporary.empty() &&
        total != published) {
        note("truncate " + target.file + " " + std::to_string(published));
        (void)::ftruncate(fd, static_cast<off_t>(published));
    }
    if (fd >= 0 && target.kind != OutputTarget::Kind::standardOutput) ::close(fd);
    fd = -1;
    if (!temporary.empty() && held != nullptr && held->folder != nullptr) {
        note("remove " + temporary);
        ::unlinkat(held->folder->fd, (held->name + ".tmp").c_str(), 0);
    }
    temporary.clear();
    wasPublished = false;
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
    published = 0;
    failed = Error{};
    buffer.reserve(kBufferSize);
    if (target.kind == OutputTarget::Kind::standardOutput) {
        fd = STDOUT_FILENO;
        note("open -");
        return {};
    }
    // A target made by hand is found now.
    if (target.held == nullptr) {
        OutputTarget now;
        if (Error e = findOutput(found.path, now)) return fail(e.message(), e.systemError());
        return open(now);
    }
    const HeldOutput& held = *target.held;
    const std::string& file = target.file;
    if (target.kind == OutputTarget::Kind::stream) {
        fd = fcntl(held.stream, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return fail(reason(errno), errno);
        note("open " + file);
        return {};
    }
    const int folder = held.folder->fd;
    const std::string name = held.name + ".tmp";
    temporary = file + ".tmp";
    for (int attempt = 0; attempt < 10; ++attempt) {
        fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
        if (fd >= 0) {
            // Locked while it is written, so that no other run takes it for a stopped run's;
            // one that removed it between the two has made the name another's.
            ::flock(fd, LOCK_EX);
            if (!stillNamed(fd, folder, name)) {
                ::close(fd);
                fd = -1;
                continue;
            }
            note("create " + temporary);
            // A file replaced keeps its permissions.
            struct stat old;
            if (target.exists &&
                fstatat(folder, held.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(old.st_mode))
                fchmod(fd, old.st_mode & 07777);
            return {};
        }
        const int number = errno;
        const std::string taken = temporary;
        if (number == EEXIST) {
            int why = 0;
            const Temporary there = temporaryAt(folder, name, why);
            if (there == Temporary::leftover) {
                // A temporary file left by a stopped run is replaced; anything else is not ours.
                note("remove " + temporary);
                removeLeftover(folder, name);
                continue;
            }
            if (there == Temporary::absent) continue;
            temporary.clear();
            const Error e = temporaryError(there, file, why);
            return fail(e.message(), e.systemError());
        }
        temporary.clear();
        if (number == ELOOP)
            return fail(taken + " is in the way and is not a file: remove it", number);
        return fail("cannot create " + taken + ": " + reason(number), number);
    }
    const std::string taken = temporary;
    temporary.clear();
    return fail(taken + " keeps changing under this run", EAGAIN);
}

Error OutputFile::openAt(const OutputTarget& found, std::uint64_t length) {
    if (found.kind != OutputTarget::Kind::file || !found.exists || found.held == nullptr) {
        if (Error e = open(found)) return e;
        total = length;
        return {};
    }
    discard();
    target = found;
    failed = Error{};
    buffer.reserve(kBufferSize);
    const HeldOutput& held = *target.held;
    fd = ::openat(held.folder->fd, held.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(reason(errno), errno);
    note("open " + target.file);
    note("truncate " + target.file + " " + std::to_string(length));
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0 ||
        ::lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0)
        return fail(reason(errno), errno);
    total = length;
    published = length;
    wasPublished = true;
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
    if (temporary.empty()) {
        published = total;
        return {};
    }
    const HeldOutput& held = *target.held;
    const int folder = held.folder->fd;
    note("rename " + temporary + " " + target.file);
    if (::renameat(folder, (held.name + ".tmp").c_str(), folder, held.name.c_str()) != 0)
        return fail("cannot rename " + temporary + ": " + reason(errno), errno);
    temporary.clear();
    wasPublished = true;
    published = total;
    if (Error e = syncFolder(*held.folder))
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
    wasPublished = false;
    return e;
}

Error writeWholeFile(const std::string& path, std::string_view text) {
    OutputFile out;
    if (Error e = out.open(path)) return e;
    out.write(text);
    return out.commit();
}

Error writeWholeFile(const OutputTarget& target, std::string_view text) {
    OutputFile out;
    if (Error e = out.open(target)) return e;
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
    ::unlinkat(folder->fd, lockName.c_str(), 0);
    ::close(fd);
}

Error FileLock::acquire(const std::string& file) {
    std::shared_ptr<const HeldFolder> in;
    if (Error e = holdFolder(folderOf(file), in))
        return Error::system(file + ".lock: " + e.message(), e.systemError());
    return take(std::move(in), nameOf(file) + ".lock", file);
}

Error FileLock::acquire(const OutputTarget& target) {
    return take(target.held->folder, target.held->name + ".lock", target.file);
}

Error FileLock::take(std::shared_ptr<const HeldFolder> in, const std::string& name,
                     const std::string& file) {
    lockPath = file + ".lock";
    lockName = name;
    // The name may be removed by its last holder between our open and our lock: the lock
    // counts only when the name still leads to the file locked.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int opened =
            ::openat(in->fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (opened < 0) return Error::system(lockPath + ": " + reason(errno), errno);
        if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
            const int number = errno;
            ::close(opened);
            if (number == EWOULDBLOCK)
                return Error("another run is using " + file + " (it holds " + lockPath + ")");
            return Error::system(lockPath + ": " + reason(number), number);
        }
        if (stillNamed(opened, in->fd, name)) {
            fd = opened;
            folder = std::move(in);
            return {};
        }
        ::close(opened);
    }
    return Error(lockPath + " keeps changing under this run");
}
