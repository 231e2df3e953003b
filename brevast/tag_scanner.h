// The tag scanner shared by every reader of tagged waveform files: it finds
// "{", reads keys and fields up to their terminators through a bounded
// token buffer, and keeps a status that turns to -1 on any failure and
// stays there. A scanner's stream is its own, so bytes are read without
// the stream's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "support/file_stream.h"

namespace oskel {

// A key or field may take this many bytes, its terminator included.
inline constexpr int32_t TAG_TOKEN_LIMIT = 1022;

// What a scanner reads: a file by its path, or bytes in memory, which read
// exactly as a regular file holding them.
struct Tag_Source {
    const char* path = nullptr;
    const unsigned char* bytes = nullptr;
    size_t size = 0;

    static Tag_Source File(const char* path) { return {path, nullptr, 0}; }
    static Tag_Source Memory(const void* bytes, size_t size) {
        return {nullptr, static_cast<const unsigned char*>(bytes), size};
    }
};

class Tag_Scanner {
public:
    explicit Tag_Scanner(const char* path) : file_(path, "rb") {}
    explicit Tag_Scanner(const Tag_Source& source);

    // False when the file could not be opened; nothing else may then be
    // called.
    bool is_open() const { return file_.is_open(); }
    int32_t status() const { return status_; }
    void Fail() { status_ = -1; }
    bool at_end() const { return current_ == EOF; }

    // Skips to the next "{" (or the end of the file); false at the end.
    bool Seek();
    // Seek, then read the key; false when the file ends first.
    bool Next_Key();
    // Next_Key for the header readers: false also at the data section,
    // which is never scanned as text.
    bool Next_Header_Key() { return Next_Key() && !Token_Is("WAVEDATA:"); }
    // The marker reader's bounded skip: like Seek, but counted against the
    // token limit, after which it stops with the status set to -1.
    void Skip_Counted();
    // Reads a token up to the terminator. A key keeps its terminator; a
    // field has it replaced by the closing NUL, unless read with
    // Read_Field_Kept, which keeps it as a key does.
    void Read_Key() { Read_Token(':', true); }
    void Read_Field(char terminator) { Read_Token(terminator, false); }
    void Read_Field_Kept(char terminator) { Read_Token(terminator, true); }
    const char* token() const { return token_; }
    // Every token is compared as strcmp compares C strings: its text up to
    // the first NUL, so a NUL read from the file ends what is compared.
    bool Token_Is(const char* text) const;

    // Sets the current character to a value that is no terminator, so
    // that a field ending in the same terminator as the last can be read.
    void Clear_Current() { current_ = 0; }
    void Read_Byte() { current_ = Read_Stream_Byte(file_.get()); }
    int current() const { return current_; }

    // The token as strtod converts it in the C locale, under any locale.
    double Token_Value() const;

    std::FILE* stream() const { return file_.get(); }
    // Bytes left in the file after the current position, -1 when unknown.
    long long Remaining_Bytes() const;
    // The whole file's size, -1 when it is not a regular file.
    long long Size() const;

private:
    void Read_Token(char terminator, bool keep_terminator);

    File_Reader file_;
    long long memory_size_ = -1;  // bytes of a source in memory
    int current_ = 0;
    int32_t status_ = 0;
    char token_[TAG_TOKEN_LIMIT + 2] = {};
};

}  // namespace oskel
