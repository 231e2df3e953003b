#include "brevast/tagged_waveform_reader.h"

#include <cmath>
#include <cstdio>

#include "brevast/avx512_intrinsics.h"
#include "brevast/tag_scanner.h"
#include "support/byte_order.h"
#include "support/checked_arithmetic.h"
#include "support/cpu_features.h"

namespace oskel {

namespace {

constexpr size_t kChunkRecords = 4096;

double Sample_Of(uint32_t word) { return static_cast<double>(static_cast<int32_t>(word & CODE_MASK) - CODE_OFFSET); }

// Reads the byte count after a WAVEDATA key. False for a count that is
// negative, not finite or beyond the signed 32-bit range.
bool Read_Byte_Count(Tag_Scanner& scanner, int32_t* records) {
    scanner.Read_Field(';');
    int32_t bytes = 0;
    if (!Truncate_To_Int32(scanner.Token_Value(), &bytes) || bytes < 0) return false;
    *records = bytes / 4 / 2;
    return true;
}

// Whole records the file still holds, or -1 when the size is unknown.
long long Records_Left(const Tag_Scanner& scanner) {
    const long long bytes = scanner.Remaining_Bytes();
    return bytes < 0 ? -1 : bytes / 8;
}

// The samples of count whole records.
void Unpack_Records(const unsigned char* records, size_t count, double* out_i, double* out_q) {
    for (size_t k = 0; k < count; ++k) {
        out_i[k] = Sample_Of(Load_Le32(records + 8 * k));
        out_q[k] = Sample_Of(Load_Le32(records + 8 * k + 4));
    }
}

#if defined(__x86_64__)
// Eight records at a time: on x86-64 each 64-bit lane holds a record's
// in-phase word in its low half; the codes convert to reals exactly.
__attribute__((target("avx512f"))) void Unpack_Records_Avx512(const unsigned char* records, size_t count, double* out_i,
                                                              double* out_q) {
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(CODE_MASK)), offset = _mm256_set1_epi32(CODE_OFFSET);
    size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m512i words = _mm512_loadu_si512(records + 8 * k);
        const __m256i i_words = _mm512_cvtepi64_epi32(words);
        const __m256i q_words = _mm512_cvtepi64_epi32(_mm512_srli_epi64(words, 32));
        _mm512_storeu_pd(out_i + k, _mm512_cvtepi32_pd(_mm256_sub_epi32(_mm256_and_si256(i_words, mask), offset)));
        _mm512_storeu_pd(out_q + k, _mm512_cvtepi32_pd(_mm256_sub_epi32(_mm256_and_si256(q_words, mask), offset)));
    }
    _mm256_zeroupper();
    Unpack_Records(records + 8 * k, count - k, out_i + k, out_q + k);
}
#endif

}  // namespace

void Unpack_Waveform_Records(const unsigned char* records, size_t count, double* i_values, double* q_values) {
#if defined(__x86_64__)
    if (Cpu_Has_Avx512f()) {
        Unpack_Records_Avx512(records, count, i_values, q_values);
        return;
    }
#endif
    Unpack_Records(records, count, i_values, q_values);
}

namespace {

// Reads count records into out_i / out_q (either may be null to discard).
// Records missing at the end of the file repeat the last words read, held
// in *last_i / *last_q. Returns false when the file ended early.
bool Read_Records(Tag_Scanner& scanner, int32_t count, double* out_i, double* out_q, uint32_t* last_i,
                  uint32_t* last_q) {
    unsigned char chunk[kChunkRecords * 8];
    bool complete = true;
    for (int32_t done = 0; done < count;) {
        const size_t want =
            static_cast<size_t>(count - done) < kChunkRecords ? static_cast<size_t>(count - done) : kChunkRecords;
        size_t got = complete ? std::fread(chunk, 8, want, scanner.stream()) : 0;
        if (got < want) complete = false;
        if (got == want && out_i != nullptr && got > 0) {
            Unpack_Waveform_Records(chunk, got, out_i + done, out_q + done);
            *last_i = Load_Le32(chunk + 8 * (got - 1));
            *last_q = Load_Le32(chunk + 8 * (got - 1) + 4);
            done += static_cast<int32_t>(got);
            continue;
        }
        for (size_t k = 0; k < want; ++k, ++done) {
            if (k < got) {
                *last_i = Load_Le32(chunk + 8 * k);
                *last_q = Load_Le32(chunk + 8 * k + 4);
            }
            if (out_i != nullptr) {
                out_i[done] = Sample_Of(*last_i);
                out_q[done] = Sample_Of(*last_q);
            }
        }
    }
    return complete;
}

// Skips count records without storing them.
bool Skip_Records(Tag_Scanner& scanner, int32_t count) {
    if (scanner.Remaining_Bytes() >= 0) {
        return std::fseek(scanner.stream(), static_cast<long>(count) * 8, SEEK_CUR) == 0;
    }
    uint32_t ignored_i = 0, ignored_q = 0;
    return Read_Records(scanner, count, nullptr, nullptr, &ignored_i, &ignored_q);
}

// The byte after a data section must close it.
bool Closing_Brace(Tag_Scanner& scanner) {
    scanner.Read_Byte();
    return scanner.current() == '}';
}

// Finds the next WAVEDATA key; false at the end of the file.
bool Next_Data_Section(Tag_Scanner& scanner) {
    while (scanner.Next_Key()) {
        if (scanner.Token_Is("WAVEDATA:")) return true;
    }
    return false;
}

}  // namespace

int32_t Read_Waveform_Length(const char* path, int32_t* count) {
    return Read_Waveform_Length(Tag_Source::File(path), count);
}

int32_t Read_Waveform_Length(const Tag_Source& source, int32_t* count) {
    return Read_Waveform_Length(source, count, nullptr);
}

int32_t Read_Waveform_Length(const Tag_Source& source, int32_t* count, long long* data_offset) {
    Tag_Scanner scanner(source);
    if (!scanner.is_open()) return -1;
    bool seen = false;
    while (Next_Data_Section(scanner)) {
        int32_t records = 0;
        if (seen || !Read_Byte_Count(scanner, &records)) return -1;
        seen = true;
        *count = records;
        if (data_offset != nullptr) *data_offset = std::ftell(scanner.stream());
        const long long left = Records_Left(scanner);
        if (left >= 0 && records > left) return -1;
        if (!Skip_Records(scanner, records) || !Closing_Brace(scanner)) return -1;
    }
    return scanner.status();
}

int32_t Read_Waveform_Data(const char* path, double* i_values, double* q_values, size_t capacity, int32_t* count) {
    return Read_Waveform_Data(Tag_Source::File(path), i_values, q_values, capacity, count);
}

namespace {

// The one data section of a file (a second one is refused), its count
// stored in *count and refused beyond capacity, its records taken by
// take(scanner, records), true when all were there.
template <class Take>
int32_t Read_Data_Section(const Tag_Source& source, size_t capacity, int32_t* count, const Take& take) {
    Tag_Scanner scanner(source);
    if (!scanner.is_open()) return -1;
    bool seen = false;
    while (Next_Data_Section(scanner)) {
        int32_t records = 0;
        if (seen || !Read_Byte_Count(scanner, &records)) return -1;
        seen = true;
        *count = records;
        if (static_cast<size_t>(records) > capacity) return -1;
        if (!take(scanner, records)) return -1;
        if (!Closing_Brace(scanner)) return -1;
    }
    return scanner.status();
}

}  // namespace

int32_t Read_Waveform_Data(const Tag_Source& source, double* i_values, double* q_values, size_t capacity,
                           int32_t* count) {
    uint32_t last_i = static_cast<uint32_t>(CODE_OFFSET);
    uint32_t last_q = static_cast<uint32_t>(CODE_OFFSET);
    return Read_Data_Section(source, capacity, count, [&](Tag_Scanner& scanner, int32_t records) {
        return Read_Records(scanner, records, i_values, q_values, &last_i, &last_q);
    });
}

int32_t Read_Waveform_Records(const char* path, unsigned char* records, size_t capacity, int32_t* count) {
    return Read_Data_Section(Tag_Source::File(path), capacity, count, [&](Tag_Scanner& scanner, int32_t n) {
        return std::fread(records, 8, static_cast<size_t>(n), scanner.stream()) == static_cast<size_t>(n);
    });
}

int32_t Read_Waveform_Data_To_Length(const char* path, double* i_values, double* q_values, int32_t wanted) {
    return Read_Waveform_Data_To_Length(Tag_Source::File(path), i_values, q_values, wanted);
}

int32_t Read_Waveform_Data_To_Length(const Tag_Source& source, double* i_values, double* q_values, int32_t wanted) {
    if (wanted <= 0) return -1;
    Tag_Scanner scanner(source);
    if (!scanner.is_open()) return -1;
    uint32_t last_i = static_cast<uint32_t>(CODE_OFFSET);
    uint32_t last_q = static_cast<uint32_t>(CODE_OFFSET);
    bool delivered = false;
    while (Next_Data_Section(scanner)) {
        int32_t records = 0;
        if (!Read_Byte_Count(scanner, &records)) {
            scanner.Fail();
            break;
        }
        // Positions restart for every data section.
        const int32_t stored = records < wanted ? records : wanted;
        bool whole = Read_Records(scanner, stored, i_values, q_values, &last_i, &last_q);
        if (stored > 0) {
            delivered = true;
            for (int32_t j = stored; j < wanted; ++j) {
                i_values[j] = i_values[j % stored];
                q_values[j] = q_values[j % stored];
            }
        }
        if (whole && stored < records) whole = Skip_Records(scanner, records - stored);
        if (!whole || !Closing_Brace(scanner)) {
            scanner.Fail();
            break;
        }
    }
    if (!delivered) {
        for (int32_t j = 0; j < wanted; ++j) i_values[j] = q_values[j] = 0.0;
        return -1;
    }
    return scanner.status();
}

}  // namespace oskel
