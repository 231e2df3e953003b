// Runs one of the API's plain readers (OSKEL_FUZZ_READER: 0 int16,
// 1 float32, 2 npy, 3 text, strict and lenient) on fuzzed bytes in memory,
// and again through a stream of unknown length as a pipe delivers it: both
// must give the same outcome. Raw files must read exactly as an
// independent decoding of their bytes; every sample read must be finite; a
// lenient text read must keep what a strict one reads.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "api/waveform_io_internal.h"
#include "tests/fuzz/fuzz_support.h"

#ifndef OSKEL_FUZZ_READER
#error "build with OSKEL_FUZZ_READER 0 (int16), 1 (float32), 2 (npy) or 3 (text)"
#endif

namespace {

namespace api = oskel::api;
namespace detail = oskel::api::detail;

struct Outcome {
    api::Error error;
    api::Waveform waveform;
    api::Warnings warnings;
};

Outcome Read(detail::Byte_Source& in, bool lenient) {
    Outcome o;
    switch (OSKEL_FUZZ_READER) {
        case 0: o.error = detail::Read_Int16("in", in, &o.waveform); break;
        case 1: o.error = detail::Read_Float32("in", in, &o.waveform); break;
        case 2: o.error = detail::Read_Npy("in", in, &o.waveform); break;
        default: o.error = detail::Read_Text("in", in, lenient, &o.waveform, &o.warnings); break;
    }
    return o;
}

Outcome Read_Memory(const uint8_t* data, size_t size, bool lenient) {
    detail::Byte_Source in(data, size);
    return Read(in, lenient);
}

// The bytes through a stdio stream whose length the reader is not told.
Outcome Read_Stream(const uint8_t* data, size_t size, bool lenient) {
    std::FILE* f = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    OSKEL_FUZZ_CHECK(f != nullptr, "a stream over the input");
    detail::Byte_Source in(f, -1);
    Outcome o = Read(in, lenient);
    std::fclose(f);
    return o;
}

bool Same_Values(const api::Waveform& a, const api::Waveform& b) {
    return a.i.size() == b.i.size() && a.q.size() == b.q.size() &&
           (a.i.empty() || std::memcmp(a.i.data(), b.i.data(), a.i.size() * sizeof(double)) == 0) &&
           (a.q.empty() || std::memcmp(a.q.data(), b.q.data(), a.q.size() * sizeof(double)) == 0);
}

void Check_Same(const Outcome& a, const Outcome& b, const char* what) {
    // The reason may differ: a stream of unknown length shows a part
    // pair only at its end, after any value that is not finite.
    OSKEL_FUZZ_CHECK(static_cast<bool>(a.error) == static_cast<bool>(b.error), what);
    if (!a.error) OSKEL_FUZZ_CHECK(Same_Values(a.waveform, b.waveform), what);
}

void Check_Finite(const Outcome& o) {
    if (o.error) return;
    OSKEL_FUZZ_CHECK(o.waveform.i.size() == o.waveform.q.size(), "I and Q as long");
    for (size_t k = 0; k < o.waveform.size(); ++k) {
        OSKEL_FUZZ_CHECK(std::isfinite(o.waveform.i[k]) && std::isfinite(o.waveform.q[k]), "samples are finite");
    }
}

// Raw files decoded here byte by byte, little-endian.
void Check_Raw(const uint8_t* data, size_t size, const Outcome& o) {
    const size_t width = OSKEL_FUZZ_READER == 0 ? 2 : 4;
    if (size % (2 * width) != 0) {
        OSKEL_FUZZ_CHECK(static_cast<bool>(o.error), "a part pair is refused");
        return;
    }
    bool finite = true;
    for (size_t k = 0; k < size / width; ++k) {
        const uint8_t* p = data + k * width;
        double v = 0.0;
        if (width == 2) {
            v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
        } else {
            const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                  static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
            float f = 0.0f;
            std::memcpy(&f, &bits, sizeof f);
            v = f;
        }
        if (!std::isfinite(v)) {
            finite = false;
            break;
        }
        if (!o.error) {
            const double got = k % 2 == 0 ? o.waveform.i[k / 2] : o.waveform.q[k / 2];
            OSKEL_FUZZ_CHECK(std::memcmp(&got, &v, sizeof v) == 0, "a raw sample reads as its bytes");
        }
    }
    OSKEL_FUZZ_CHECK(static_cast<bool>(o.error) == !finite, "whole finite pairs are read, others refused");
    if (!o.error) OSKEL_FUZZ_CHECK(o.waveform.size() == size / (2 * width), "every pair is read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Outcome strict = Read_Memory(data, size, false);
    Check_Finite(strict);
    Check_Same(strict, Read_Stream(data, size, false), "a stream reads as the same bytes in memory");
    if (OSKEL_FUZZ_READER <= 1) Check_Raw(data, size, strict);
    if (OSKEL_FUZZ_READER == 2 && !strict.error) {
        OSKEL_FUZZ_CHECK(strict.waveform.size() <= size / 4, "an array is no larger than its bytes");
    }
    if (OSKEL_FUZZ_READER == 3) {
        const Outcome lenient = Read_Memory(data, size, true);
        Check_Finite(lenient);
        Check_Same(lenient, Read_Stream(data, size, true), "a lenient stream reads as the same bytes in memory");
        if (!strict.error) {
            // With the same remarks (a time column's uneven steps, say).
            OSKEL_FUZZ_CHECK(!lenient.error && Same_Values(strict.waveform, lenient.waveform) &&
                                 lenient.warnings == strict.warnings,
                             "a lenient read keeps what a strict one reads");
        } else if (!lenient.error) {
            // Where it stopped, and possibly more (a time column's uneven
            // steps, say).
            OSKEL_FUZZ_CHECK(!lenient.warnings.empty(), "a lenient read says where it stopped");
        }
    }
    return 0;
}
