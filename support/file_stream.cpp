#include "support/file_stream.h"

#include <sys/stat.h>

#include <cstdio>

namespace oskel {

namespace {

bool Is_Regular(std::FILE* stream) {
    struct stat info {};
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

File_Reader::File_Reader(const char* path, const char* mode) {
    if (path != nullptr) stream_ = std::fopen(path, mode);
}

File_Reader::~File_Reader() {
    if (stream_ != nullptr) std::fclose(stream_);
}

long long File_Reader::Remaining_Bytes() const {
    struct stat info {};
    if (fstat(fileno(stream_), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    const long position = std::ftell(stream_);
    if (position < 0) return -1;
    const long long rest = static_cast<long long>(info.st_size) - position;
    return rest < 0 ? 0 : rest;
}

File_Writer::File_Writer(const char* path, const char* mode) : path_(path) {
    if (path == nullptr) return;
    stream_ = std::fopen(path, mode);
    // Only a regular file is ever removed after a failure: a device such
    // as /dev/full, or a pipe, is left as it was.
    if (stream_ != nullptr) regular_ = Is_Regular(stream_);
}

File_Writer::~File_Writer() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
        Abandon();
    }
}

bool File_Writer::Write(const void* bytes, size_t count) {
    if (count == 0) return !failed_;
    const bool ok = std::fwrite(bytes, 1, count, stream_) == count;
    Note(ok);
    return ok;
}

bool File_Writer::Finish() {
    if (stream_ == nullptr) return false;
    const bool stream_ok = std::ferror(stream_) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (failed_ || !stream_ok || !closed) {
        Abandon();
        return false;
    }
    return true;
}

void File_Writer::Abandon() {
    if (regular_) std::remove(path_);
    regular_ = false;
}

}  // namespace oskel
