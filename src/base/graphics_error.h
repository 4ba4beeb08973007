// The error types the program throws: a failure of SDL, of the font image or of the
// genealogy tree's depth limit, and the closing of the window. Free of SDL, so that every
// layer may throw and catch them.
#pragma once

#include <iostream>
#include <string>

// A failure of SDL, of the font image, of the genealogy tree's depth limit or at the
// world's last date: one composed message, thrown and caught by value.
class GraphicsError {
public:
    GraphicsError() : message("GraphicsError!") {}
    explicit GraphicsError(const std::string& what) : message("GraphicsError: " + what) {}
    // What failed and why.
    GraphicsError(const std::string& what, const std::string& reason)
        : message("GraphicsError: " + what + ": " + reason) {}
    // What failed, on which file, and why.
    GraphicsError(const std::string& what, const std::string& file, const std::string& reason)
        : message("GraphicsError: " + what + " " + file + ": " + reason) {}

    const std::string& getMessage() const { return message; }

    // Writes the message and a line end to standard error, flushed.
    void printStdErr() const { std::cerr << message << std::endl; }

protected:
    struct Literal {};
    GraphicsError(Literal, const char* text) : message(text) {}

private:
    std::string message;
};

// The user closed the window.
class DisplayQuit : public GraphicsError {
public:
    DisplayQuit() : GraphicsError(Literal{}, "DisplayQuit!") {}
};
