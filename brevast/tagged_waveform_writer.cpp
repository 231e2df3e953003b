#include "brevast/tagged_waveform_writer.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "support/byte_order.h"
#include "support/c_numeric_locale.h"
#include "support/file_stream.h"

namespace oskel {

namespace {

constexpr size_t kChunkRecords = 4096;

struct Header {
    const char* comment;
    bool scientific_frequency;  // the sampling frequency as %e, else as %f
    bool markers;
};

void Put(File_Writer& file, const char* text) { file.Note(std::fputs(text, file.get()) >= 0); }

// printf into the file; the attribute lets the compiler check every format
// against its arguments.
__attribute__((format(printf, 2, 3))) void Put_Formatted(File_Writer& file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    file.Note(std::vfprintf(file.get(), format, args) >= 0);
    va_end(args);
}

// The data section: the codes a record at a time, or records already laid
// out.
struct Data {
    const int32_t* i_codes;
    const int32_t* q_codes;
    const unsigned char* records;
};

int32_t Write_Tagged(const char* path, const Header& header, const Data& data, double papr_i, double papr_q,
                     double papr_complex, double sampling_freq, int32_t n, const int32_t* marker1, int32_t marker1_mode,
                     const int32_t* marker2, int32_t marker2_mode) {
    if (n < 0 || n > MAX_FILE_SAMPLES) return 1;
    // The local time is read before the file is opened, thread-safely.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) local = std::tm{};

    const C_Numeric_Locale c_locale;
    File_Writer file(path, "wb");
    if (!file.is_open() || !c_locale.active()) return 1;

    Put_Formatted(file, "{COMMENT:%s}", header.comment);
    Put_Formatted(file, "{DATE:%4d/%02d/%02d;%02d:%02d:%02d}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    Put_Formatted(file, "{PAPR:%f;%f;%f}", papr_complex, papr_i, papr_q);
    Put(file, "{IQFILTER:FLT50M}");
    Put(file, "{IQGAIN:1.0;1.0}");
    Put(file, "{IQOFFSET:0.0;0.0}");
    if (header.markers && (marker1_mode != 0 || marker2_mode != 0)) {
        Put(file, "{MARKERMODE:SEQ}");
        // Positive markers first, then negative ones, marker 1 before 2.
        if (marker1_mode == 1) Put_Formatted(file, "{MARKER1:ON;POS;%d;%d;%d;1}", marker1[0], marker1[1], marker1[2]);
        if (marker2_mode == 1) Put_Formatted(file, "{MARKER2:ON;POS;%d;%d;%d;1}", marker2[0], marker2[1], marker2[2]);
        if (marker1_mode == 2) Put_Formatted(file, "{MARKER1:ON;NEG;%d;%d;%d;1}", marker1[0], marker1[1], marker1[2]);
        if (marker2_mode == 2) Put_Formatted(file, "{MARKER2:ON;NEG;%d;%d;%d;1}", marker2[0], marker2[1], marker2[2]);
    }
    if (header.scientific_frequency) {
        Put_Formatted(file, "{SAMPLINGFREQ:%e}", sampling_freq);
    } else {
        Put_Formatted(file, "{SAMPLINGFREQ:%f}", sampling_freq);
    }
    Put(file, "{IQOUTPUT:FIX}");
    Put_Formatted(file, "{WAVEDATA:%d;", n * 8);

    if (data.records != nullptr) {
        file.Write(data.records, static_cast<size_t>(n) * 8);
        Put(file, "}");
        return file.Finish() ? 0 : 1;
    }
    const int32_t* const i_codes = data.i_codes;
    const int32_t* const q_codes = data.q_codes;
    unsigned char chunk[kChunkRecords * 8];
    for (int32_t k = 0; k < n;) {
        size_t used = 0;
        for (; k < n && used < sizeof chunk; ++k, used += 8) {
            Store_Le32(static_cast<uint32_t>(i_codes[k]), chunk + used);
            Store_Le32(static_cast<uint32_t>(q_codes[k]), chunk + used + 4);
        }
        file.Write(chunk, used);
    }
    Put(file, "}");
    return file.Finish() ? 0 : 1;
}

}  // namespace

int32_t Write_Waveform_File(const char* path, const int32_t* i_codes, const int32_t* q_codes, double papr_i,
                            double papr_q, double papr_complex, double sampling_freq, int32_t n, int32_t marker1_s1,
                            int32_t marker1_s2, int32_t marker1_s3, int32_t marker1_mode, int32_t marker2_s1,
                            int32_t marker2_s2, int32_t marker2_s3, int32_t marker2_mode) {
    const Header header{"MultiCarrier Clipping Tool", true, true};
    const int32_t marker1[3] = {marker1_s1, marker1_s2, marker1_s3};
    const int32_t marker2[3] = {marker2_s1, marker2_s2, marker2_s3};
    return Write_Tagged(path, header, Data{i_codes, q_codes, nullptr}, papr_i, papr_q, papr_complex, sampling_freq, n,
                        marker1, marker1_mode, marker2, marker2_mode);
}

int32_t Write_Waveform_Records(const char* path, const unsigned char* records, double papr_i, double papr_q,
                               double papr_complex, double sampling_freq, int32_t n, const int32_t marker1[3],
                               int32_t marker1_mode, const int32_t marker2[3], int32_t marker2_mode) {
    const Header header{"MultiCarrier Clipping Tool", true, true};
    return Write_Tagged(path, header, Data{nullptr, nullptr, records}, papr_i, papr_q, papr_complex, sampling_freq, n,
                        marker1, marker1_mode, marker2, marker2_mode);
}

int32_t Write_OFDM_Waveform_File(const char* path, const int32_t* i_codes, const int32_t* q_codes, double papr_i,
                                 double papr_q, double papr_complex, double sampling_freq, int32_t n) {
    const Header header{"OFDM waveform generator", false, false};
    const int32_t none[3] = {0, 0, 0};
    return Write_Tagged(path, header, Data{i_codes, q_codes, nullptr}, papr_i, papr_q, papr_complex, sampling_freq, n,
                        none, 0, none, 0);
}

}  // namespace oskel
