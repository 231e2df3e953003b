/*
 * Implements the stream owners on top of the platform calls. The File_Writer constructor resolves
 * the path, then either opens it directly or creates a uniquely named temporary beside the target.
 * Write and Note gather failures in one sticky flag, and Finish closes the stream and renames the
 * temporary only if that flag and the stream are clear. Whatever is still unfinished is dropped by
 * the destructor. A caller's slot mirrors the life of the temporary, so its path is filled before
 * live is raised.
 */
#include "support/file_stream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/file_stream_platform.h"

namespace oskel {

using file_platform::Found_Target;
using file_platform::Target;

namespace {

// Longest part of the target's name kept in the temporary's name, so that
// the dot, the name and the suffix stay within a file name's limit.
constexpr size_t kNameKept = 200;
constexpr size_t kSuffixLength = 8;
// Between the target's name and the random part: the mark and the writer's
// process id, by which a later run knows a temporary left behind.
constexpr char kTemporaryMark[] = ".oskel-tmp.";
constexpr int kNameAttempts = 100;

// Writes kSuffixLength characters and a terminator, so out needs nine bytes.
void Random_Suffix(char* out, int attempt) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kSuffixLength] = {};
    if (!file_platform::System_Random(bytes, sizeof bytes)) {
        // The clock, the ids and the attempt still make the name unlikely to
        // be taken; the exclusive create makes it safe regardless.
        unsigned long long mix = file_platform::Clock_And_Ids() ^ static_cast<unsigned long long>(attempt);
        for (unsigned char& b : bytes) {
            // A multiplicative step modulo 2^64; the top byte is taken because the low bits of
            // such a sequence repeat with short periods.
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(mix >> 56);
        }
    }
    // The alphabet's terminator is left out of the 62 choices; byte 200 gives index 14, the letter
    // O.
    for (size_t i = 0; i < kSuffixLength; ++i) out[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
    out[kSuffixLength] = '\0';
}

}  // namespace

// Parses from the right, because the target's own name may contain dots, digits or even the mark.
// In ".a.txt.oskel-tmp.123.Ab3dE6gH" it peels off the suffix, then 123, then the mark. *pid is
// written only on success.
bool Is_Temporary_Name(const char* name, long long* pid) {
    const size_t length = std::strlen(name);
    // The shortest match has 22 characters: a dot, the 11 of the mark, one digit, a dot and the
    // suffix.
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
    // At most 18 digits keep the value below 10^18, so the sum below cannot overflow a long long.
    // Zero and leading zeros are refused.
    if (count == 0 || count > 18 || *digits == '0') return false;
    const size_t mark_length = sizeof kTemporaryMark - 1;
    if (static_cast<size_t>(digits - name) < 1 + mark_length) return false;
    if (std::memcmp(digits - mark_length, kTemporaryMark, mark_length) != 0) return false;
    long long value = 0;
    for (const char* c = digits; c != digits_end; ++c) value = value * 10 + (*c - '0');
    *pid = value;
    return true;
}

File_Reader::File_Reader(const char* path, const char* mode) {
    if (path != nullptr) stream_ = std::fopen(path, mode);
}

File_Reader::~File_Reader() {
    if (stream_ != nullptr) std::fclose(stream_);
}

long long File_Reader::Size() const { return file_platform::Regular_File_Size(stream_); }

long long File_Reader::Remaining_Bytes() const {
    const long long size = file_platform::Regular_File_Size(stream_);
    if (size < 0) return -1;
    const long long position = file_platform::Stream_Position(stream_);
    if (position < 0) return -1;
    const long long rest = size - position;
    // A position past the end counts as nothing left, not as the -1 that means unknown.
    return rest < 0 ? 0 : rest;
}

// Failure is reported by stream_ staying null, so callers must test is_open before writing.
File_Writer::File_Writer(const char* path, const char* mode, Temporary_File_Slot* slot) : slot_(slot) {
    if (path == nullptr || mode == nullptr) return;
    // "w" and "wb" qualify; modes such as "a", "r+" or "w+" skip Resolve_Target and open the path
    // itself.
    const bool plain_write = mode[0] == 'w' && std::strchr(mode, '+') == nullptr;
    char target[TEMPORARY_PATH_CAPACITY];
    Found_Target found;
    found.kind = Target::write_directly;
    if (plain_write) found = file_platform::Resolve_Target(path, target);
    if (found.kind == Target::fail) return;
    if (found.kind == Target::write_directly) {
        stream_ = std::fopen(path, mode);
        return;
    }

    // The temporary: "<folder>/.<name>.oskel-tmp.<pid>.<suffix>", in one
    // block after the target.
    const size_t target_length = std::strlen(target);
    const char* base = file_platform::Name_Part(target);
    if (*base == '\0') {
        errno = EISDIR;
        return;
    }
    const size_t folder_length = static_cast<size_t>(base - target);
    size_t kept = std::strlen(base);
    if (kept > kNameKept) kept = kNameKept;
    char mark[sizeof kTemporaryMark + 24];
    const int mark_length =
        std::snprintf(mark, sizeof mark, "%s%lld.", kTemporaryMark, file_platform::Process_Id());
    if (mark_length <= 0 || static_cast<size_t>(mark_length) >= sizeof mark) return;
    // For "/d/a.txt" and process 123 this is 3 + 1 + 5 + 15 + 8 = 32 characters, the terminator
    // not counted.
    const size_t temp_length = folder_length + 1 + kept + static_cast<size_t>(mark_length) + kSuffixLength;
    if (temp_length >= TEMPORARY_PATH_CAPACITY) {
        errno = ENAMETOOLONG;
        return;
    }
    // One block holds both names, each with its own terminator, so Finish can pass them on without
    // building them again.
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

    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        Random_Suffix(suffix, attempt);
        fd = file_platform::Create_Exclusive(temp, mode, found);
        // Only a name collision is worth another suffix; any other error would come back on each
        // attempt.
        if (fd < 0 && errno != EEXIST) return;
    }
    if (fd < 0) return;
    // Published only once the name is ours: a handler must never remove
    // a file someone else created under a colliding name.
    if (slot_ != nullptr) {
        // The length check above guarantees that the name fits in the slot. The path must be
        // complete before live becomes 1, since a handler may read it at once.
        std::memcpy(slot_->path, temp, temp_length + 1);
        slot_->live.store(1);
    }
    temporary_ = true;
    if (found.kind == Target::replace) file_platform::Take_Over_Permissions(fd, found);
    stream_ = file_platform::Open_Descriptor(fd, mode);
    if (stream_ == nullptr) {
        // Saved because closing the descriptor may change errno, and the caller should see why the
        // open failed.
        const int error = errno;
        file_platform::Close_Descriptor(fd);
        Drop_Temporary();
        errno = error;
    }
}

// After Finish both steps do nothing. Otherwise the stream is closed before its file is removed.
File_Writer::~File_Writer() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    Drop_Temporary();
}

bool File_Writer::Write(const void* bytes, size_t count) {
    // Zero bytes touch no stream and merely report whether an earlier write failed.
    if (count == 0) return !failed_;
    const bool ok = std::fwrite(bytes, 1, count, stream_) == count;
    Note(ok);
    return ok;
}

bool File_Writer::Finish() {
    if (stream_ == nullptr) return false;
    // The error flag must be read before fclose ends the stream's life. The close is checked too,
    // because it flushes buffered bytes and may be the first to meet a full disk.
    const bool stream_ok = std::ferror(stream_) == 0;
    const bool closed = std::fclose(stream_) == 0;
    // Keeps the destructor from closing twice and makes a second Finish return false.
    stream_ = nullptr;
    bool ok = !failed_ && stream_ok && closed;
    if (temporary_) {
        const char* temp = names_.get() + temp_offset_;
        if (ok && file_platform::Move_Over(temp, names_.get())) {
            temporary_ = false;
            if (slot_ != nullptr) slot_->live.store(0);
        } else {
            ok = false;
            Drop_Temporary();
        }
    }
    return ok;
}

// Does nothing unless a temporary is owned, so it may be called repeatedly. live is cleared only
// after the removal, so a handler can still remove the file if interrupted before that, and errno
// is kept for the caller.
void File_Writer::Drop_Temporary() {
    if (!temporary_) return;
    const int error = errno;
    file_platform::Remove_File(names_.get() + temp_offset_);
    temporary_ = false;
    if (slot_ != nullptr) slot_->live.store(0);
    errno = error;
}

}  // namespace oskel
