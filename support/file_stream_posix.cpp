// The POSIX part of support/file_stream.cpp (support/file_stream_platform.h),
// and the removal of temporaries a killed writer left behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "support/file_stream.h"
#include "support/file_stream_platform.h"

namespace oskel {

namespace file_platform {

namespace {

static_assert(TEMPORARY_PATH_CAPACITY >= PATH_MAX, "a slot holds any path the system accepts");

constexpr int kLinkHops = 40;

bool Copy(char* out, size_t capacity, const char* a, const char* b = "", const char* c = "") {
    const size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
    if (la + lb + lc >= capacity) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(out, a, la);
    std::memcpy(out + la, b, lb);
    std::memcpy(out + la + lb, c, lc + 1);
    return true;
}

// Follows path through symbolic links to the name of the file to write, with
// its folder in canonical form, into target (PATH_MAX bytes). *info receives
// the existing file's status for Target::replace.
Target Resolve(const char* path, char* target, struct stat* info) {
    char current[PATH_MAX];
    if (!Copy(current, sizeof current, path)) return Target::fail;
    for (int hop = 0; hop < kLinkHops; ++hop) {
        char* slash = std::strrchr(current, '/');
        const char* base = slash != nullptr ? slash + 1 : current;
        // "dir/" names a folder; "." and ".." are folders too (lstat below).
        if (*base == '\0') return Target::write_directly;
        char folder[PATH_MAX];
        if (slash == nullptr) {
            std::strcpy(folder, ".");
        } else if (slash == current) {
            std::strcpy(folder, "/");
        } else {
            *slash = '\0';
            std::strcpy(folder, current);
            *slash = '/';
        }
        char canonical[PATH_MAX];
        if (realpath(folder, canonical) == nullptr) return Target::fail;
        // Entries of /proc (the targets of /dev/stdout and /dev/fd/N) stand
        // for streams that are already open: never replace them.
        if (std::strncmp(canonical, "/proc", 5) == 0 && (canonical[5] == '\0' || canonical[5] == '/'))
            return Target::write_directly;
        const char* separator = std::strcmp(canonical, "/") == 0 ? "" : "/";
        if (!Copy(target, PATH_MAX, canonical, separator, base)) return Target::fail;
        if (lstat(target, info) != 0) return errno == ENOENT ? Target::create : Target::fail;
        if (S_ISREG(info->st_mode)) return Target::replace;
        if (!S_ISLNK(info->st_mode)) return Target::write_directly;
        char link[PATH_MAX];
        const ssize_t length = readlink(target, link, sizeof link);
        if (length < 0) return Target::fail;
        if (static_cast<size_t>(length) >= sizeof link) {
            errno = ENAMETOOLONG;
            return Target::fail;
        }
        link[length] = '\0';
        const bool absolute = link[0] == '/';
        if (!Copy(current, sizeof current, absolute ? "" : canonical, absolute ? "" : "/", link)) return Target::fail;
    }
    return Target::write_directly;  // too many links: the open reports it
}

}  // namespace

Found_Target Resolve_Target(const char* path, char* target) {
    struct stat info {};
    Found_Target found;
    found.kind = Resolve(path, target, &info);
    if (found.kind == Target::replace) {
        // A plain open refuses a file the process may not write; so do we,
        // although the folder would let us replace it.
        const int probe = open(target, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) {
            found.kind = Target::fail;
            return found;
        }
        close(probe);
        found.owner = info.st_uid;
        found.group = info.st_gid;
        found.mode = info.st_mode & 07777;
    }
    return found;
}

const char* Name_Part(const char* target) { return std::strrchr(target, '/') + 1; }

int Create_Exclusive(const char* path, const char*, const Found_Target& found) {
    // Mode bits as a plain create gives them (the umask applies), or the
    // replaced file's own, set once the file is ours.
    const mode_t create_mode = found.kind == Target::replace ? S_IRUSR | S_IWUSR : 0666;
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, create_mode);
}

void Take_Over_Permissions(int fd, const Found_Target& found) {
    // Owner first: changing it clears set-user-ID bits that the mode then
    // restores. Either may be refused (an ordinary user cannot give a file
    // away); the file then stays the writer's own.
    if (fchown(fd, static_cast<uid_t>(found.owner), static_cast<gid_t>(found.group)) != 0) {
    }
    if (fchmod(fd, static_cast<mode_t>(found.mode)) != 0) {
    }
}

std::FILE* Open_Descriptor(int fd, const char* mode) { return fdopen(fd, mode); }
void Close_Descriptor(int fd) { close(fd); }
bool Move_Over(const char* temp, const char* target) { return std::rename(temp, target) == 0; }
void Remove_File(const char* path) { unlink(path); }

// Without entropy yet (early in boot) getrandom gives nothing.
bool System_Random(unsigned char* out, size_t count) {
    return getrandom(out, count, GRND_NONBLOCK) == static_cast<ssize_t>(count);
}

unsigned long long Clock_And_Ids() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
           static_cast<unsigned long long>(getpid()) << 20;
}

long long Process_Id() { return static_cast<long long>(getpid()); }

long long Regular_File_Size(std::FILE* stream) {
    struct stat info {};
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<long long>(info.st_size);
}

long long Stream_Position(std::FILE* stream) { return static_cast<long long>(std::ftell(stream)); }

}  // namespace file_platform

using file_platform::Resolve;
using file_platform::Target;

int Remove_Stale_Temporaries(const char* path, long long max_age_seconds) {
    if (path == nullptr) return 0;
    const int saved = errno;
    char target[PATH_MAX];
    struct stat info {};
    const Target kind = Resolve(path, target, &info);
    int removed = 0;
    if (kind == Target::replace || kind == Target::create) {
        *std::strrchr(target, '/') = '\0';
        const char* folder = target[0] == '\0' ? "/" : target;
        if (DIR* dir = opendir(folder)) {
            const int fd = dirfd(dir);
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            while (const dirent* entry = readdir(dir)) {
                long long pid = 0;
                if (!Is_Temporary_Name(entry->d_name, &pid) || pid == static_cast<long long>(getpid())) continue;
                struct stat entry_info {};
                if (fstatat(fd, entry->d_name, &entry_info, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (!S_ISREG(entry_info.st_mode) || entry_info.st_uid != geteuid()) continue;
                if (now.tv_sec - entry_info.st_mtim.tv_sec <= max_age_seconds) continue;
                // Only when no process of that id runs: one that does may
                // be writing yet (or is another's, EPERM).
                const bool gone = pid <= INT_MAX && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
                if (!gone) continue;
                if (unlinkat(fd, entry->d_name, 0) == 0) ++removed;
            }
            closedir(dir);
        }
    }
    errno = saved;
    return removed;
}

}  // namespace oskel
