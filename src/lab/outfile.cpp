#include "lab/outfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

OutputFile::~OutputFile() {
    if (file != nullptr) {
        std::fclose(file);
        std::remove(temporary.c_str());
    }
}

bool OutputFile::open(const std::string& target, std::string& error) {
    path = target;
    temporary = target + ".tmp";
    file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        error = temporary + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void OutputFile::write(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) failed = true;
}

bool OutputFile::commit(std::string& error) {
    bool ok = !failed && std::fflush(file) == 0 && !std::ferror(file);
    int reason = errno;
    if (ok && fsync(fileno(file)) != 0) {
        ok = false;
        reason = errno;
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    file = nullptr;
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        reason = errno;
    }
    if (!ok) {
        std::remove(temporary.c_str());
        error = path + ": " + std::strerror(reason != 0 ? reason : EIO);
    }
    return ok;
}

bool writeWholeFile(const std::string& path, std::string_view text, std::string& error) {
    OutputFile out;
    if (!out.open(path, error)) return false;
    out.write(text);
    return out.commit(error);
}
