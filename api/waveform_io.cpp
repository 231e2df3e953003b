// Waveform files of every format into and out of arrays: the choice of
// format, whole inputs in memory, outputs written whole or not at all.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "api/waveform_io_internal.h"
#include "oskel/waveform_io.hpp"
#include "support/huge_pages.h"

namespace oskel::api {

namespace detail {

// Reads and writes I/Q waveforms in several file formats, with "-" standing for standard input or
// output. On reading, the format comes from the options, then the extension, then, for standard
// input, the first bytes; the chosen reader gets a path, a whole buffer or a Byte_Source that can
// peek ahead. On writing, lengths, thread count and sample values are checked before Output_File
// opens its target. Format writers then push bytes through its block, a failure sticks in the
// object, and Finish must come last to report it. The public entry points turn std::bad_alloc into
// an error value.
std::string Input_Name(const std::string& path) { return path == "-" ? "standard input" : path; }
std::string Output_Name(const std::string& path) { return path == "-" ? "standard output" : path; }

namespace {

// A library call can fail without setting errno; EIO then stands in, so an error does not carry
// the code for success. Callers set errno to 0 first so that a stale value is not reported.
int Reason(int saved) { return saved != 0 ? saved : EIO; }

}  // namespace

// Delivers peeked bytes first, then continues from memory or the stream. A result below count
// means the input has ended or failed; error() tells which. Read_Rest relies on this to stop.
size_t Byte_Source::Read(unsigned char* out, size_t count) {
    size_t done = 0;
    if (peek_used_ < peeked_.size()) {
        done = std::min(count, peeked_.size() - peek_used_);
        std::memcpy(out, peeked_.data() + peek_used_, done);
        peek_used_ += done;
    }
    // An error is sticky: once set, the stream is not touched again, though peeked bytes are still
    // handed out above.
    if (done < count && error_ == 0) {
        if (stream_ == nullptr) {
            const long long left = size_ - memory_position_;
            // A negative remainder is taken as zero, because the cast to size_t would otherwise
            // turn it into a huge count.
            const size_t take = std::min(count - done, static_cast<size_t>(left > 0 ? left : 0));
            if (take > 0) std::memcpy(out + done, data_ + memory_position_, take);
            memory_position_ += static_cast<long long>(take);
            done += take;
        } else {
            // fread may return fewer bytes than asked before the end, so the loop goes on until
            // the request is filled or a call yields nothing.
            while (done < count) {
                errno = 0;
                const size_t got = std::fread(out + done, 1, count - done, stream_);
                done += got;
                if (got == 0) {
                    if (std::ferror(stream_) != 0) error_ = Reason(errno);
                    break;
                }
            }
        }
    }
    // Counts bytes handed to the caller, whether they came from the peek buffer or the source.
    consumed_ += static_cast<long long>(done);
    return done;
}

// Shows up to kPeekLimit leading bytes without using them up. The source is read only if nothing
// has been consumed or peeked yet; a later call returns what remains of the first peek, whatever
// its count. The span points into peeked_, so it must not outlive this object.
std::span<const unsigned char> Byte_Source::Peek(size_t count) {
    count = std::min(count, kPeekLimit);
    if (consumed_ == 0 && peeked_.empty()) {
        std::vector<unsigned char> first(count);
        const size_t got = Read(first.data(), count);
        // Read counted these bytes as consumed, but they will be delivered and counted again from
        // peeked_. Without the reset they would count twice.
        consumed_ = 0;
        first.resize(got);
        peeked_ = std::move(first);
        peek_used_ = 0;
    }
    return {peeked_.data() + peek_used_, peeked_.size() - peek_used_};
}

// Reserves room for n samples in both arrays and, given a runner, has threads fault the memory in
// ahead of use. The vectors' sizes do not change, so callers still have to add the elements.
void Reserve_Samples(Waveform* wave, size_t n, Range_Runner* runner) {
    for (std::vector<double>* v : {&wave->i, &wave->q}) {
        v->reserve(n);
        Advise_Huge_Pages(v->data(), n * sizeof(double));
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        // Without a runner the pages are left to be faulted in as they are written.
        if (runner == nullptr) continue;
        // Whole pages of the block, a range of them per thread; a system
        // that declines leaves them to the first write.
        const auto start = reinterpret_cast<uintptr_t>(v->data());
        // The start is rounded up and the end down, so that only huge pages wholly inside the
        // block are touched. If the page were 2 MiB, a block from 3 to 9 MiB would give first = 4
        // and last = 8 MiB, two pages. The masks need HUGE_PAGE_BYTES to be a power of two.
        const uintptr_t first = (start + HUGE_PAGE_BYTES - 1) & ~static_cast<uintptr_t>(HUGE_PAGE_BYTES - 1);
        const uintptr_t last = (start + n * sizeof(double)) & ~static_cast<uintptr_t>(HUGE_PAGE_BYTES - 1);
        // A small block may contain no whole page; last can then lie below first, and the unsigned
        // difference below would wrap.
        if (last <= first) continue;
        Parallel_For(runner, static_cast<int64_t>((last - first) / HUGE_PAGE_BYTES), 1, [&](int64_t begin, int64_t end) {
            // The result is ignored on purpose: populating only saves time later, and the memory
            // is usable without it.
            madvise(reinterpret_cast<void*>(first + static_cast<uintptr_t>(begin) * HUGE_PAGE_BYTES),
                    static_cast<size_t>(end - begin) * HUGE_PAGE_BYTES, MADV_POPULATE_WRITE);
        });
#else
        (void)runner;
#endif
    }
}

// Gives both arrays exactly n zero samples, ready to be written by index.
void Size_Samples(Waveform* wave, size_t n, Range_Runner* runner) {
    Reserve_Samples(wave, n, runner);
    std::vector<double>* const parts[2] = {&wave->i, &wave->q};
    Parallel_For(runner, 2, 1, [&](int64_t begin, int64_t end) {
        for (int64_t c = begin; c < end; ++c) parts[c]->assign(n, 0.0);
    });
}

// Appends the remaining input to bytes, keeping what the vector already holds. The length need not
// be known, which suits pipes. On an error the bytes read so far stay in the vector.
Error Read_Rest(const std::string& name, Byte_Source& in, std::vector<unsigned char>* bytes) {
    constexpr size_t kBlock = 256 * 1024;
    for (;;) {
        const size_t size = bytes->size();
        bytes->resize(size + kBlock);
        const size_t got = in.Read(bytes->data() + size, kBlock);
        // Trims the unused part of the block. An input of 600 KiB arrives as 256, 256 and 88 KiB,
        // and the short third read ends the loop; one of exactly 512 KiB needs a third read that
        // returns 0.
        bytes->resize(size + got);
        if (got < kBlock) break;
    }
    return in.error() != 0 ? File_Error(name, in.error()) : Error{};
}

namespace {

// The stream of path ("-": standard input) opened for reading, refused when
// it is a directory; size is a regular file's bytes from where the stream
// stands, else -1.
Error Open_Input(const std::string& path, std::optional<File_Reader>* file, std::FILE** stream, bool* regular,
                 long long* size) {
    *stream = stdin;
    if (path != "-") {
        errno = 0;
        // The reader lives in the caller's optional, which must outlast the use of *stream. For
        // standard input the optional stays empty, so stdin is not closed here.
        file->emplace(path.c_str(), "rb");
        if (!(*file)->is_open()) return File_Error(path, Reason(errno));
        *stream = (*file)->get();
    }
    const std::string name = Input_Name(path);
    struct stat info {};
    if (fstat(fileno(*stream), &info) != 0) return File_Error(name, Reason(errno));
    // Opening a directory for reading can succeed on Linux and fail only at the first read, so it
    // is refused here with a clear reason.
    if (S_ISDIR(info.st_mode)) return File_Error(name, EISDIR);
    *regular = S_ISREG(info.st_mode);
    *size = -1;
    // For a redirected file of 1000 bytes with 200 already read, the size becomes 800. A failed
    // ftell gives -1, which counts as position 0.
    if (*regular) {
        // Standard input may have been read from already.
        const long position = path == "-" ? std::ftell(*stream) : 0;
        *size = static_cast<long long>(info.st_size) - (position > 0 ? position : 0);
    }
    return {};
}

}  // namespace

// Loads a whole input and appends one zero byte as a terminator. input->size is taken before that
// byte is added, so it is one less than bytes.size().
Error Read_All(const std::string& path, Input_Bytes* input) {
    std::optional<File_Reader> file;
    std::FILE* stream = nullptr;
    long long size = -1;
    if (Error e = Open_Input(path, &file, &stream, &input->regular, &size)) return e;
    Byte_Source in(stream, size);
    input->bytes.clear();
    if (Error e = Read_Rest(Input_Name(path), in, &input->bytes)) return e;
    input->size = input->bytes.size();
    input->bytes.push_back(0);
    return {};
}

// Closing the descriptor drops this object's hold on the in-memory file, and path() stops naming
// it. The object must therefore live until the reader given that path is done.
Memory_File::~Memory_File() {
    if (fd_ >= 0) close(fd_);
}

// Copies the bytes into an anonymous file that has no name on disk and is closed on exec. An empty
// input gives an empty file and succeeds.
Error Memory_File::Create(const unsigned char* bytes, size_t size) {
    fd_ = memfd_create("oskel-input", MFD_CLOEXEC);
    if (fd_ < 0) return File_Error("an in-memory copy of the input", Reason(errno));
    size_t done = 0;
    while (done < size) {
        const ssize_t put = write(fd_, bytes + done, size - done);
        // An interrupted write has stored nothing and is tried again. A result of 0 counts as a
        // failure below, since repeating it could loop forever.
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return File_Error("an in-memory copy of the input", Reason(errno));
        done += static_cast<size_t>(put);
    }
    return {};
}

// Opening this path on Linux gives a new file description that starts at offset 0, so the write
// position left at the end by Create does not matter.
std::string Memory_File::path() const { return "/proc/self/fd/" + std::to_string(fd_); }

Output_File::~Output_File() = default;

// Must succeed before Write or Finish is used. For "-" no File_Writer is made and file_ stays
// null; to_stdout_ then steers Send and Finish to stdout.
Error Output_File::Open(const std::string& path, Temporary_File_Slot* slot) {
    path_ = path;
    // The block is allocated before the file is opened, so running out of memory here leaves
    // nothing behind at the path.
    block_.reset(new (std::nothrow) unsigned char[kBlock]);
    if (!block_) return Make_Error(Error_Kind::Memory, Output_Name(path) + ": not enough memory");
    if (path == "-") {
        to_stdout_ = true;
        return {};
    }
    errno = 0;
    {
        // A signal that arrives while the temporary is created is held
        // until its name is published, so the handler can remove it.
        guarded_ = slot != nullptr;
        // The hold ends with this scope, before the result is examined. Without a slot there is no
        // published name to guard, so guarded_ is false and is passed on as such.
        const Interrupts_Held held(guarded_);
        file_.reset(new (std::nothrow) File_Writer(path.c_str(), "wb", slot));
    }
    if (!file_) return Make_Error(Error_Kind::Memory, path + ": not enough memory");
    if (!file_->is_open()) return File_Error(path, Reason(errno));
    return {};
}

// Gathers small writes in the block. The result reports failure of this or an earlier write; true
// does not mean the bytes have reached the file, since they may still sit in the block until
// Finish.
bool Output_File::Write(const void* bytes, size_t count) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    if (count >= kBlock) {
        // A long run (a data section laid out whole) goes out as it is,
        // after what the block holds, without passing through the block.
        Flush();
        Send(p, count);
        return !failed_;
    }
    while (count > 0) {
        // A full block is sent only when more bytes arrive. With 10 bytes free, a 30-byte write
        // copies 10, flushes, and puts the other 20 at the front.
        if (used_ == kBlock) Flush();
        const size_t take = std::min(count, kBlock - used_);
        std::memcpy(block_.get() + used_, p, take);
        used_ += take;
        p += take;
        count -= take;
    }
    return !failed_;
}

// Lets a caller record a failure found outside Send, with EIO as the reason. The first failure
// wins; later ones do not replace its code.
void Output_File::Note(bool ok) {
    if (ok || failed_) return;
    failed_ = true;
    errno_ = EIO;
}

void Output_File::Send(const unsigned char* bytes, size_t count) {
    // After one failure nothing more is sent, so no later bytes land after a gap and errno_ keeps
    // the first reason.
    if (failed_) return;
    errno = 0;
    const bool ok = to_stdout_ ? std::fwrite(bytes, 1, count, stdout) == count : file_->Write(bytes, count);
    if (!ok) {
        failed_ = true;
        errno_ = Reason(errno);
    }
}

void Output_File::Flush() {
    if (used_ == 0) return;
    Send(block_.get(), used_);
    // Cleared even when the send failed, so that Write always finds room in the block and its loop
    // ends.
    used_ = 0;
}

// Sends what the block still holds, completes the output and returns the first recorded reason on
// failure. For a file it also destroys the writer, so nothing may be written afterwards and Finish
// may not be called twice.
Error Output_File::Finish() {
    Flush();
    if (to_stdout_) {
        errno = 0;
        // stdout has a buffer of its own, so a full disk or closed pipe may only show at fflush.
        // ferror also catches an earlier failure on the stream.
        if (!failed_ && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
            failed_ = true;
            errno_ = Reason(errno);
        }
        return failed_ ? File_Error(Output_Name(path_), errno_) : Error{};
    }
    errno = 0;
    bool finished = false;
    {
        const Interrupts_Held held(guarded_);
        finished = file_->Finish();
    }
    // An earlier write failure keeps its own reason; errno from the finishing step is used only
    // when there was none.
    if (!finished && !failed_) errno_ = Reason(errno);
    file_.reset();
    return finished ? Error{} : File_Error(path_, errno_);
}

// Makes bytes printable for a message and tells through binary, if given, whether a control
// character other than tab was seen. The bytes 41 09 01 in hex become A\t\x01 and set the flag.
std::string Shown_Text(const unsigned char* first, const unsigned char* last, bool* binary) {
    std::string shown;
    bool control = false;
    for (const unsigned char* p = first; p != last; ++p) {
        if (*p < 0x20 && *p != '\t') control = true;
        if (*p == 0x7F) control = true;
        // The limit is tested before a byte is added, so an escape may carry the text from 59 to
        // 63 characters before the dots. Bytes past the cut are not examined for the flag.
        if (shown.size() >= 60) {
            shown += "...";
            break;
        }
        if (*p >= 0x20 && *p < 0x7F) {
            shown += static_cast<char>(*p);
        } else if (*p == '\t') {
            shown += "\\t";
        } else if (*p >= 0x80) {
            // UTF-8 text passes; it is not a sign of binary data.
            shown += static_cast<char>(*p);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", *p);
            shown += escape;
        }
    }
    if (binary != nullptr) *binary = control;
    return shown;
}

}  // namespace detail

namespace {

struct Format_Entry {
    File_Format format;
    const char* name;
};
// Serves both directions, Format_Name and Parse_Format_Name, so a new format needs an entry here
// to be named or parsed.
constexpr Format_Entry kFormats[] = {
    {File_Format::Automatic, "auto"}, {File_Format::Tagged, "tagged"},   {File_Format::Text, "text"},
    {File_Format::Int16, "int16"},    {File_Format::Float32, "float32"}, {File_Format::Npy, "npy"},
    {File_Format::Sigmf, "sigmf"},    {File_Format::Mat, "mat"},
};

struct Extension_Entry {
    const char* extension;
    File_Format format;
};
// Entries must be lower case and include the dot, because Format_From_Extension lowers the path's
// extension and compares it whole.
constexpr Extension_Entry kExtensions[] = {
    {".wv", File_Format::Tagged},    {".wave", File_Format::Tagged}, {".wvf", File_Format::Tagged},
    {".txt", File_Format::Text},     {".csv", File_Format::Text},    {".iq", File_Format::Text},
    {".dat", File_Format::Text},     {".i16", File_Format::Int16},   {".int16", File_Format::Int16},
    {".sc16", File_Format::Int16},   {".f32", File_Format::Float32}, {".cf32", File_Format::Float32},
    {".fc32", File_Format::Float32}, {".npy", File_Format::Npy},
    {".sigmf-meta", File_Format::Sigmf}, {".sigmf-data", File_Format::Sigmf}, {".mat", File_Format::Mat},
};

// The format of standard input, from its first bytes.
File_Format Sniff(std::span<const unsigned char> first) {
    const unsigned char* data = first.data();
    const size_t size = first.size();
    if (size >= 6 && std::memcmp(data, "\x93NUMPY", 6) == 0) return File_Format::Npy;
    // A MAT header is 128 bytes long and ends in a two-byte endian mark, "IM" or "MI". The size
    // test comes first so that memcmp stays within the peeked bytes.
    if (size >= 128 && std::memcmp(data, "MATLAB ", 7) == 0 &&
        (std::memcmp(data + 126, "IM", 2) == 0 || std::memcmp(data + 126, "MI", 2) == 0)) {
        return File_Format::Mat;
    }
    // The first character that is not blank decides: a brace means tagged, anything else text. Raw
    // int16 or float32 samples have no signature, so on standard input those formats must be named
    // in the options.
    for (size_t k = 0; k < size; ++k) {
        if (data[k] == ' ' || data[k] == '\t' || data[k] == '\r' || data[k] == '\n') continue;
        return data[k] == '{' ? File_Format::Tagged : File_Format::Text;
    }
    return File_Format::Text;
}

Error Unknown_Extension(const std::string& path) {
    return Make_Error(Error_Kind::Bad_Setting,
                      path +
                          ": the extension names no known format (.wv tagged; .txt .csv .iq .dat text; .i16 int16; "
                          ".f32 float32; .npy; .sigmf-meta .sigmf-data sigmf; .mat): name the format");
}

// Settles the format, then picks the way in: by path for formats that need one, in place for
// regular tagged files, otherwise through a Byte_Source. An empty result is not refused here;
// Read_Waveform does that.
Error Read_Any(const std::string& path, const Read_Options& options, Waveform* out, Tagged_Header* header,
               Warnings* warnings) {
    File_Format format = options.format;
    if (format == File_Format::Automatic && path != "-") {
        format = Format_From_Extension(path);
        if (format == File_Format::Automatic) return Unknown_Extension(path);
    }
    const std::string name = detail::Input_Name(path);
    if (format == File_Format::Sigmf) return detail::Read_Sigmf(path, out);
    if (format == File_Format::Mat && path != "-") {
        // The library reads a regular file in place; anything else (a
        // pipe, a device) and a missing file go the way of every input.
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return detail::Read_Mat(path, name, options, out);
    }
    std::optional<File_Reader> file;
    std::FILE* stream = nullptr;
    bool regular = false;
    long long size = -1;
    if (Error e = detail::Open_Input(path, &file, &stream, &regular, &size)) return e;
    if (format == File_Format::Tagged && regular && path != "-") {
        // A regular file is read in place by the tagged readers, which pass
        // over it more than once.
        return detail::Read_Tagged(Tag_Source::File(path.c_str()), name, out, header, options.threads, options.pool);
    }
    detail::Byte_Source in(stream, size);
    // Only standard input can still be Automatic here, as other paths were resolved or refused
    // above. Peek does not use up the bytes, so the chosen reader sees the input from its start.
    if (format == File_Format::Automatic) format = Sniff(in.Peek(detail::Byte_Source::kPeekLimit));
    switch (format) {
        case File_Format::Tagged: {
            // A pipe or device is read whole first, so the readers can pass
            // over it more than once.
            std::vector<unsigned char> bytes;
            if (Error e = detail::Read_Rest(name, in, &bytes)) return e;
            return detail::Read_Tagged(Tag_Source::Memory(bytes.data(), bytes.size()), name, out, header,
                                       options.threads, options.pool);
        }
        case File_Format::Text: return detail::Read_Text(name, in, options.allow_partial, out, warnings);
        case File_Format::Int16: return detail::Read_Int16(name, in, out);
        case File_Format::Float32: return detail::Read_Float32(name, in, out);
        case File_Format::Npy: return detail::Read_Npy(name, in, out);
        case File_Format::Mat: {
            // The library reads from a path: the bytes of a pipe or device
            // go into an in-memory file for it.
            std::vector<unsigned char> bytes;
            if (Error e = detail::Read_Rest(name, in, &bytes)) return e;
            detail::Memory_File copy;
            if (Error e = copy.Create(bytes.data(), bytes.size())) return e;
            // The in-memory file now holds the contents, so the vector's memory is released before
            // the reader allocates the samples.
            bytes = {};
            return detail::Read_Mat(copy.path(), name, options, out);
        }
        // Sigmf has returned above and Sniff does not yield Automatic; the cases complete the
        // switch.
        case File_Format::Sigmf:
        case File_Format::Automatic: break;
    }
    return Unknown_Extension(path);
}

// Checks everything it can before opening the output, so a refused setting or sample leaves the
// path untouched by this function. as_read is passed on only for the tagged format.
Error Write_Any(const std::string& path, const Write_Options& options, std::span<const double> i,
                std::span<const double> q, Warnings* warnings, Waveform* as_read = nullptr) {
    const std::string name = detail::Output_Name(path);
    if (i.size() != q.size()) {
        return Setting_Error("iq", name + ": the I and Q arrays differ in length");
    }
    if (Error e = detail::Check_Io_Threads(options.threads, options.pool)) return e;
    // Every reader refuses a file without samples: none is written.
    if (i.empty()) return Make_Error(Error_Kind::Bad_Setting, name + ": no samples to write");
    File_Format format = options.format;
    if (format == File_Format::Automatic) {
        // Standard output has no extension to go by and defaults to text.
        format = path == "-" ? File_Format::Text : Format_From_Extension(path);
        if (format == File_Format::Automatic) return Unknown_Extension(path);
    }
    if (format == File_Format::Tagged) return detail::Write_Tagged(path, options, i, q, warnings, as_read);
    if (format == File_Format::Sigmf) return detail::Write_Sigmf(path, options, i, q);
    if (format == File_Format::Mat) return detail::Write_Mat(path, options, i, q);
    if (format == File_Format::Int16) {
        if (Error e = detail::Check_Int16(name, i, q)) return e;
    }
    if (format == File_Format::Float32 || (format == File_Format::Npy && options.npy_type == Npy_Type::Complex64)) {
        if (Error e = detail::Check_Float32(name, i, q)) return e;
    }
    detail::Output_File out;
    if (Error e = out.Open(path, options.temporary_slot)) return e;
    // These writers return nothing: a failed write is remembered in out, and Finish below turns it
    // into the returned error.
    switch (format) {
        case File_Format::Text: detail::Write_Text(out, i, q); break;
        case File_Format::Int16: detail::Write_Int16(out, i, q); break;
        case File_Format::Float32: detail::Write_Float32(out, i, q); break;
        case File_Format::Npy: detail::Write_Npy(out, options.npy_type, i, q); break;
        case File_Format::Tagged:
        case File_Format::Sigmf:
        case File_Format::Mat:
        case File_Format::Automatic: break;
    }
    return out.Finish();
}

}  // namespace

const char* Format_Name(File_Format format) {
    for (const Format_Entry& e : kFormats) {
        if (e.format == format) return e.name;
    }
    return "auto";
}

// The match is exact and case-sensitive. On false, *format keeps its old value.
bool Parse_Format_Name(const std::string& name, File_Format* format) {
    for (const Format_Entry& e : kFormats) {
        if (name == e.name) {
            *format = e.format;
            return true;
        }
    }
    return false;
}

// Looks only at the last dot, and only if it lies in the last path component: "run.v2.CSV" gives
// ".csv" and text, while "set.1/data" gives Automatic. Case is folded for ASCII letters alone,
// independent of the locale.
File_Format Format_From_Extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return File_Format::Automatic;
    std::string extension = path.substr(dot);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const Extension_Entry& e : kExtensions) {
        if (extension == e.extension) return e.format;
    }
    return File_Format::Automatic;
}

Error Read_Waveform(const std::string& path, const Read_Options& options, Waveform* out, Tagged_Header* header,
                    Warnings* warnings) {
    if (out == nullptr) return Make_Error(Error_Kind::Bad_Setting, "no waveform to read into");
    if (Error e = detail::Check_Io_Threads(options.threads, options.pool)) return e;
    try {
        // Reading goes into a local waveform that is moved to *out only on success, so a failure
        // or a lack of memory leaves the caller's samples as they were.
        Waveform read;
        Error e = Read_Any(path, options, &read, header, warnings);
        if (!e && read.size() == 0) {
            e = Make_Error(Error_Kind::Format, detail::Input_Name(path) + ": holds no samples");
        }
        if (!e) *out = std::move(read);
        return e;
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory, detail::Input_Name(path) + ": not enough memory for this waveform");
    }
}

Error Write_Waveform(const std::string& path, const Write_Options& options, std::span<const double> i,
                     std::span<const double> q, Warnings* warnings) {
    try {
        return Write_Any(path, options, i, q, warnings);
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory, detail::Output_Name(path) + ": not enough memory for this waveform");
    }
}

namespace detail {

// Also passes as_read down for the tagged writer to fill. It is emptied first, so it stays empty
// for other formats, and emptied again if memory runs out, so no partial waveform remains.
Error Write_Waveform_As_Read(const std::string& path, const Write_Options& options, std::span<const double> i,
                             std::span<const double> q, Warnings* warnings, Waveform* as_read) {
    *as_read = Waveform{};
    try {
        return Write_Any(path, options, i, q, warnings, as_read);
    } catch (const std::bad_alloc&) {
        *as_read = Waveform{};
        return Make_Error(Error_Kind::Memory, Output_Name(path) + ": not enough memory for this waveform");
    }
}

// A lent pool makes the thread count irrelevant, so it is not checked then. Otherwise the error
// carries the nearest allowed value: 0 threads gives 1, and a count that is too high gives
// IO_MAX_THREADS.
Error Check_Io_Threads(int32_t threads, const Thread_Pool* lent) {
    if (lent != nullptr || (threads >= 1 && threads <= IO_MAX_THREADS)) return {};
    return Setting_Error("threads", "threads must lie between 1 and " + std::to_string(IO_MAX_THREADS), threads,
                         threads < 1 ? 1.0 : static_cast<double>(IO_MAX_THREADS));
}

}  // namespace detail

// Shorthand that sets only the format and the tagged settings; the remaining options, such as
// threads and the temporary slot, keep their defaults.
Error Write_Waveform(const std::string& path, File_Format format, std::span<const double> i, std::span<const double> q,
                     const Tagged_Output& tagged, Warnings* warnings) {
    Write_Options options;
    options.format = format;
    options.tagged = tagged;
    return Write_Waveform(path, options, i, q, warnings);
}

}  // namespace oskel::api
