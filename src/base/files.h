// Reading inputs and writing outputs with the care a long run needs: an input is read only
// when it is a file of bounded size, and an output appears whole or not at all without
// harming what is not ours.
//
// Reading: only a regular file (or standard input, where the caller allows "-"), opened
// without blocking so that a FIFO or a device named by mistake is refused at once, with its
// size checked against the caller's limit before anything is allocated.
//
// Writing, by what the path names once symbolic links are followed:
// - a regular file, or a name not there yet: written to "<file>.tmp" beside it, synced,
//   renamed over it, and the folder synced, so that a crash leaves the old file or the whole
//   new one; "<file>.tmp" is the tool's own name and is replaced when a stopped run left it,
//   never while a live one holds it (its writer keeps it locked);
// - a symbolic link: the same, in the folder of the file it leads to, which the link keeps
//   naming;
// - a character device, a FIFO (that has a reader) or a socket: opened and written in
//   place, never renamed over, so that as root `/dev/null` stays a device;
// - "-", and /dev/stdout, /dev/fd/N or /proc/self/fd/N when they name this process's own
//   descriptor: that descriptor, written in place whatever it is open on (a file opened
//   for appending is appended to);
// A block device and a folder are refused.
//
// An output is found once, before anything is written, and what was found is held open:
// the folder a file is written in, or the stream itself. Every later write, rename and lock
// goes there, so that a link or folder changed while a long run goes on changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// A file's identity on this machine, for telling that two paths name one file.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

struct OutputTarget;

// ---- reading ----

// An input opened for reading. Owned by its reader; closed when it goes.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens path, which must name a regular file, or standard input when path is "-" and
    // standardInput is set. The error is the reason alone, without the path: the system's
    // words, or "Not a regular file but a FIFO" and the like.
    Error open(const std::string& path, bool standardInput = false);
    // The file's size when opened; none for standard input.
    std::optional<std::uint64_t> size() const { return known; }
    FileId id() const { return identity; }
    // Opens the regular file that a found output names, in the folder the target holds.
    Error open(const OutputTarget& target);
    // Appends up to count bytes to into, fewer only at the end of the file.
    Error read(std::size_t count, std::vector<unsigned char>& into);

private:
    Error take(int opened);

    int fd = -1;
    bool ownsDescriptor = false;
    std::optional<std::uint64_t> known;
    FileId identity;
};

// The limit of a whole-file read, and the reason given for a file past it.
struct ReadLimit {
    std::uint64_t bytes;
    std::string tooLarge;
};

// The whole of the file at path, through InputFile: a file larger than the limit is refused
// before it is read, and a file that grows while it is read (or standard input) as soon as
// it passes the limit.
Error readWholeFile(const std::string& path, const ReadLimit& limit,
                    std::vector<unsigned char>& bytes, bool standardInput = false);

// The identity of the file path names, links followed; for telling an input from outputs.
Error identifyFile(const std::string& path, FileId& id);

// ---- writing ----

// What a found output holds open: its folder and name, or its stream; and a folder held
// open. Kept in files.cpp.
struct HeldOutput;
struct HeldFolder;

// What an output path comes to, found before anything is written.
struct OutputTarget {
    enum class Kind { standardOutput, file, stream };
    Kind kind = Kind::file;
    std::string path;              // as given
    std::string file;              // what is written: the end of the path's links
    bool exists = false;           // file is there now
    bool characterDevice = false;  // a stream that is a character device, such as the null device
    // The file itself when it exists; otherwise the folder it would be made in, with the
    // name in `file`, so that two outputs not yet there are still told apart.
    FileId id;
    // What was found, held open for as long as a copy of the target lives: the folder of a
    // file, or the opened device, FIFO, socket or descriptor. Empty in a target built by
    // hand, which is found by its path when it is opened.
    std::shared_ptr<const HeldOutput> held;
    // True when two targets would write one file.
    bool sameFileAs(const OutputTarget& other) const;
};

// Finds what path names and checks that it can be written, without changing anything on
// disk: the folder is there and writable, the path is not a folder or a block device, its
// links end, and "<file>.tmp" is free or a stopped run's file. Holds the folder, or opens
// the stream (so that a FIFO must have its reader now). The error is the reason alone;
// systemError() is set when the system refused.
Error findOutput(const std::string& path, OutputTarget& target);

// A folder that outputs are made in, found once and held open, as findOutput holds a
// file's folder: the frames of a run.
class OutputFolder {
public:
    // Opens the folder at path, made first when it is missing and make is set. The error is
    // the reason alone: "not a folder", "cannot write in it: <reason>", the system's words.
    Error open(const std::string& path, bool make);
    bool isOpen() const { return folder != nullptr; }
    const std::string& path() const { return where; }
    // The output `name` in the folder, found there as findOutput finds a path.
    Error find(const std::string& name, OutputTarget& target) const;

private:
    std::string where;
    std::shared_ptr<const HeldFolder> folder;
};

// One output, written through the rules above. Writes are buffered; the first failure is
// kept and reported by flush, publish or commit. An output never committed is removed
// (its temporary file) when the object goes, or closed as it is for a stream.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Finds and opens the output at path. Errors are "<path>: <reason>".
    Error open(const std::string& path);
    Error open(const OutputTarget& target);
    // Opens the existing regular file of target to go on writing after its first `length`
    // bytes, cutting what follows: for a run that resumes an output it had published.
    Error openAt(const OutputTarget& target, std::uint64_t length);
    bool isOpen() const { return fd >= 0; }
    OutputTarget::Kind kind() const { return target.kind; }
    const OutputTarget& where() const { return target; }

    void write(std::string_view text);
    void write(const unsigned char* data, std::size_t size);
    // Bytes written since open, counting those of openAt's start.
    std::uint64_t written() const { return total; }
    // The first failure of a write, a flush, a publish or a commit; none while all went
    // well. A run checks it every day, so that a full disk stops it at once.
    const Error& error() const { return failed; }
    // Hands every buffered byte to the system.
    Error flush();
    // Makes what was written so far the output itself: flushed, synced, renamed over its
    // file and the folder synced; later writes go on in place at its end. A stream is only
    // flushed. For an output that a stopped run must be able to find and go on with.
    Error publish();
    // Flushes and, for a file, syncs and renames it into place with the folder synced (a
    // published one is synced only); closes it. The output is complete when it succeeds.
    Error commit();

private:
    Error fail(const std::string& what, int number);
    void discard();

    OutputTarget target;
    std::string temporary;  // empty once published or for a stream
    int fd = -1;
    std::uint64_t published = 0;  // the bytes made the file itself by the last publish
    bool wasPublished = false;
    std::vector<unsigned char> buffer;
    std::uint64_t total = 0;
    Error failed;
};

// The whole of text as the output at path, or as the output found before.
Error writeWholeFile(const std::string& path, std::string_view text);
Error writeWholeFile(const OutputTarget& target, std::string_view text);

// ---- a command's outputs as a set ----

// One output of a command: the option that names it in messages, its path as given (empty
// when not asked for), and what the path comes to once found.
struct NamedOutput {
    std::string option;
    std::string path;
    OutputTarget target;
    bool given() const { return !path.empty(); }
};

// A file a command reads, by option and path; an empty path and "-" are not files.
struct NamedInput {
    std::string option;
    std::string path;
};

// An output that may name the file of an input: a run that saves over the world it loaded.
struct AllowedOverlap {
    std::string output;
    std::string input;
};

// Finds every given output and checks them together, before any work: each can be
// written, no two write one file (one character device, /dev/null above all, may be named
// twice) and none is a file an input names. The error is "<option> <path>: <reason>" with
// findOutput's systemError(), "<option> <path> and <option> <path> name the same file", or
// "<option> <path> is the file <option> reads".
Error checkOutputSet(std::vector<NamedOutput>& outputs, const std::vector<NamedInput>& inputs,
                     const std::vector<AllowedOverlap>& allowed = {});

// An advisory lock that two processes cannot both hold: on "<file>.lock" beside file, made
// when needed and removed when released. Held until destroyed.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock at once or fails: "another run is using <file> (it holds
    // <file>.lock)" when a process holds it, the system's reason otherwise.
    Error acquire(const std::string& file);
    // The same beside the file of a found output, in the folder it holds.
    // REQUIRES: target is of Kind::file.
    Error acquire(const OutputTarget& target);

private:
    Error take(std::shared_ptr<const HeldFolder> in, const std::string& name,
               const std::string& file);

    int fd = -1;
    std::string lockPath;
    std::string lockName;
    std::shared_ptr<const HeldFolder> folder;
};

// Every change the file layer makes to the disk, in order, as one line each: "create P",
// "open P", "write P N", "truncate P N", "sync P", "close P", "rename P Q", "sync folder D",
// "remove P". For tests that a save syncs before it renames; none by default.
using FileTrace = std::function<void(const std::string&)>;
void setFileTrace(FileTrace trace);
