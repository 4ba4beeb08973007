// Output files that appear whole or not at all.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Writes to "<path>.tmp" and renames it to path on commit; a file never committed is removed
// when the object goes. Owned by whoever writes it.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file; false with error set ("<path>: <reason>") when it cannot.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return file != nullptr; }
    void write(std::string_view text);
    std::FILE* handle() { return file; }
    // Flushes, closes and renames; false with error set when any step failed, writes included.
    bool commit(std::string& error);

private:
    std::string path;
    std::string temporary;
    std::FILE* file = nullptr;
    bool failed = false;
};

// The whole of text as the file at path, through OutputFile.
bool writeWholeFile(const std::string& path, std::string_view text, std::string& error);
