#include "brevast/tagged_waveform_writer.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "support/byte_order.h"
#include "support/file_stream.h"
#include "support/number_text.h"

namespace oskel {

namespace {

constexpr size_t kChunkRecords = 4096;

struct Header {
    const char* comment;
    bool scientific_frequency;  // the sampling frequency as %e, else as %f
    bool markers;
};

const Header kClippingHeader{"MultiCarrier Clipping Tool", true, true};
const Header kOfdmHeader{"OFDM waveform generator", false, false};

void Put(Byte_Sink& sink, const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    sink.Write(text, length);
}

// printf of text and integers into the sink (a tag is far shorter than the
// buffer); the attribute lets the compiler check every format against its
// arguments. Reals go through Put_Real, which no locale changes.
__attribute__((format(printf, 2, 3))) void Put_Formatted(Byte_Sink& sink, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const bool whole = length >= 0 && static_cast<size_t>(length) < sizeof text;
    sink.Note(whole);
    if (whole) sink.Write(text, static_cast<size_t>(length));
}

// A real as printf's "%f" (fixed) or "%e" writes it in the C locale.
void Put_Real(Byte_Sink& sink, double value, bool fixed) {
    char text[REAL_TEXT_CAPACITY];
    const size_t length = Format_Real(value, 6, 0, fixed, text);
    sink.Note(length > 0);
    sink.Write(text, length);
}

// The data section: the codes a record at a time, or records already laid
// out.
struct Data {
    const int32_t* i_codes;
    const int32_t* q_codes;
    const unsigned char* records;
};

// The local time for the DATE tag, read thread-safely.
std::tm Local_Time() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) local = std::tm{};
    return local;
}

// The whole file into the sink. The one writer of tagged waveform files: the path writers below
// and the in-memory API's writer put their files out through it.
void Put_Tagged(Byte_Sink& sink, const Header& header, const Data& data, int32_t n, const Tagged_File_Tags& tags,
                const std::tm& local) {
    Put_Formatted(sink, "{COMMENT:%s}", header.comment);
    Put_Formatted(sink, "{DATE:%4d/%02d/%02d;%02d:%02d:%02d}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    Put(sink, "{PAPR:");
    Put_Real(sink, tags.papr_complex, true);
    Put(sink, ";");
    Put_Real(sink, tags.papr_i, true);
    Put(sink, ";");
    Put_Real(sink, tags.papr_q, true);
    Put(sink, "}");
    Put(sink, "{IQFILTER:FLT50M}");
    Put(sink, "{IQGAIN:1.0;1.0}");
    Put(sink, "{IQOFFSET:0.0;0.0}");
    const int32_t* const m1 = tags.marker1;
    const int32_t* const m2 = tags.marker2;
    if (header.markers && (tags.marker1_mode != 0 || tags.marker2_mode != 0)) {
        Put(sink, "{MARKERMODE:SEQ}");
        // Positive markers first, then negative ones, marker 1 before 2.
        if (tags.marker1_mode == 1) Put_Formatted(sink, "{MARKER1:ON;POS;%d;%d;%d;1}", m1[0], m1[1], m1[2]);
        if (tags.marker2_mode == 1) Put_Formatted(sink, "{MARKER2:ON;POS;%d;%d;%d;1}", m2[0], m2[1], m2[2]);
        if (tags.marker1_mode == 2) Put_Formatted(sink, "{MARKER1:ON;NEG;%d;%d;%d;1}", m1[0], m1[1], m1[2]);
        if (tags.marker2_mode == 2) Put_Formatted(sink, "{MARKER2:ON;NEG;%d;%d;%d;1}", m2[0], m2[1], m2[2]);
    }
    Put(sink, "{SAMPLINGFREQ:");
    Put_Real(sink, tags.sampling_freq, !header.scientific_frequency);
    Put(sink, "}");
    Put(sink, "{IQOUTPUT:FIX}");
    Put_Formatted(sink, "{WAVEDATA:%d;", n * 8);

    if (data.records != nullptr) {
        sink.Write(data.records, static_cast<size_t>(n) * 8);
        Put(sink, "}");
        return;
    }
    unsigned char chunk[kChunkRecords * 8];
    for (int32_t k = 0; k < n;) {
        size_t used = 0;
        for (; k < n && used < sizeof chunk; ++k, used += 8) {
            Store_Le32(static_cast<uint32_t>(data.i_codes[k]), chunk + used);
            Store_Le32(static_cast<uint32_t>(data.q_codes[k]), chunk + used + 4);
        }
        sink.Write(chunk, used);
    }
    Put(sink, "}");
}

int32_t Write_Tagged(const char* path, const Header& header, const Data& data, int32_t n,
                     const Tagged_File_Tags& tags) {
    if (n < 0 || n > MAX_FILE_SAMPLES) return 1;
    // The local time is read before the file is opened.
    const std::tm local = Local_Time();
    File_Writer file(path, "wb");
    if (!file.is_open()) return 1;
    Put_Tagged(file, header, data, n, tags, local);
    return file.Finish() ? 0 : 1;
}

}  // namespace

void Marker_Segments(int32_t mode, int32_t segment1, int32_t segment2, int32_t n, int32_t out[3]) {
    if (mode == 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    out[0] = segment1 >= 0 && segment1 % 2 == 1 ? segment1 - 1 : segment1;
    out[1] = segment2 >= 0 && segment2 % 2 == 1 ? segment2 - 1 : segment2;
    // Formed in 64 bits; a remainder beyond the 32-bit range is pinned
    // to its end rather than wrapped.
    const int64_t rest = static_cast<int64_t>(n) - out[0] - out[1];
    out[2] = rest < INT32_MIN ? INT32_MIN : rest > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rest);
}

bool Put_Waveform_Codes(Byte_Sink& sink, const int32_t* i_codes, const int32_t* q_codes, int32_t n,
                        const Tagged_File_Tags& tags) {
    if (n < 0 || n > MAX_FILE_SAMPLES) return false;
    const std::tm local = Local_Time();
    Put_Tagged(sink, kClippingHeader, Data{i_codes, q_codes, nullptr}, n, tags, local);
    return true;
}

bool Put_Waveform_Records(Byte_Sink& sink, const unsigned char* records, int32_t n, const Tagged_File_Tags& tags) {
    if (n < 0 || n > MAX_FILE_SAMPLES) return false;
    const std::tm local = Local_Time();
    Put_Tagged(sink, kClippingHeader, Data{nullptr, nullptr, records}, n, tags, local);
    return true;
}

int32_t Write_Waveform_File(const char* path, const int32_t* i_codes, const int32_t* q_codes, double papr_i,
                            double papr_q, double papr_complex, double sampling_freq, int32_t n, int32_t marker1_s1,
                            int32_t marker1_s2, int32_t marker1_s3, int32_t marker1_mode, int32_t marker2_s1,
                            int32_t marker2_s2, int32_t marker2_s3, int32_t marker2_mode) {
    const Tagged_File_Tags tags{papr_i,
                                papr_q,
                                papr_complex,
                                sampling_freq,
                                {marker1_s1, marker1_s2, marker1_s3},
                                marker1_mode,
                                {marker2_s1, marker2_s2, marker2_s3},
                                marker2_mode};
    return Write_Tagged(path, kClippingHeader, Data{i_codes, q_codes, nullptr}, n, tags);
}

int32_t Write_Waveform_Records(const char* path, const unsigned char* records, int32_t n,
                               const Tagged_File_Tags& tags) {
    return Write_Tagged(path, kClippingHeader, Data{nullptr, nullptr, records}, n, tags);
}

int32_t Write_OFDM_Waveform_File(const char* path, const int32_t* i_codes, const int32_t* q_codes, double papr_i,
                                 double papr_q, double papr_complex, double sampling_freq, int32_t n) {
    const Tagged_File_Tags tags{papr_i, papr_q, papr_complex, sampling_freq, {0, 0, 0}, 0, {0, 0, 0}, 0};
    return Write_Tagged(path, kOfdmHeader, Data{i_codes, q_codes, nullptr}, n, tags);
}

}  // namespace oskel
