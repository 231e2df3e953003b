// Owners of an open stream. File_Reader closes on every path.
//
// File_Writer replaces a regular file whole or not at all: it writes into a
// new temporary file in the target's folder (the hidden name
// ".<name>.oskel-tmp.<pid>.<8 random letters and digits>", unique the way
// mkstemp makes it) and renames it over the target in Finish, only when
// every write and the close succeeded. On failure, or when the writer is
// destroyed unfinished, the temporary is removed and an earlier file of
// that name is left byte for byte as it was. A symbolic link is followed:
// the file it leads to is replaced, the link stays. The new file gets the
// permissions a plain create would give (0666 less the umask) or, when it
// replaces one, that file's permissions and, where allowed, its owner.
// An existing file the process may not write is refused, as a plain open
// refuses it; so is any file in a folder the process may not write to. A
// replaced file's other hard links keep the earlier content. The new
// content is not synced to disk.
//
// Devices, pipes, sockets, names under /proc (such as /dev/stdout or
// /dev/fd/1, which lead to streams the process already holds) and modes
// other than "w"/"wb" are written directly; nothing is removed after a
// failure there. Streams never outlive the operation that opens them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "support/heap_array.h"

namespace oskel {

// The next byte of a stream that only the calling thread reads, or EOF:
// getc without taking the stream's lock where the C library offers that.
inline int Read_Stream_Byte(std::FILE* stream) {
#if defined(_WIN32)
    return std::getc(stream);
#else
    return getc_unlocked(stream);
#endif
}

class File_Reader {
public:
    File_Reader(const char* path, const char* mode);
    // Takes over a stream already open (null for none).
    explicit File_Reader(std::FILE* adopted) : stream_(adopted) {}
    File_Reader(const File_Reader&) = delete;
    File_Reader& operator=(const File_Reader&) = delete;
    ~File_Reader();

    bool is_open() const { return stream_ != nullptr; }
    std::FILE* get() const { return stream_; }
    // Bytes from the current position to the end, or -1 when unknown
    // (not a regular file). Used to refuse counts no file could satisfy.
    long long Remaining_Bytes() const;
    // The file's size, or -1 when unknown (not a regular file).
    long long Size() const;

private:
    std::FILE* stream_ = nullptr;
};

// Where a writer puts its bytes: a file (File_Writer below), or another
// stream or a block of memory of the caller's. A failed write, or one the
// writer notes as failed, is remembered by the sink, which then reports
// failure when it is finished.
class Byte_Sink {
public:
    virtual bool Write(const void* bytes, size_t count) = 0;
    virtual void Note(bool ok) = 0;

protected:
    ~Byte_Sink() = default;
};

inline constexpr size_t TEMPORARY_PATH_CAPACITY = 4096;

// Caller-owned place where a writer publishes the name of its temporary
// file, so that a SIGINT/SIGTERM handler can remove it:
//     if (slot.live.load() != 0) unlink(slot.path);
// `live` is 1 from just after the temporary is created until just after
// it has been renamed into place or removed; `path` holds its name then.
// Reading both from a signal handler is async-signal-safe. One slot serves
// one writer at a time.
struct Temporary_File_Slot {
    char path[TEMPORARY_PATH_CAPACITY] = {};
    std::atomic<int> live{0};
};
static_assert(std::atomic<int>::is_always_lock_free, "read from signal handlers");

// Removes from the folder that path's file is written in the temporaries
// that File_Writer names, when the process whose id the name holds is gone
// and the file is a regular one of this user's, unchanged for more than
// max_age_seconds: what a killed writer left. Nothing else is touched.
// Returns how many were removed.
int Remove_Stale_Temporaries(const char* path, long long max_age_seconds);
// True for a name as File_Writer gives its temporaries; *pid receives the
// process id it holds.
bool Is_Temporary_Name(const char* name, long long* pid);

class File_Writer final : public Byte_Sink {
public:
    // Opens path for writing as described above. slot, when given, must
    // outlive the writer.
    File_Writer(const char* path, const char* mode, Temporary_File_Slot* slot = nullptr);
    File_Writer(const File_Writer&) = delete;
    File_Writer& operator=(const File_Writer&) = delete;
    // An unfinished writer counts as failed: its temporary is removed.
    ~File_Writer();

    bool is_open() const { return stream_ != nullptr; }
    std::FILE* get() const { return stream_; }
    // The temporary being written, or nullptr when writing directly or
    // once finished.
    const char* Temporary_Path() const { return temporary_ ? names_.get() + temp_offset_ : nullptr; }
    // Marks a write as failed when the stream reports an error.
    void Note(bool ok) override { failed_ = failed_ || !ok; }
    bool Write(const void* bytes, size_t count) override;
    // Flushes and closes, then renames the temporary into place. True only
    // when every write, the close and the rename succeeded.
    bool Finish();

private:
    void Drop_Temporary();

    std::FILE* stream_ = nullptr;
    Heap_Array<char> names_;  // the target's resolved name, then the temporary's
    size_t temp_offset_ = 0;
    Temporary_File_Slot* slot_ = nullptr;
    bool temporary_ = false;
    bool failed_ = false;
};

}  // namespace oskel
