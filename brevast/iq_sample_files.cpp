#include "brevast/iq_sample_files.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "support/byte_order.h"
#include "support/file_stream.h"
#include "support/number_text.h"

namespace oskel {

namespace {

constexpr size_t kChunkPairs = 4096;

}  // namespace

void Put_IQ_Text(Byte_Sink& sink, const double* i_values, const double* q_values, size_t n) {
    // Lines of "%15.10le,%15.10le\n".
    Text_Block_Writer text(sink);
    for (size_t k = 0; k < n; ++k) {
        text.Real(i_values[k], 10, 15, false);
        text.Char(',');
        text.Real(q_values[k], 10, 15, false);
        text.Char('\n');
    }
    text.Flush();
}

int32_t Write_IQ_Text_File(const char* path, const double* i_values, const double* q_values, int32_t n) {
    File_Writer file(path, "w");
    if (!file.is_open()) return 1;
    Put_IQ_Text(file, i_values, q_values, n > 0 ? static_cast<size_t>(n) : 0);
    return file.Finish() ? 0 : 1;
}

int32_t Read_IQ_Text_File(const char* path, double* i_values, double* q_values, uint32_t n) {
    uint32_t converted = 0;
    return Read_IQ_Text_Pairs(path, i_values, q_values, n, &converted);
}

int32_t Read_IQ_Text_Pairs(const char* path, double* i_values, double* q_values, uint32_t n, uint32_t* converted) {
    *converted = 0;
    File_Reader file(path, "r");
    if (!file.is_open()) return -1;
    Number_Text_Reader reader(file.get());
    double i_value = 0.0;
    double q_value = 0.0;
    bool leading = true;
    for (uint32_t k = 0; k < n; ++k) {
        // A failed conversion leaves its temporaries as they were. Once
        // the text has ended nothing more can convert.
        const int result = reader.Read_Pair(&i_value, &q_value);
        if (result == EOF) {
            for (; k < n; ++k) {
                i_values[k] = i_value;
                q_values[k] = q_value;
            }
            break;
        }
        leading = leading && result == 2;
        if (leading) ++*converted;
        i_values[k] = i_value;
        q_values[k] = q_value;
    }
    return reader.failed() ? -1 : 0;
}

int32_t Count_IQ_Text_Pairs(const char* path, int32_t* count) {
    File_Reader file(path, "r");
    if (!file.is_open()) return -1;
    Number_Text_Reader reader(file.get());
    int32_t pairs = 0;
    double i_value = 0.0;
    double q_value = 0.0;
    // The count stops at the signed 32-bit limit; the file format cannot
    // describe more samples than that anyway.
    while (pairs < INT32_MAX && reader.Read_Pair(&i_value, &q_value) == 2) ++pairs;
    if (reader.failed()) return -1;
    *count = pairs;
    return 0;
}

int32_t Count_IQ_Text_Pairs_Keeping(const char* path, Heap_Array<double>* i_kept, Heap_Array<double>* q_kept,
                                    int32_t* count) {
    File_Reader file(path, "r");
    if (!file.is_open()) return -1;
    // A stream other than a regular file (a pipe) is read twice, as the
    // caller reads any file it was not given the values of.
    Heap_Array<double> i_values;
    Heap_Array<double> q_values;
    size_t capacity = kChunkPairs;
    bool keeping = file.Remaining_Bytes() >= 0 && i_values.Allocate(capacity) && q_values.Allocate(capacity);
    Number_Text_Reader reader(file.get());
    int32_t pairs_read = 0;
    double i_value = 0.0;
    double q_value = 0.0;
    // The count stops where Count_IQ_Text_Pairs stops.
    while (pairs_read < INT32_MAX && reader.Read_Pair(&i_value, &q_value) == 2) {
        if (keeping && static_cast<size_t>(pairs_read) == capacity) {
            // Grown by half: a large block grows where it lies, so the
            // kept values never take more than 1.5 times their room.
            const size_t larger = capacity + capacity / 2;
            if (i_values.Resize(larger) && q_values.Resize(larger)) {
                capacity = larger;
            } else {
                // Without memory for the values the count goes on alone.
                keeping = false;
                i_values.Release();
                q_values.Release();
            }
        }
        if (keeping) {
            i_values[static_cast<size_t>(pairs_read)] = i_value;
            q_values[static_cast<size_t>(pairs_read)] = q_value;
        }
        ++pairs_read;
    }
    if (reader.failed()) return -1;
    if (keeping) {
        // Cut to the values read; a cut that fails leaves the larger
        // block, which holds the same values.
        const size_t kept = static_cast<size_t>(pairs_read);
        static_cast<void>(i_values.Resize(kept));
        static_cast<void>(q_values.Resize(kept));
        *i_kept = std::move(i_values);
        *q_kept = std::move(q_values);
    }
    *count = pairs_read;
    return 0;
}

int32_t Write_IQ_Binary_File(const char* path, const double* i_values, const double* q_values, int32_t n) {
    File_Writer file(path, "wb");
    if (!file.is_open()) return 1;
    unsigned char chunk[kChunkPairs * 16];
    for (int32_t k = 0; k < n;) {
        size_t used = 0;
        for (; k < n && used < sizeof chunk; ++k, used += 16) {
            Store_Le_Real(i_values[k], chunk + used);
            Store_Le_Real(q_values[k], chunk + used + 8);
        }
        file.Write(chunk, used);
    }
    return file.Finish() ? 0 : 1;
}

int32_t Read_IQ_Binary_File(const char* path, double* i_values, double* q_values, int32_t n) {
    File_Reader file(path, "rb");
    if (!file.is_open()) return 1;
    unsigned char chunk[kChunkPairs * 16];
    double value = 0.0;    // one temporary serves both components
    size_t available = 0;  // whole values left in the chunk
    size_t next = 0;
    bool at_end = false;
    auto take = [&](double* out) {
        if (next == available && !at_end) {
            const size_t got = std::fread(chunk, 8, sizeof chunk / 8, file.get());
            at_end = got < sizeof chunk / 8;
            available = got;
            next = 0;
        }
        if (next < available) value = Load_Le_Real(chunk + 8 * next++);
        *out = value;
    };
    for (int32_t k = 0; k < n; ++k) {
        take(&i_values[k]);
        take(&q_values[k]);
    }
    return 0;
}

}  // namespace oskel
