// Owners of an open stream. File_Reader closes on every path. File_Writer
// creates its file, reports whether every write and the close succeeded,
// and removes an incomplete regular file it created instead of leaving a
// truncated one behind. Streams never outlive the operation that opens them.
#pragma once

#include <cstdio>

namespace oskel {

class File_Reader {
public:
    File_Reader(const char* path, const char* mode);
    File_Reader(const File_Reader&) = delete;
    File_Reader& operator=(const File_Reader&) = delete;
    ~File_Reader();

    bool is_open() const { return stream_ != nullptr; }
    std::FILE* get() const { return stream_; }
    // Bytes from the current position to the end, or -1 when unknown
    // (not a regular file). Used to refuse counts no file could satisfy.
    long long Remaining_Bytes() const;

private:
    std::FILE* stream_ = nullptr;
};

class File_Writer {
public:
    File_Writer(const char* path, const char* mode);
    File_Writer(const File_Writer&) = delete;
    File_Writer& operator=(const File_Writer&) = delete;
    // An unfinished writer counts as failed: its regular file is removed.
    ~File_Writer();

    bool is_open() const { return stream_ != nullptr; }
    std::FILE* get() const { return stream_; }
    // Marks a write as failed when the stream reports an error.
    void Note(bool ok) { failed_ = failed_ || !ok; }
    bool Write(const void* bytes, size_t count);
    // Flushes and closes. True only when every write and the close
    // succeeded; otherwise the file is removed when it is a regular file.
    bool Finish();

private:
    void Abandon();

    std::FILE* stream_ = nullptr;
    const char* path_ = nullptr;
    bool regular_ = false;
    bool failed_ = false;
};

}  // namespace oskel
