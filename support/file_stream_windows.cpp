// The Windows part of support/file_stream.cpp (support/file_stream_platform.h).
// There rename() refuses to replace an existing file, so the temporary is
// moved over the target with ReplaceFileA (which keeps the replaced file's
// attributes and security settings) or, for a new file, MoveFileExA; the
// narrow forms take paths in the same code page as fopen. Anything that is
// not a file on a disk (NUL, CON, a pipe) is written directly. Links are not
// resolved: the target's folder receives the temporary. Paths use '\' or '/'.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/file_stream.h"
#include "support/file_stream_platform.h"

namespace oskel::file_platform {

// What writing path means: a file on a disk that the process may write
// (replace), a name not yet taken in an existing folder (create), something
// else that opens for writing (write directly), or nothing a plain open
// could write (fail).
Found_Target Resolve_Target(const char* path, char* target) {
    Found_Target found;
    const size_t length = std::strlen(path);
    if (length >= TEMPORARY_PATH_CAPACITY) {
        errno = ENAMETOOLONG;
        return found;
    }
    std::memcpy(target, path, length + 1);
    const HANDLE probe = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            found.kind = Target::create;
            return found;
        }
        // A missing folder as fopen reports it; anything else (a read-only
        // file, a folder, a file another process holds) as refused access.
        errno = error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ? ENOENT : EACCES;
        return found;
    }
    const DWORD type = GetFileType(probe);
    CloseHandle(probe);
    found.kind = type == FILE_TYPE_DISK ? Target::replace : Target::write_directly;
    return found;
}

const char* Name_Part(const char* target) {
    const char* base = target;
    for (const char* p = target; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || (*p == ':' && p == target + 1)) base = p + 1;
    }
    return base;
}

int Create_Exclusive(const char* path, const char* mode, const Found_Target&) {
    // Text or binary as the mode asks, so that text gets the platform's
    // line ends exactly as from fopen.
    const int translation = std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT;
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT | translation, _S_IREAD | _S_IWRITE);
}

// ReplaceFileA keeps the replaced file's attributes and security settings.
void Take_Over_Permissions(int, const Found_Target&) {}

std::FILE* Open_Descriptor(int fd, const char* mode) { return _fdopen(fd, mode); }
void Close_Descriptor(int fd) { _close(fd); }

bool Move_Over(const char* temp, const char* target) {
    // ReplaceFileA fails when there is no file to replace (or the volume
    // cannot do it); the move then creates or replaces it.
    return ReplaceFileA(target, temp, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0 ||
           MoveFileExA(temp, target, MOVEFILE_REPLACE_EXISTING) != 0;
}

void Remove_File(const char* path) { _unlink(path); }

// Names come from the clock and the ids alone here.
bool System_Random(unsigned char*, size_t) { return false; }

unsigned long long Clock_And_Ids() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<unsigned long long>(counter.QuadPart) * 0x9E3779B97F4A7C15ull ^
           static_cast<unsigned long long>(GetCurrentProcessId()) << 20 ^
           static_cast<unsigned long long>(GetCurrentThreadId()) << 40;
}

long long Process_Id() { return static_cast<long long>(GetCurrentProcessId()); }

long long Regular_File_Size(std::FILE* stream) {
    struct _stat64 info {};
    if (_fstat64(_fileno(stream), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return static_cast<long long>(info.st_size);
}

long long Stream_Position(std::FILE* stream) { return _ftelli64(stream); }

}  // namespace oskel::file_platform
