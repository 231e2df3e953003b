#include "support/file_stream.h"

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

namespace oskel {

namespace {

static_assert(TEMPORARY_PATH_CAPACITY >= PATH_MAX, "a slot holds any path the system accepts");

// Longest part of the target's name kept in the temporary's name, so that
// the dot, the name and the suffix stay within a file name's limit.
constexpr size_t kNameKept = 200;
constexpr size_t kSuffixLength = 8;
// Between the target's name and the random part: the mark and the writer's
// process id, by which a later run knows a temporary left behind.
constexpr char kTemporaryMark[] = ".oskel-tmp.";
constexpr size_t kPidDigits = 20;
constexpr int kNameAttempts = 100;
constexpr int kLinkHops = 40;

enum class Target { write_directly, replace, create, fail };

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

void Random_Suffix(char* out, int attempt) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kSuffixLength] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet: the clock, the process and the attempt still make
        // the name unlikely to be taken; O_EXCL makes it safe regardless.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                                 static_cast<unsigned long long>(getpid()) << 20 ^
                                 static_cast<unsigned long long>(attempt);
        for (unsigned char& b : bytes) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(mix >> 56);
        }
    }
    for (size_t i = 0; i < kSuffixLength; ++i) out[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
    out[kSuffixLength] = '\0';
}

}  // namespace

bool Is_Temporary_Name(const char* name, long long* pid) {
    const size_t length = std::strlen(name);
    if (length < 1 + sizeof kTemporaryMark - 1 + 1 + 1 + kSuffixLength || name[0] != '.') return false;
    const char* suffix = name + length - kSuffixLength;
    for (const char* c = suffix; *c != '\0'; ++c) {
        const bool alnum = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9');
        if (!alnum) return false;
    }
    if (suffix[-1] != '.') return false;
    // The digits of the id, then the mark before them.
    const char* digits_end = suffix - 1;
    const char* digits = digits_end;
    while (digits > name && digits[-1] >= '0' && digits[-1] <= '9') --digits;
    const size_t count = static_cast<size_t>(digits_end - digits);
    if (count == 0 || count > 18 || *digits == '0') return false;
    const size_t mark_length = sizeof kTemporaryMark - 1;
    if (static_cast<size_t>(digits - name) < 1 + mark_length) return false;
    if (std::memcmp(digits - mark_length, kTemporaryMark, mark_length) != 0) return false;
    long long value = 0;
    for (const char* c = digits; c != digits_end; ++c) value = value * 10 + (*c - '0');
    *pid = value;
    return true;
}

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

File_Reader::File_Reader(const char* path, const char* mode) {
    if (path != nullptr) stream_ = std::fopen(path, mode);
}

File_Reader::~File_Reader() {
    if (stream_ != nullptr) std::fclose(stream_);
}

long long File_Reader::Size() const {
    struct stat info {};
    if (fstat(fileno(stream_), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<long long>(info.st_size);
}

long long File_Reader::Remaining_Bytes() const {
    struct stat info {};
    if (fstat(fileno(stream_), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    const long position = std::ftell(stream_);
    if (position < 0) return -1;
    const long long rest = static_cast<long long>(info.st_size) - position;
    return rest < 0 ? 0 : rest;
}

File_Writer::File_Writer(const char* path, const char* mode, Temporary_File_Slot* slot) : slot_(slot) {
    if (path == nullptr || mode == nullptr) return;
    const bool plain_write = mode[0] == 'w' && std::strchr(mode, '+') == nullptr;
    char target[PATH_MAX];
    struct stat info {};
    const Target kind = plain_write ? Resolve(path, target, &info) : Target::write_directly;
    if (kind == Target::fail) return;
    if (kind == Target::write_directly) {
        stream_ = std::fopen(path, mode);
        return;
    }
    if (kind == Target::replace) {
        // A plain open refuses a file the process may not write; so do we,
        // although the folder would let us replace it.
        const int probe = open(target, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) return;
        close(probe);
    }

    // The temporary: "<folder>/.<name>.oskel-tmp.<pid>.<suffix>", in one
    // block after the target.
    const size_t target_length = std::strlen(target);
    const char* base = std::strrchr(target, '/') + 1;
    const size_t folder_length = static_cast<size_t>(base - target);
    size_t kept = std::strlen(base);
    if (kept > kNameKept) kept = kNameKept;
    char mark[sizeof kTemporaryMark + kPidDigits + 2];
    const int mark_length = std::snprintf(mark, sizeof mark, "%s%lld.", kTemporaryMark, static_cast<long long>(getpid()));
    if (mark_length <= 0 || static_cast<size_t>(mark_length) >= sizeof mark) return;
    const size_t temp_length = folder_length + 1 + kept + static_cast<size_t>(mark_length) + kSuffixLength;
    if (temp_length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return;
    }
    if (!names_.Allocate(target_length + 1 + temp_length + 1)) {
        errno = ENOMEM;
        return;
    }
    char* names = names_.get();
    std::memcpy(names, target, target_length + 1);
    temp_offset_ = target_length + 1;
    char* temp = names + temp_offset_;
    std::memcpy(temp, target, folder_length);
    temp[folder_length] = '.';
    std::memcpy(temp + folder_length + 1, base, kept);
    std::memcpy(temp + folder_length + 1 + kept, mark, static_cast<size_t>(mark_length));
    char* suffix = temp + folder_length + 1 + kept + mark_length;

    // Mode bits as a plain create gives them (the umask applies), or the
    // replaced file's own, set once the file is ours.
    const mode_t create_mode = kind == Target::replace ? S_IRUSR | S_IWUSR : 0666;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        Random_Suffix(suffix, attempt);
        fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, create_mode);
        if (fd < 0 && errno != EEXIST) return;
    }
    if (fd < 0) return;
    // Published only once the name is ours: a handler must never remove
    // a file someone else created under a colliding name.
    if (slot_ != nullptr) {
        std::memcpy(slot_->path, temp, temp_length + 1);
        slot_->live.store(1);
    }
    temporary_ = true;
    if (kind == Target::replace) {
        // Owner first: changing it clears set-user-ID bits that the mode
        // then restores. Either may be refused (an ordinary user cannot
        // give a file away); the file then stays the writer's own.
        if (fchown(fd, info.st_uid, info.st_gid) != 0) {
        }
        if (fchmod(fd, info.st_mode & 07777) != 0) {
        }
    }
    stream_ = fdopen(fd, mode);
    if (stream_ == nullptr) {
        const int error = errno;
        close(fd);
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
        const char* temp = names_.get() + temp_offset_;
        if (ok && std::rename(temp, names_.get()) == 0) {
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
    unlink(names_.get() + temp_offset_);
    temporary_ = false;
    if (slot_ != nullptr) slot_->live.store(0);
    errno = error;
}

}  // namespace oskel
