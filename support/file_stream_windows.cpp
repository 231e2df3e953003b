// The Windows form of support/file_stream.cpp, with the behaviour that
// support/file_stream.h describes. There rename() refuses to replace an
// existing file, so Finish moves the temporary over the target with
// ReplaceFileA (which keeps the replaced file's attributes and security
// settings) or, for a new file, MoveFileExA; the narrow forms take paths in
// the same code page as fopen. Anything that is not a file on a disk (NUL,
// CON, a pipe) is written directly. Links are not resolved: the target's
// folder receives the temporary. Paths use '\' or '/'.
#include "support/file_stream.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace oskel {

namespace {

// As on Linux: the part of the target's name kept in the temporary's name.
constexpr size_t kNameKept = 200;
constexpr size_t kSuffixLength = 8;
constexpr int kNameAttempts = 100;

enum class Target { write_directly, replace, create, fail };

// What writing path means: a file on a disk that the process may write
// (replace), a name not yet taken in an existing folder (create), something
// else that opens for writing (write directly), or nothing a plain open
// could write (fail).
Target Classify(const char* path) {
    const HANDLE probe = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return Target::create;
        // A missing folder as fopen reports it; anything else (a read-only
        // file, a folder, a file another process holds) as refused access.
        errno = error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ? ENOENT : EACCES;
        return Target::fail;
    }
    const DWORD type = GetFileType(probe);
    CloseHandle(probe);
    return type == FILE_TYPE_DISK ? Target::replace : Target::write_directly;
}

void Random_Suffix(char* out, int attempt) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The clock, the process, the thread and the attempt make a taken name
    // unlikely; the exclusive create makes it safe regardless.
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    unsigned long long mix = static_cast<unsigned long long>(counter.QuadPart) * 0x9E3779B97F4A7C15ull ^
                             static_cast<unsigned long long>(GetCurrentProcessId()) << 20 ^
                             static_cast<unsigned long long>(GetCurrentThreadId()) << 40 ^
                             static_cast<unsigned long long>(attempt);
    for (size_t i = 0; i < kSuffixLength; ++i) {
        mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        out[i] = kAlphabet[(mix >> 33) % (sizeof kAlphabet - 1)];
    }
    out[kSuffixLength] = '\0';
}

}  // namespace

File_Reader::File_Reader(const char* path, const char* mode) {
    if (path != nullptr) stream_ = std::fopen(path, mode);
}

File_Reader::~File_Reader() {
    if (stream_ != nullptr) std::fclose(stream_);
}

long long File_Reader::Size() const {
    struct _stat64 info {};
    if (_fstat64(_fileno(stream_), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return static_cast<long long>(info.st_size);
}

long long File_Reader::Remaining_Bytes() const {
    struct _stat64 info {};
    if (_fstat64(_fileno(stream_), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return -1;
    const long long position = _ftelli64(stream_);
    if (position < 0) return -1;
    const long long rest = static_cast<long long>(info.st_size) - position;
    return rest < 0 ? 0 : rest;
}

File_Writer::File_Writer(const char* path, const char* mode, Temporary_File_Slot* slot) : slot_(slot) {
    if (path == nullptr || mode == nullptr) return;
    const bool plain_write = mode[0] == 'w' && std::strchr(mode, '+') == nullptr;
    const Target kind = plain_write ? Classify(path) : Target::write_directly;
    if (kind == Target::fail) return;
    if (kind == Target::write_directly) {
        stream_ = std::fopen(path, mode);
        return;
    }

    // The temporary: "<folder>\.<name>.<suffix>", in one block after the target.
    const size_t target_length = std::strlen(path);
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || (*p == ':' && p == path + 1)) base = p + 1;
    }
    if (*base == '\0') {
        errno = EISDIR;
        return;
    }
    const size_t folder_length = static_cast<size_t>(base - path);
    size_t kept = std::strlen(base);
    if (kept > kNameKept) kept = kNameKept;
    const size_t temp_length = folder_length + 1 + kept + 1 + kSuffixLength;
    if (temp_length >= TEMPORARY_PATH_CAPACITY) {
        errno = ENAMETOOLONG;
        return;
    }
    if (!names_.Allocate(target_length + 1 + temp_length + 1)) {
        errno = ENOMEM;
        return;
    }
    char* names = names_.get();
    std::memcpy(names, path, target_length + 1);
    temp_offset_ = target_length + 1;
    char* temp = names + temp_offset_;
    std::memcpy(temp, path, folder_length);
    temp[folder_length] = '.';
    std::memcpy(temp + folder_length + 1, base, kept);
    temp[folder_length + 1 + kept] = '.';
    char* suffix = temp + folder_length + 1 + kept + 1;

    // Text or binary as the mode asks, so that text gets the platform's
    // line ends exactly as from fopen.
    const int translation = std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        Random_Suffix(suffix, attempt);
        fd = _open(temp, _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT | translation, _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST) return;
    }
    if (fd < 0) return;
    // Published only once the name is ours, as on Linux.
    if (slot_ != nullptr) {
        std::memcpy(slot_->path, temp, temp_length + 1);
        slot_->live.store(1);
    }
    temporary_ = true;
    stream_ = _fdopen(fd, mode);
    if (stream_ == nullptr) {
        const int error = errno;
        _close(fd);
        Drop_Temporary();
        errno = error;
    }
}

File_Writer::~File_Writer() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    Drop_Temporary();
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
    bool ok = !failed_ && stream_ok && closed;
    if (temporary_) {
        const char* target = names_.get();
        const char* temp = target + temp_offset_;
        // ReplaceFileA fails when there is no file to replace (or the
        // volume cannot do it); the move then creates or replaces it.
        const bool moved =
            ok && (ReplaceFileA(target, temp, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0 ||
                   MoveFileExA(temp, target, MOVEFILE_REPLACE_EXISTING) != 0);
        if (moved) {
            temporary_ = false;
            if (slot_ != nullptr) slot_->live.store(0);
        } else {
            ok = false;
            Drop_Temporary();
        }
    }
    return ok;
}

void File_Writer::Drop_Temporary() {
    if (!temporary_) return;
    const int error = errno;
    _unlink(names_.get() + temp_offset_);
    temporary_ = false;
    if (slot_ != nullptr) slot_->live.store(0);
    errno = error;
}

}  // namespace oskel
