// Pieces shared by the waveform file units of the in-memory API: inputs
// read in blocks, outputs that appear whole or not at all, and the readers
// and writers of each format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brevast/tag_scanner.h"
#include "oskel/error.hpp"
#include "oskel/thread_pool.hpp"
#include "oskel/waveform_io.hpp"
#include "support/range_runner.h"
#include "support/file_stream.h"
#include "support/heap_array.h"
#include "support/interrupts_held.h"
#include "support/worker_pool.h"

namespace oskel::api::detail {

// The name a message gives a path: "-" reads as standard input or output.
std::string Input_Name(const std::string& path);
std::string Output_Name(const std::string& path);

// The bytes of an input in order, from a stream or from memory. Readers
// take them in blocks of their own bounded size, so no input is held whole
// unless it has to be; a stream's read failure is kept as error().
class Byte_Source {
public:
    // size: the bytes a regular file holds, -1 when unknown.
    Byte_Source(std::FILE* stream, long long size) : stream_(stream), size_(size) {}
    Byte_Source(const unsigned char* data, size_t size)
        : data_(data), size_(static_cast<long long>(size)) {}

    // Up to count bytes into out; fewer only at the end or on a failure.
    size_t Read(unsigned char* out, size_t count);
    // The first bytes, up to count, without taking them: Read still
    // delivers them (count at most kPeekLimit).
    std::span<const unsigned char> Peek(size_t count);
    // Bytes not yet read, -1 when unknown.
    long long Remaining() const { return size_ < 0 ? -1 : size_ > consumed_ ? size_ - consumed_ : 0; }
    // Bytes delivered by Read so far.
    long long consumed() const { return consumed_; }
    // The system's reason when a read failed, else 0.
    int error() const { return error_; }

    static constexpr size_t kPeekLimit = 64 * 1024;

private:
    std::FILE* stream_ = nullptr;
    const unsigned char* data_ = nullptr;
    long long size_ = -1;
    long long consumed_ = 0;
    long long memory_position_ = 0;
    std::vector<unsigned char> peeked_;
    size_t peek_used_ = 0;
    int error_ = 0;
};

// Room for n samples in the arrays of an empty waveform, on huge pages
// where the system grants them: a long waveform's pages are then faulted
// in 2 MiB at a time instead of 4 KiB, and with a runner faulted in by
// its threads at once (where the system can), so the arrays' filling
// finds them present. The arrays stay empty.
void Reserve_Samples(Waveform* wave, size_t n, Range_Runner* runner = nullptr);
// Reserve_Samples, then both arrays sized n (value-initialised, as a
// vector must be), each on a thread of its own when there is a runner.
void Size_Samples(Waveform* wave, size_t n, Range_Runner* runner = nullptr);

// Every byte left in a source, appended to *bytes in blocks.
Error Read_Rest(const std::string& name, Byte_Source& in, std::vector<unsigned char>* bytes);

// A whole input in memory, for the formats read whole (a SigMF recording's
// files, a MATLAB file's image). regular is false for pipes, terminals and
// devices (and standard input unless redirected from a file).
struct Input_Bytes {
    std::vector<unsigned char> bytes;  // size + 1 bytes, the last one 0
    size_t size = 0;
    bool regular = false;
};
Error Read_All(const std::string& path, Input_Bytes* input);

// A copy of bytes in an anonymous in-memory file, so readers that take a
// path can read data that came from a pipe; the file goes with its owner.
class Memory_File {
public:
    Memory_File() = default;
    Memory_File(const Memory_File&) = delete;
    Memory_File& operator=(const Memory_File&) = delete;
    ~Memory_File();
    Error Create(const unsigned char* bytes, size_t size);
    std::string path() const;

private:
    int fd_ = -1;
};

// An output file, or standard output for "-", written through a block
// buffer. A file is written through File_Writer, so it appears whole or
// not at all; Finish reports the system's reason for any failure.
class Output_File final : public Byte_Sink {
public:
    Output_File() = default;
    Output_File(const Output_File&) = delete;
    Output_File& operator=(const Output_File&) = delete;
    ~Output_File();

    // slot, when not null, publishes the temporary's name while writing.
    Error Open(const std::string& path, Temporary_File_Slot* slot = nullptr);
    bool Write(const void* bytes, size_t count) override;
    // A write that a writer found it could not make fails the file.
    void Note(bool ok) override;
    void Put(char c) {
        if (used_ == kBlock) Flush();
        block_[used_++] = static_cast<unsigned char>(c);
    }
    // Room for at least count bytes at the end of the buffer.
    unsigned char* Reserve(size_t count) {
        if (used_ + count > kBlock) Flush();
        return block_.get() + used_;
    }
    void Commit(size_t count) { used_ += count; }
    Error Finish();

    static constexpr size_t kBlock = 256 * 1024;

private:
    void Flush();
    void Send(const unsigned char* bytes, size_t count);

    std::unique_ptr<File_Writer> file_;
    bool to_stdout_ = false;
    bool guarded_ = false;  // a slot is published: hold interrupts at create and rename
    bool failed_ = false;
    int errno_ = 0;
    std::string path_;
    std::unique_ptr<unsigned char[]> block_;
    size_t used_ = 0;
};

// Readers of the plain formats; name is what messages call the file. A
// header's claims are checked against the bytes the source holds before
// anything is allocated for them, and the data are read in blocks.
Error Read_Text(const std::string& name, Byte_Source& in, bool allow_partial, Waveform* out, Warnings* warnings);
Error Read_Int16(const std::string& name, Byte_Source& in, Waveform* out);
Error Read_Float32(const std::string& name, Byte_Source& in, Waveform* out);
Error Read_Float64(const std::string& name, Byte_Source& in, Waveform* out);
Error Read_Npy(const std::string& name, Byte_Source& in, Waveform* out);
// The longest text line and .npy header read.
inline constexpr size_t TEXT_LINE_LIMIT = 1024 * 1024;
inline constexpr size_t NPY_HEADER_LIMIT = 1024 * 1024;

// Checks that a waveform can be written in the format before any file is
// opened; then the writers put it out.
Error Check_Int16(const std::string& name, std::span<const double> i, std::span<const double> q);
Error Check_Float32(const std::string& name, std::span<const double> i, std::span<const double> q);
void Write_Text(Output_File& out, std::span<const double> i, std::span<const double> q);
void Write_Int16(Output_File& out, std::span<const double> i, std::span<const double> q);
void Write_Float32(Output_File& out, std::span<const double> i, std::span<const double> q);
void Write_Float64(Output_File& out, std::span<const double> i, std::span<const double> q);
void Write_Npy(Output_File& out, Npy_Type type, std::span<const double> i, std::span<const double> q);

// SigMF recordings from and into the two files beside each other; path
// names either (or neither: the base name).
Error Read_Sigmf(const std::string& path, Waveform* out);
Error Write_Sigmf(const std::string& path, const Write_Options& options, std::span<const double> i,
                  std::span<const double> q);

// MATLAB files, through the matio library: read from a path (standard
// input comes as a Memory_File's), written through Output_File.
Error Read_Mat(const std::string& path, const std::string& name, const Read_Options& options, Waveform* out);
Error Write_Mat(const std::string& path, const Write_Options& options, std::span<const double> i,
                std::span<const double> q);

// The text reader's reading of one real at p (advanced past it), its test
// for a header line and its blanks, for the other text layouts.
enum class Text_Number { Ok, Missing, Not_Finite };
Text_Number Parse_Text_Real(const unsigned char*& p, const unsigned char* end, double* value);
bool Is_Text_Header(const unsigned char* p, const unsigned char* end);
// Blanks as the text reader takes them: spaces, tabs, \v, \f and \r.
bool Is_Text_Blank(unsigned char c);
const unsigned char* Skip_Text_Blanks(const unsigned char* p, const unsigned char* end);

// The text layouts beyond I/Q pairs (complex numbers a line, a time
// column, a (2, N) array), told apart by the first lines with numbers.
// handled is false for I/Q pairs, which Read_Text reads itself.
Error Read_Text_Forms(const std::string& name, const unsigned char* data, size_t size, bool allow_partial,
                      Waveform* out, Warnings* warnings, bool* handled);
// True when the first line with numbers in data (its complete lines)
// starts one of those layouts.
bool Is_Text_Form(const unsigned char* data, size_t size);

// Tagged files, read from a path or from memory by the brevast readers.
Error Read_Tagged_Header(const Tag_Source& source, const std::string& name, Tagged_Header* header);
Error Read_Tagged(const Tag_Source& source, const std::string& name, Waveform* out, Tagged_Header* header,
                  int32_t threads = 1, const Thread_Pool* pool = nullptr);
// Write_Waveform; for a tagged file also, after a complete write, the
// samples as Read_Waveform reads them from it (as Write_Tagged gives
// them); as_read stays empty for other formats and on any error.
Error Write_Waveform_As_Read(const std::string& path, const Write_Options& options, std::span<const double> i,
                             std::span<const double> q, Warnings* warnings, Waveform* as_read);
// Bad_Setting (field "threads") for a Read_Options or Write_Options
// thread count outside 1 ... IO_MAX_THREADS when no pool is lent.
Error Check_Io_Threads(int32_t threads, const Thread_Pool* lent);

// The threads of one call: the pool the caller lends, else one started for
// the call when threads > 1; the caller alone when neither has a second
// thread or when worth is false (too little work to split).
class Call_Threads {
public:
    Call_Threads(const Thread_Pool* lent, int32_t threads, bool worth = true) {
        if (!worth) return;
        if (lent != nullptr) {
            if (lent->threads() > 1) runner_ = lent->runner();
        } else if (threads > 1) {
            own_.emplace(threads);
            runner_ = &*own_;
        }
    }
    Call_Threads(const Call_Threads&) = delete;
    Call_Threads& operator=(const Call_Threads&) = delete;
    Range_Runner* runner() const { return runner_; }

private:
    std::optional<Worker_Pool> own_;
    Range_Runner* runner_ = nullptr;
};
// as_read (may be null): after a complete write, the samples as
// Read_Tagged gives them from the file, made from the records written.
Error Write_Tagged(const std::string& path, const Write_Options& options, std::span<const double> i,
                   std::span<const double> q, Warnings* warnings, Waveform* as_read = nullptr);

// Printable text of a line for a message: other bytes as \xNN, at most
// about 60 characters. binary is set when the text held control bytes.
std::string Shown_Text(const unsigned char* first, const unsigned char* last, bool* binary = nullptr);

}  // namespace oskel::api::detail
