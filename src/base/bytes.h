// Byte coding for files and hashes: little-endian fields written in order, and read back in
// order with every read checked against what is left, or looked up at an offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Stores v as eight little-endian bytes at `at`.
inline void putLe64(unsigned char* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void putLe32(unsigned char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Appends fields to a growing buffer.
class ByteWriter {
public:
    void u8(unsigned v) { bytes.push_back(static_cast<unsigned char>(v)); }
    void u32(std::uint32_t v) {
        unsigned char b[4];
        putLe32(b, v);
        raw(b, sizeof b);
    }
    void u64(std::uint64_t v) {
        unsigned char b[8];
        putLe64(b, v);
        raw(b, sizeof b);
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    // The float's own bits, so that a value reads back exactly.
    void f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u32(bits);
    }
    void raw(const unsigned char* data, std::size_t size) {
        bytes.insert(bytes.end(), data, data + size);
    }
    // A length in eight bytes, then the text's bytes.
    void text(const std::string& s) {
        u64(s.size());
        raw(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }
    std::size_t size() const { return bytes.size(); }

    std::vector<unsigned char> bytes;
};

// A fault found while reading: where, counted as the reader's owner counts, and what.
struct DecodeFault {
    std::uint64_t offset;
    std::string what;
};

// Reads fields in order from a span it does not own. Every read checks the bytes left first;
// a short read throws DecodeFault "<whole> ends inside <field>" at the field's offset.
// Offsets count from base, so that a part read on its own reports places in the whole file.
class ByteReader {
public:
    ByteReader(const unsigned char* data, std::size_t size, std::uint64_t base,
               std::string wholeName)
        : start(data),
          end(data + size),
          cursor(data),
          offsetOfData(base),
          whole(std::move(wholeName)) {}

    std::uint64_t offset() const {
        return offsetOfData + static_cast<std::uint64_t>(cursor - start);
    }
    std::size_t left() const { return static_cast<std::size_t>(end - cursor); }
    bool done() const { return cursor == end; }

    [[noreturn]] void fail(std::uint64_t at, const std::string& what) const {
        throw DecodeFault{at, what};
    }
    void need(std::uint64_t size, const std::string& field) const {
        if (left() < size) fail(offset(), whole + " ends inside " + field);
    }
    // Room for count items of unit bytes each, checked without overflowing.
    void needItems(std::uint64_t count, std::uint64_t unit, const std::string& field) const {
        if (count > left() / unit) fail(offset(), whole + " ends inside " + field);
    }
    unsigned u8(const std::string& field) {
        need(1, field);
        return *cursor++;
    }
    std::uint32_t u32(const std::string& field) {
        need(4, field);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(cursor[i]) << (8 * i);
        cursor += 4;
        return v;
    }
    std::uint64_t u64(const std::string& field) {
        need(8, field);
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(cursor[i]) << (8 * i);
        cursor += 8;
        return v;
    }
    std::int32_t i32(const std::string& field) { return static_cast<std::int32_t>(u32(field)); }
    std::int64_t i64(const std::string& field) { return static_cast<std::int64_t>(u64(field)); }
    float f32(const std::string& field) {
        const std::uint32_t bits = u32(field);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    const unsigned char* take(std::size_t size, const std::string& field) {
        need(size, field);
        const unsigned char* at = cursor;
        cursor += size;
        return at;
    }
    std::string text(const std::string& field) {
        const std::uint64_t size = u64(field);
        // Checked at its full width, before a 32-bit size_t could cut it short.
        need(size, field);
        const unsigned char* at = take(static_cast<std::size_t>(size), field);
        return std::string(reinterpret_cast<const char*>(at), static_cast<std::size_t>(size));
    }

private:
    const unsigned char* start;
    const unsigned char* end;
    const unsigned char* cursor;
    std::uint64_t offsetOfData;
    std::string whole;
};

// Random access into bytes for formats read by offset; every read's range is checked by
// the caller with has() first.
class ByteView {
public:
    ByteView(const unsigned char* bytes, std::size_t count) : data(bytes), size(count) {}

    bool has(std::size_t at, std::size_t length) const { return at <= size && length <= size - at; }
    std::size_t length() const { return size; }
    unsigned u8(std::size_t at) const { return data[at]; }
    std::uint32_t be16(std::size_t at) const {
        return (std::uint32_t{data[at]} << 8) | data[at + 1];
    }
    std::uint32_t le16(std::size_t at) const {
        return (std::uint32_t{data[at + 1]} << 8) | data[at];
    }
    std::uint32_t be32(std::size_t at) const { return (be16(at) << 16) | be16(at + 2); }
    std::uint32_t le32(std::size_t at) const { return (le16(at + 2) << 16) | le16(at); }
    bool equals(std::size_t at, const char* text) const {
        const std::size_t n = std::strlen(text);
        return has(at, n) && std::memcmp(data + at, text, n) == 0;
    }
    const unsigned char* at(std::size_t offset) const { return data + offset; }

private:
    const unsigned char* data;
    std::size_t size;
};
