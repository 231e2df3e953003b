/*
 * Moves arrays of doubles to and from files, as decimal text or as 8-byte little-endian values.
 * The writers collect output in a block, pass it to the file and let Finish decide the result. The
 * readers that take a count fill the array to its end even when the input runs short.
 */
#include "support/real_sample_files.h"

#include <cstdio>
#include <cstring>

#include "support/byte_order.h"
#include "support/file_stream.h"
#include "support/number_text.h"

namespace oskel {

namespace {

constexpr size_t kChunkValues = 8192;

}  // namespace

int32_t Write_Real_Text_File(const char* path, const double* values, int32_t n) {
    File_Writer file(path, "w");
    if (!file.is_open()) return 1;
    // Lines of "%16.15lf\n".
    Text_Block_Writer text(file);
    for (int32_t k = 0; k < n; ++k) {
        text.Real(values[k], 15, 16, true);
        text.Char('\n');
    }
    // The last, partly filled block is still in memory here, so it must go out before Finish
    // settles the result.
    text.Flush();
    return file.Finish() ? 0 : 1;
}

int32_t Read_Real_Text_Lines(const char* path, double* values, size_t capacity, size_t* stored) {
    File_Reader file(path, "r");
    if (!file.is_open()) return -1;
    char line[128];
    size_t count = 0;
    int32_t status = 0;
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        // The test follows a successful fgets, so a file of exactly capacity pieces returns 0 and
        // only a further piece gives -2.
        if (count == capacity) {
            status = -2;
            break;
        }
        // As atof: strtod of the line, 0 where no number starts.
        Text_To_Real(line, line + std::strlen(line), &values[count++]);
    }
    // fgets returns null both at the end and on an error; a read error takes precedence over the
    // other results.
    if (std::ferror(file.get()) != 0) status = -1;
    if (stored != nullptr) *stored = count;
    return status;
}

int32_t Read_Real_Text_File(const char* path, double* values, uint32_t n) {
    File_Reader file(path, "r");
    if (!file.is_open()) return -1;
    Number_Text_Reader reader(file.get());
    double value = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
        // A text that does not convert is not consumed, so nothing after it
        // converts either: the rest repeat the last value.
        if (reader.Read_Number(&value) != 1) {
            // This advances the outer k, so the values already stored stay as they are.
            for (; k < n; ++k) values[k] = value;
            break;
        }
        values[k] = value;
    }
    return reader.failed() ? -1 : 0;
}

int32_t Write_Real_Binary_File(const char* path, const double* values, int32_t n) {
    File_Writer file(path, "wb");
    if (!file.is_open()) return 1;
    unsigned char chunk[kChunkValues * 8];
    for (int32_t k = 0; k < n;) {
        size_t used = 0;
        // The chunk size is a multiple of 8, so used < sizeof chunk leaves room for a whole value.
        // 10000 values go out as 8192 and then 1808.
        for (; k < n && used < sizeof chunk; ++k, used += 8) Store_Le_Real(values[k], chunk + used);
        file.Write(chunk, used);
    }
    return file.Finish() ? 0 : 1;
}

int32_t Read_Real_Binary_File(const char* path, double* values, int32_t n) {
    File_Reader file(path, "rb");
    if (!file.is_open()) return 1;
    unsigned char chunk[kChunkValues * 8];
    double value = 0.0;
    for (int32_t k = 0; k < n;) {
        const size_t want = static_cast<size_t>(n - k) < kChunkValues ? static_cast<size_t>(n - k) : kChunkValues;
        const size_t got = std::fread(chunk, 8, want, file.get());
        for (size_t i = 0; i < got; ++i) values[k++] = Load_Le_Real(chunk + 8 * i);
        // fread counts whole values, so a trailing piece under 8 bytes is dropped. Filling up to n
        // also ends the outer loop; the fill value may come from an earlier chunk.
        if (got < want) {
            if (k > 0) value = values[k - 1];
            for (; k < n; ++k) values[k] = value;
        }
    }
    return 0;
}

}  // namespace oskel
