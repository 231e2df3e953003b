// Tagged waveform files through the library's own readers and writer: the
// samples as the clipping export reads them, the same bytes as it writes,
// every header tag as written, and the file check's report beside it.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "api/waveform_io_internal.h"
#include "brevast/file_check_driver.h"
#include "brevast/sample_quantisation.h"
#include "brevast/tag_scanner.h"
#include "brevast/tagged_waveform_reader.h"
#include "brevast/tagged_waveform_writer.h"
#include "brevast/waveform_file_check.h"
#include "brevast/waveform_statistics.h"
#include "support/checked_arithmetic.h"
#include "support/file_stream.h"
#include "support/huge_pages.h"
#include "support/range_runner.h"

namespace oskel::api::detail {

namespace {

// The least samples a thread takes in a pass over a tagged output.
constexpr int64_t kMinRange = 65536;

constexpr size_t kMaxTags = 10000;

Error Format_Error(const std::string& name, const std::string& problem) {
    Error e = Make_Error(Error_Kind::Format, name + ": " + problem);
    e.path = name;
    return e;
}

// A setting out of range: the Tagged_Output (or Write_Options) field and
// a message that names the file or marker concerned.
Error Field_Error(const std::string& field, const std::string& message, std::optional<double> value = std::nullopt,
                  std::optional<double> limit = std::nullopt) {
    return Setting_Error(field, message, value, limit);
}

// A marker's segments as the export's file carries them
// (Marker_Segments), with the checks of the in-memory API: a mode outside
// 0 .. 2, a negative length, or segments longer than the n samples (n at
// most MAX_FILE_SAMPLES) are refused; an odd length lowered is remarked on.
Error Checked_Marker_Segments(int which, int32_t mode, int32_t s1, int32_t s2, size_t n, int32_t out[3],
                              Warnings* warnings) {
    out[0] = out[1] = out[2] = 0;
    const std::string marker = "marker " + std::to_string(which);
    const std::string field = "marker" + std::to_string(which) + "_";
    if (mode < 0 || mode > 2) {
        return Field_Error(field + "mode", marker + ": the mode must be 0 (off), 1 (positive) or 2 (negative)", mode);
    }
    if (mode == 0) return {};
    if (s1 < 0 || s2 < 0) {
        return Field_Error(field + (s1 < 0 ? "segment1" : "segment2"), marker + ": segment lengths must not be negative",
                           s1 < 0 ? s1 : s2, 0.0);
    }
    Marker_Segments(mode, s1, s2, static_cast<int32_t>(n), out);
    const int32_t given[2] = {s1, s2};
    for (int k = 0; k < 2; ++k) {
        if (out[k] != given[k] && warnings != nullptr) {
            warnings->push_back(marker + ": segment " + std::to_string(k + 1) + " length " + std::to_string(given[k]) +
                                " is odd and was lowered to " + std::to_string(out[k]));
        }
    }
    if (out[2] < 0) {
        const int32_t first = out[0], second = out[1];
        out[0] = out[1] = out[2] = 0;
        return Field_Error(field + "segment2",
                           marker + ": segments " + std::to_string(first) + " + " + std::to_string(second) +
                               " are longer than the waveform's " + std::to_string(n) + " samples",
                           static_cast<double>(first) + second, static_cast<double>(n));
    }
    return {};
}

bool Parse_Int64(const std::string& text, int64_t* value) {
    if (text.empty()) return false;
    size_t p = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (p == text.size()) return false;
    int64_t v = 0;
    for (; p < text.size(); ++p) {
        if (text[p] < '0' || text[p] > '9') return false;
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, text[p] - '0', &v)) return false;
    }
    *value = text[0] == '-' ? -v : v;
    return true;
}

Marker_Tag Parse_Marker(const Tagged_Header& header, const char* key) {
    Marker_Tag m;
    for (const auto& [k, v] : header.tags) {
        if (k != key) continue;
        m.present = true;
        m.text = v;
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t p = 0; p <= v.size(); ++p) {
            if (p == v.size() || v[p] == ';') {
                fields.push_back(v.substr(start, p - start));
                start = p + 1;
            }
        }
        m.on = !fields.empty() && fields[0] == "ON";
        if (fields.size() > 1) m.polarity = fields[1];
        for (int s = 0; s < 3; ++s) {
            if (fields.size() > static_cast<size_t>(2 + s)) Parse_Int64(fields[2 + s], &m.segments[s]);
        }
        break;
    }
    return m;
}

std::string Export_Marker_Text(const int32_t* m) {
    if (m[0] == 0 && m[1] == 0 && m[2] == 0 && m[3] == 0) return "off";
    const char* polarity = m[3] == 1 ? "POS" : m[3] == 2 ? "NEG" : "polarity 0";
    return std::string(polarity) + " " + std::to_string(m[0]) + ", " + std::to_string(m[1]) + ", " +
           std::to_string(m[2]);
}

// The export's reader gives code - 8192; the quantiser puts 0.0 at code
// 8191 and truncates, so code c holds the values of [c, c + 1) on its
// scale: it is read as the middle of that interval, c - 8191, and no
// conversion through a tagged file shifts the waveform.
constexpr double kToZeroCode = 8192.0 - TAGGED_ZERO_CODE;

// count data records as a tagged input reads them: the export's unpacking,
// moved to the zero code.
void Records_To_Values(const unsigned char* records, size_t count, double* i, double* q) {
    Unpack_Waveform_Records(records, count, i, q);
    for (size_t k = 0; k < count; ++k) {
        i[k] += kToZeroCode;
        q[k] += kToZeroCode;
    }
}

// The data section's n records from data_offset on, unpacked as the
// export's reader converts them and moved to the zero code, each thread
// reading and converting its own range (positioned reads of the file, so
// no thread waits for another's bytes).
Error Read_Records_In_Ranges(const Tag_Source& source, const std::string& name, long long data_offset, size_t n,
                             Range_Runner* runner, Waveform* out) {
    if (data_offset < 0) return Format_Error(name, "changed while it was read");
    std::optional<File_Reader> file;
    if (source.path != nullptr) {
        errno = 0;
        file.emplace(source.path, "rb");
        if (!file->is_open()) return File_Error(name, errno != 0 ? errno : EIO);
    }
    if (source.path == nullptr &&
        (static_cast<unsigned long long>(data_offset) > source.size || (source.size - data_offset) / 8 < n)) {
        return Format_Error(name, "changed while it was read");
    }
    const int fd = file ? fileno(file->get()) : -1;
    double* const in_phase = out->i.data();
    double* const quadrature = out->q.data();
    std::atomic<bool> short_read{false};
    Parallel_For(runner, static_cast<int64_t>(n), kMinRange, [&](int64_t begin, int64_t end) {
        constexpr int64_t kChunk = 4096;
        unsigned char chunk[8 * kChunk];
        for (int64_t k = begin; k < end; k += kChunk) {
            const int64_t length = end - k < kChunk ? end - k : kChunk;
            const auto bytes = static_cast<size_t>(8 * length);
            const long long at = data_offset + 8 * k;
            const unsigned char* records = chunk;
            if (fd < 0) {
                records = source.bytes + at;
            } else {
                size_t got = 0;
                while (got < bytes) {
                    const ssize_t r =
                        pread(fd, chunk + got, bytes - got, static_cast<off_t>(at + static_cast<long long>(got)));
                    if (r <= 0) {
                        if (r < 0 && errno == EINTR) continue;
                        short_read.store(true, std::memory_order_relaxed);
                        return;
                    }
                    got += static_cast<size_t>(r);
                }
            }
            Records_To_Values(records, static_cast<size_t>(length), in_phase + k, quadrature + k);
        }
    });
    if (short_read.load()) return Format_Error(name, "changed while it was read");
    return {};
}

}  // namespace

Error Read_Tagged_Header(const Tag_Source& source, const std::string& name, Tagged_Header* header) {
    *header = Tagged_Header{};
    errno = 0;
    Tag_Scanner scanner(source);
    if (!scanner.is_open()) return File_Error(name, errno != 0 ? errno : EIO);
    struct stat info {};
    if (source.path != nullptr && fstat(fileno(scanner.stream()), &info) == 0 && S_ISDIR(info.st_mode)) {
        return File_Error(name, EISDIR);
    }
    header->file_bytes = scanner.Size();
    Tagged_Header& h = *header;
    while (h.problem.empty() && scanner.Next_Key()) {
        std::string key = scanner.token();
        if (!key.empty() && key.back() == ':') key.pop_back();
        if (key != "WAVEDATA") {
            scanner.Read_Field('}');
            if (h.has_data_section) continue;
            if (h.tags.size() < kMaxTags) h.tags.emplace_back(key, scanner.token());
            if (key == "SAMPLINGFREQ") {
                h.has_sampling_freq = true;
                h.sampling_freq = scanner.Token_Value();
            }
            continue;
        }
        if (h.has_data_section) {
            h.problem = "holds a second data section (WAVEDATA tag); a file carries one waveform";
            break;
        }
        h.has_data_section = true;
        scanner.Read_Field(';');
        const std::string count_text = scanner.token();
        const double announced = scanner.Token_Value();
        if (!(announced >= 0.0 && announced <= 2147483647.0)) {
            h.problem = "the data section's byte count \"" + count_text + "\" is not a byte count of 0 to 2147483647";
            break;
        }
        h.data_bytes = static_cast<int64_t>(announced);
        h.sample_count = h.data_bytes / 8;
        const long long left = scanner.Remaining_Bytes();
        const long long records_bytes = h.sample_count * 8;
        if (left >= 0 && records_bytes > left) {
            h.problem = "the data section announces " + std::to_string(h.data_bytes) + " bytes but only " +
                        std::to_string(left) + " follow";
            break;
        }
        if (std::fseek(scanner.stream(), static_cast<long>(records_bytes), SEEK_CUR) != 0) {
            h.problem = "the data section cannot be passed over";
            break;
        }
        scanner.Read_Byte();
        if (scanner.current() != '}') {
            h.problem = h.data_bytes % 8 != 0 ? "the data section's byte count " + std::to_string(h.data_bytes) +
                                                    " is not a multiple of 8 (one sample is 8 bytes)"
                                              : "the data section is not closed by \"}\" after its " +
                                                    std::to_string(h.data_bytes) + " bytes";
            break;
        }
        h.data_complete = true;
    }
    if (h.problem.empty()) {
        if (h.file_bytes == 0) {
            h.problem = "is empty";
        } else if (!h.has_data_section) {
            h.problem = "has no data section (WAVEDATA tag): it is not a tagged waveform file";
        } else if (scanner.status() != 0) {
            h.problem = "holds a tag longer than 1022 bytes, which the readers refuse";
        }
    }
    return {};
}

Error Read_Tagged(const Tag_Source& source, const std::string& name, Waveform* out, Tagged_Header* header,
                  int32_t threads, const Thread_Pool* pool) {
    Tagged_Header local;
    Tagged_Header& h = header != nullptr ? *header : local;
    if (Error e = Read_Tagged_Header(source, name, &h)) return e;
    if (!h.problem.empty()) return Format_Error(name, h.problem);
    int32_t count = -1;
    long long data_offset = -1;
    if (Read_Waveform_Length(source, &count, &data_offset) != 0 || count < 0) {
        return Format_Error(name, "cannot be read as a tagged waveform file");
    }
    // A key running into the next tag ("{" or ":" where none belongs) can
    // lead the library's readers to another data section than the listing.
    if (count != h.sample_count) {
        return Format_Error(name, "its tags do not close where they should: the library's readers find " +
                                      std::to_string(count) + " samples where the header shows " +
                                      std::to_string(h.sample_count));
    }
    const auto n = static_cast<size_t>(count);
    const Call_Threads call(pool, threads, n >= static_cast<size_t>(2 * kMinRange));
    Range_Runner* const runner = call.runner();
    Size_Samples(out, n, runner);
    double* const in_phase = out->i.data();
    double* const quadrature = out->q.data();
    if (runner == nullptr) {
        int32_t data_count = count;
        if (Read_Waveform_Data(source, in_phase, quadrature, n, &data_count) != 0 || data_count != count) {
            return Format_Error(name, "changed while it was read");
        }
        for (size_t k = 0; k < n; ++k) {
            in_phase[k] += kToZeroCode;
            quadrature[k] += kToZeroCode;
        }
    } else if (Error e = Read_Records_In_Ranges(source, name, data_offset, n, runner, out)) {
        return e;
    }
    // The rate as the library's own reader finds it, which a "{" inside an
    // earlier tag's value can lead elsewhere than the listing above.
    double hz = 0.0;
    Read_Waveform_Sampling_Frequency(source, &hz);
    out->sampling_freq = std::isfinite(hz) && hz > 0.0 ? hz : 0.0;
    return {};
}

Error Write_Tagged(const std::string& path, const Write_Options& options, std::span<const double> i,
                   std::span<const double> q, Warnings* warnings, Waveform* as_read) {
    const Tagged_Output& tagged = options.tagged;
    const std::string name = Output_Name(path);
    if (i.size() > static_cast<size_t>(MAX_FILE_SAMPLES)) {
        return Field_Error("iq",
                           name + ": a tagged file holds at most " + std::to_string(MAX_FILE_SAMPLES) + " samples, not " +
                               std::to_string(i.size()),
                           static_cast<double>(i.size()), MAX_FILE_SAMPLES);
    }
    if (!(std::isfinite(tagged.sampling_freq) && tagged.sampling_freq > 0.0)) {
        return Field_Error("sampling_freq", name + ": a tagged file needs a sampling frequency above 0 Hz",
                           tagged.sampling_freq, 0.0);
    }
    const size_t n = i.size();
    const auto count = static_cast<int32_t>(n);
    Warnings remarks;
    int32_t marker1[3], marker2[3];
    if (Error e = Checked_Marker_Segments(1, tagged.marker1_mode, tagged.marker1_segment1, tagged.marker1_segment2, n,
                                          marker1, &remarks)) {
        return e;
    }
    if (Error e = Checked_Marker_Segments(2, tagged.marker2_mode, tagged.marker2_segment1, tagged.marker2_segment2, n,
                                          marker2, &remarks)) {
        return e;
    }
    const Call_Threads call(options.pool, options.threads);
    Range_Runner* const runner = call.runner();
    // The first sample that is not finite, whichever range finds it.
    std::atomic<size_t> first_bad{n};
    Parallel_For(runner, static_cast<int64_t>(n), kMinRange, [&](int64_t begin, int64_t end) {
        for (int64_t k = begin; k < end; ++k) {
            if (!std::isfinite(i[k]) || !std::isfinite(q[k])) {
                size_t seen = first_bad.load();
                while (static_cast<size_t>(k) < seen && !first_bad.compare_exchange_weak(seen, static_cast<size_t>(k))) {
                }
                return;
            }
        }
    });
    if (first_bad.load() < n) {
        return Format_Error(name, "sample " + std::to_string(first_bad.load()) + " is not finite and has no code");
    }
    // The export's steps: PAPR of the reals, one full scale for both
    // components (the larger peak), 14-bit codes.
    Tagged_File_Tags tags{0.0,
                          0.0,
                          0.0,
                          tagged.sampling_freq,
                          {marker1[0], marker1[1], marker1[2]},
                          tagged.marker1_mode,
                          {marker2[0], marker2[1], marker2[2]},
                          tagged.marker2_mode};
    // The scale of the codes is the larger peak. On one thread the PAPR
    // tag's pass finds it; on more the peaks come first over the pool (a
    // maximum does not depend on the order it is taken in).
    const int64_t tasks = runner != nullptr ? runner->Threads() : 1;
    double peak_i = 0.0, peak_q = 0.0;
    Power_Peaks peaks;
    if (tasks > 1) {
        peaks = Measure_Power_Peaks(count, i.data(), q.data(), runner);
        peak_i = peaks.in_phase_magnitude;
        peak_q = peaks.quadrature_magnitude;
    } else {
        Measure_PAPR_And_Peaks(count, i.data(), q.data(), &tags.papr_i, &tags.papr_q, &tags.papr_complex, &peak_i,
                               &peak_q);
    }
    const double full_scale = peak_i > peak_q ? peak_i : peak_q;
    // The data section is laid out whole before it is written. When the
    // samples as read are asked for, it is laid out in their in-phase
    // array (a record is 8 bytes, as a sample is), which turns into them
    // once the file is written: no block for the records beside them.
    Heap_Array<unsigned char> own_records;
    Waveform values;
    unsigned char* records = nullptr;
    if (as_read != nullptr) {
        Size_Samples(&values, n, runner);
        records = reinterpret_cast<unsigned char*>(values.i.data());
    } else {
        if (!own_records.Allocate(8 * n)) {
            return Make_Error(Error_Kind::Memory, name + ": not enough memory for the codes");
        }
        Advise_Huge_Pages(own_records.get(), 8 * n);
        records = own_records.get();
    }
    // The PAPR tag's sums run in sample order while the other threads
    // quantise and lay out the records in ranges (each record depends on
    // its sample alone): on four threads or more each of the three sums on
    // a thread of its own, from the peaks found above (the same bits as
    // the export's one pass), else the export's own routine on one.
    const int64_t summers = tasks >= 4 ? 3 : tasks > 1 ? 1 : 0;
    const int64_t packers = tasks - summers > 0 ? tasks - summers : 1;
    double sums[3] = {};
    int32_t active = 0;
    std::atomic<bool> refused{false};
    Parallel_For(runner, tasks, 1, [&](int64_t first, int64_t last) {
        for (int64_t t = first; t < last; ++t) {
            if (t < summers && summers == 3) {
                sums[t] =
                    Ordered_Papr_Sum(static_cast<int32_t>(t), count, i.data(), q.data(), t == 2 ? &active : nullptr);
                continue;
            }
            if (t < summers) {
                double unused_i = 0.0, unused_q = 0.0;
                Measure_PAPR_And_Peaks(count, i.data(), q.data(), &tags.papr_i, &tags.papr_q, &tags.papr_complex,
                                       &unused_i, &unused_q);
                continue;
            }
            const int64_t part = t - summers;
            const int64_t begin = static_cast<int64_t>(n) * part / packers;
            const int64_t end = static_cast<int64_t>(n) * (part + 1) / packers;
            if (Quantise_Tagged_Records(i.data(), q.data(), begin, end, full_scale, records)) {
                refused.store(true, std::memory_order_relaxed);
            }
        }
    });
    if (refused.load()) return Format_Error(name, "the samples cannot be quantised");
    if (summers == 3) {
        Papr_From_Sums(peaks, sums[0], sums[1], sums[2], active, &tags.papr_i, &tags.papr_q, &tags.papr_complex);
    }
    Output_File out;
    if (Error e = out.Open(path, options.temporary_slot)) return e;
    // The export's own writer, into the output file.
    if (!Put_Waveform_Records(out, records, count, tags)) {
        return Format_Error(name, "too many samples for a tagged file");
    }
    if (Error e = out.Finish()) return e;
    if (as_read != nullptr) {
        // The samples as a reader of the file gives them, from the very
        // records it received. Each range of records lies in that range
        // of the in-phase array, so a range is unpacked from a copy of its
        // records a chunk at a time, each chunk read before it is written.
        Parallel_For(runner, static_cast<int64_t>(n), kMinRange, [&](int64_t begin, int64_t end) {
            constexpr int64_t kChunk = 4096;
            unsigned char chunk[8 * kChunk];
            for (int64_t k = begin; k < end; k += kChunk) {
                const int64_t length = end - k < kChunk ? end - k : kChunk;
                std::memcpy(chunk, records + 8 * k, static_cast<size_t>(8 * length));
                Records_To_Values(chunk, static_cast<size_t>(length), values.i.data() + k, values.q.data() + k);
            }
        });
        *as_read = std::move(values);
    }
    if (warnings != nullptr) warnings->insert(warnings->end(), remarks.begin(), remarks.end());
    return {};
}

}  // namespace oskel::api::detail

namespace oskel::api {

namespace {

// The PAPR tag's three values (complex, in-phase, quadrature) as written
// with "%f"; false when the tag is absent or not three numbers.
bool Parse_Papr_Tag(const Tagged_Header& header, double values[3]) {
    for (const auto& [key, value] : header.tags) {
        if (key != "PAPR") continue;
        const char* p = value.data();
        const char* const end = value.data() + value.size();
        for (int k = 0; k < 3; ++k) {
            const std::from_chars_result r = std::from_chars(p, end, values[k]);
            if (r.ec != std::errc() || !std::isfinite(values[k])) return false;
            p = r.ptr;
            if (k < 2) {
                if (p == end || *p != ';') return false;
                ++p;
            }
        }
        return p == end;
    }
    return false;
}

// A marker tag of the input as the writer's mode and segments; mode 0
// when it is absent, not on, or its segments are no 32-bit numbers.
void Input_Marker(const Tagged_Header& header, const char* key, int32_t* mode, int32_t segments[3]) {
    *mode = 0;
    segments[0] = segments[1] = segments[2] = 0;
    const Marker_Tag m = detail::Parse_Marker(header, key);
    if (!m.on || (m.polarity != "POS" && m.polarity != "NEG")) return;
    for (int s = 0; s < 3; ++s) {
        if (m.segments[s] < INT32_MIN || m.segments[s] > INT32_MAX) return;
    }
    for (int s = 0; s < 3; ++s) segments[s] = static_cast<int32_t>(m.segments[s]);
    *mode = m.polarity == "POS" ? 1 : 2;
}

}  // namespace

Error Write_Tagged_Copy(const std::string& path, const Write_Options& options, const Waveform& wave,
                        const Tagged_Header& header, Warnings* warnings) {
    try {
        const std::string name = detail::Output_Name(path);
        const size_t n = wave.size();
        if (wave.q.size() != n) return Setting_Error("iq", name + ": the I and Q arrays differ in length");
        if (Error e = detail::Check_Io_Threads(options.threads, options.pool)) return e;
        if (n > static_cast<size_t>(MAX_FILE_SAMPLES)) {
            return Setting_Error("iq", name + ": a tagged file holds at most " + std::to_string(MAX_FILE_SAMPLES) +
                                           " samples, not " + std::to_string(n));
        }
        const Tagged_Output& asked = options.tagged;
        const double fs = asked.sampling_freq > 0.0 ? asked.sampling_freq : wave.sampling_freq;
        if (!(std::isfinite(fs) && fs > 0.0)) {
            return Setting_Error("sampling_freq", name + ": a tagged file needs a sampling frequency above 0 Hz", fs,
                                 0.0);
        }
        const auto count = static_cast<int32_t>(n);
        Tagged_File_Tags tags{0.0, 0.0, 0.0, fs, {0, 0, 0}, 0, {0, 0, 0}, 0};
        Warnings remarks;
        const bool markers_asked = asked.marker1_mode != 0 || asked.marker2_mode != 0;
        if (markers_asked) {
            if (Error e = detail::Checked_Marker_Segments(1, asked.marker1_mode, asked.marker1_segment1,
                                                          asked.marker1_segment2, n, tags.marker1, &remarks)) {
                return e;
            }
            if (Error e = detail::Checked_Marker_Segments(2, asked.marker2_mode, asked.marker2_segment1,
                                                          asked.marker2_segment2, n, tags.marker2, &remarks)) {
                return e;
            }
            tags.marker1_mode = asked.marker1_mode;
            tags.marker2_mode = asked.marker2_mode;
        } else {
            Input_Marker(header, "MARKER1", &tags.marker1_mode, tags.marker1);
            Input_Marker(header, "MARKER2", &tags.marker2_mode, tags.marker2);
        }
        Heap_Array<int32_t> codes;
        if (!codes.Allocate(2 * n)) return Make_Error(Error_Kind::Memory, name + ": not enough memory for the codes");
        Advise_Huge_Pages(codes.get(), 2 * n * sizeof(int32_t));
        int32_t* const i_codes = codes.get();
        int32_t* const q_codes = codes.get() + n;
        const std::span<const double> parts[2] = {wave.i, wave.q};
        int32_t* const out[2] = {i_codes, q_codes};
        const detail::Call_Threads call(options.pool, options.threads, n >= static_cast<size_t>(2 * detail::kMinRange));
        // Each component's first value that is no code, whichever range
        // meets it; the in-phase one is named before any quadrature one.
        std::atomic<size_t> first_bad[2] = {n, n};
        Parallel_For(call.runner(), static_cast<int64_t>(n), detail::kMinRange, [&](int64_t begin, int64_t end) {
            for (int c = 0; c < 2; ++c) {
                for (auto k = static_cast<size_t>(begin); k < static_cast<size_t>(end); ++k) {
                    int32_t code = -1;
                    const double v = parts[c][k] + TAGGED_ZERO_CODE;
                    if (!Truncate_To_Int32(v, &code) || static_cast<double>(code) != v || code < 0 || code > 16383) {
                        size_t seen = first_bad[c].load();
                        while (k < seen && !first_bad[c].compare_exchange_weak(seen, k)) {
                        }
                        break;
                    }
                    out[c][k] = code;
                }
            }
        });
        for (int c = 0; c < 2; ++c) {
            if (first_bad[c].load() < n) {
                return Make_Error(Error_Kind::Format, name + ": sample " + std::to_string(first_bad[c].load()) +
                                                          " is not a 14-bit code as a tagged file reads");
            }
        }
        double papr[3];
        if (Parse_Papr_Tag(header, papr)) {
            tags.papr_complex = papr[0];
            tags.papr_i = papr[1];
            tags.papr_q = papr[2];
        } else {
            double peak_i = 0.0, peak_q = 0.0;
            Measure_PAPR_And_Peaks(count, wave.i.data(), wave.q.data(), &tags.papr_i, &tags.papr_q,
                                   &tags.papr_complex, &peak_i, &peak_q);
        }
        detail::Output_File file;
        if (Error e = file.Open(path, options.temporary_slot)) return e;
        if (!Put_Waveform_Codes(file, i_codes, q_codes, count, tags)) {
            return Make_Error(Error_Kind::Format, name + ": too many samples for a tagged file");
        }
        if (Error e = file.Finish()) return e;
        if (warnings != nullptr) warnings->insert(warnings->end(), remarks.begin(), remarks.end());
        return {};
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory, path + ": not enough memory");
    }
}

}  // namespace oskel::api

namespace oskel::api {

Error Check_Waveform_File(const std::string& path, Check_Report* report) {
    if (report == nullptr) return Make_Error(Error_Kind::Bad_Setting, "no report to fill");
    *report = Check_Report{};
    try {
        struct stat info {};
        if (path != "-" && stat(path.c_str(), &info) != 0) return File_Error(path, errno != 0 ? errno : EIO);
        if (path != "-" && S_ISDIR(info.st_mode)) return File_Error(path, EISDIR);
        if (path == "-" || !S_ISREG(info.st_mode)) {
            Error e = Make_Error(Error_Kind::Format,
                                 detail::Input_Name(path) +
                                     ": is not a regular file (a pipe, terminal or device); a tagged waveform "
                                     "file is checked on disk");
            e.path = path;
            return e;
        }
        if (Error e = detail::Read_Tagged_Header(Tag_Source::File(path.c_str()), path, &report->header)) return e;
        if (!report->header.has_data_section) {
            // No tagged file: a bounded excerpt says what it is instead.
            File_Reader head(path.c_str(), "rb");
            if (head.is_open()) {
                char bytes[CHECK_EXCERPT_BYTES];
                const size_t got = std::fread(bytes, 1, sizeof bytes, head.get());
                report->excerpt.assign(bytes, got);
            }
        }
        report->marker1 = detail::Parse_Marker(report->header, "MARKER1");
        report->marker2 = detail::Parse_Marker(report->header, "MARKER2");

        // The export's own driver of its three reading steps.
        int32_t markers[8] = {};
        int32_t* const outputs[8] = {&markers[0], &markers[1], &markers[2], &markers[3],
                                     &markers[4], &markers[5], &markers[6], &markers[7]};
        int32_t count = INT32_MIN;
        double hz = NAN;
        report->export_status = Run_File_Check(&hz, outputs, &count, 0, path.c_str());
        std::memcpy(report->export_markers, markers, sizeof markers);
        report->export_sample_count_found = count != INT32_MIN;
        report->export_sample_count = report->export_sample_count_found ? count : 0;
        report->export_sampling_freq_found = !std::isnan(hz);
        report->export_sampling_freq = report->export_sampling_freq_found ? hz : 0.0;

        const Tagged_Header& h = report->header;
        auto& differences = report->export_differences;
        const Marker_Tag* written[2] = {&report->marker1, &report->marker2};
        for (int m = 0; m < 2; ++m) {
            const Marker_Tag& w = *written[m];
            int32_t expected[4] = {0, 0, 0, 0};
            if (w.on) {
                for (int s = 0; s < 3; ++s) expected[s] = static_cast<int32_t>(w.segments[s]);
                expected[3] = w.polarity == "POS" ? 1 : w.polarity == "NEG" ? 2 : 0;
            }
            const int32_t* got = report->export_markers + 4 * m;
            if (std::memcmp(expected, got, sizeof expected) != 0) {
                differences.push_back("marker " + std::to_string(m + 1) + ": the file check export reports " +
                                      detail::Export_Marker_Text(got) + ", the file holds " +
                                      (w.present ? "MARKER" + std::to_string(m + 1) + ":" + w.text : "no tag"));
            }
        }
        if (report->export_sampling_freq_found != h.has_sampling_freq ||
            (h.has_sampling_freq && !(report->export_sampling_freq == h.sampling_freq))) {
            differences.push_back("sampling frequency: the file check export reports " +
                                  (report->export_sampling_freq_found ? std::to_string(report->export_sampling_freq)
                                                                      : std::string("none")));
        }
        if (report->export_sample_count_found != h.has_data_section ||
            (h.has_data_section && report->export_sample_count != h.sample_count)) {
            differences.push_back("samples: the file check export reports " +
                                  (report->export_sample_count_found ? std::to_string(report->export_sample_count)
                                                                     : std::string("none")));
        }
        if (report->export_status != 0 && h.problem.empty()) {
            differences.push_back("status: the file check export returns -1");
        }
        if (!h.problem.empty()) {
            Error e = Make_Error(Error_Kind::Format, path + ": " + h.problem);
            e.path = path;
            return e;
        }
        return {};
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory, path + ": not enough memory");
    }
}

}  // namespace oskel::api
