// Runs the tagged file's sample readers and the API's tagged reader on
// fuzzed bytes in memory. The count the length reader reports must be what
// the data reader fills, every sample a 14-bit code less 8192, the
// periodic reader must fill every wanted element, and a waveform the API
// accepts must agree with the library's readers.
#include <cmath>
#include <cstdint>
#include <vector>

#include "api/waveform_io_internal.h"
#include "brevast/tag_scanner.h"
#include "brevast/tagged_waveform_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using oskel::Tag_Source;

bool Is_Code(double v) { return v >= -8192.0 && v <= 8191.0 && v == std::floor(v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Tag_Source source = Tag_Source::Memory(data, size);
    int32_t count = -7;
    const int32_t length_status = oskel::Read_Waveform_Length(source, &count);
    OSKEL_FUZZ_CHECK(length_status == 0 || length_status == -1, "length status 0 or -1");
    // The count is stored before the section is checked; only a
    // section that passes must fit the bytes.
    if (length_status == 0 && count != -7) {
        OSKEL_FUZZ_CHECK(count >= 0 && static_cast<size_t>(count) <= size / 8, "a count is what the bytes can hold");
    }

    if (length_status == 0 && count >= 0) {
        std::vector<double> i(static_cast<size_t>(count), NAN), q(static_cast<size_t>(count), NAN);
        int32_t data_count = -7;
        const int32_t data_status = oskel::Read_Waveform_Data(source, i.data(), q.data(), i.size(), &data_count);
        OSKEL_FUZZ_CHECK(data_status == 0 && data_count == count, "the data reader reads what the length promised");
        for (size_t k = 0; k < i.size(); ++k) OSKEL_FUZZ_CHECK(Is_Code(i[k]) && Is_Code(q[k]), "samples are codes");
    }

    const int32_t wanted = 1 + static_cast<int32_t>(size % 7);
    std::vector<double> pi(static_cast<size_t>(wanted), NAN), pq(static_cast<size_t>(wanted), NAN);
    const int32_t periodic = oskel::Read_Waveform_Data_To_Length(source, pi.data(), pq.data(), wanted);
    OSKEL_FUZZ_CHECK(periodic == 0 || periodic == -1, "periodic status 0 or -1");
    for (int32_t k = 0; k < wanted; ++k) {
        OSKEL_FUZZ_CHECK(Is_Code(pi[static_cast<size_t>(k)]) || (periodic == -1 && pi[static_cast<size_t>(k)] == 0.0),
                         "every wanted element is filled");
    }

    oskel::api::Waveform w;
    oskel::api::Tagged_Header header;
    const oskel::api::Error e = oskel::api::detail::Read_Tagged(source, "in", &w, &header);
    if (!e) {
        OSKEL_FUZZ_CHECK(length_status == 0 && static_cast<int32_t>(w.size()) == count && w.q.size() == w.size(),
                         "the API reads what the library reads");
        OSKEL_FUZZ_CHECK(header.data_complete && header.sample_count == count, "the header agrees");
        OSKEL_FUZZ_CHECK(std::isfinite(w.sampling_freq) && w.sampling_freq >= 0.0, "a usable rate or none");
    } else {
        OSKEL_FUZZ_CHECK(!e.message.empty(), "a refusal says why");
    }
    return 0;
}
