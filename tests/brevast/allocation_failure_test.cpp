// A small shaping-filter job run again and again with its k-th block
// allocation failing, for every k until the job needs no more blocks than
// were allowed. Each run must end in a documented status with the output
// whole or absent, and free what it took (the sanitizer build's leak check
// runs at exit).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "oskel/brevast.h"
#include "support/heap_array.h"
#include "tests/tagged_file_builder.h"
#include "tests/test_support.h"

namespace {

using oskel_test::Exists;
using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;

// Allocations left before the one that fails; 0 disarms the hook.
long allocations_before_failure = 0;
bool failure_happened = false;

bool Fail_The_Kth(size_t) {
    if (allocations_before_failure == 0) return false;
    if (--allocations_before_failure > 0) return false;
    failure_happened = true;
    return true;
}

class Failing_Allocations {
public:
    explicit Failing_Allocations(long k) {
        allocations_before_failure = k;
        failure_happened = false;
        oskel::allocation_failure_hook = Fail_The_Kth;
    }
    ~Failing_Allocations() {
        oskel::allocation_failure_hook = nullptr;
        allocations_before_failure = 0;
    }
};

constexpr int kSamples = 120;  // above the 95 the shaping filter needs

std::string Text_Input() {
    std::string text;
    for (int k = 0; k < kSamples; ++k) {
        char line[80];
        std::snprintf(line, sizeof line, "%.6f,%.6f\n", std::cos(0.37 * k) + 0.2 * std::cos(1.9 * k),
                      std::sin(0.37 * k) - 0.3 * std::sin(2.3 * k));
        text += line;
    }
    return text;
}

std::string Tagged_Input() {
    std::vector<uint32_t> words;
    for (int k = 0; k < kSamples; ++k) {
        words.push_back(static_cast<uint32_t>(8192 + std::lround(6000 * std::cos(0.37 * k))));
        words.push_back(static_cast<uint32_t>(8192 + std::lround(6000 * std::sin(0.53 * k))));
    }
    return "{COMMENT:alloc}{SAMPLINGFREQ:1.0e+07}" + oskel_test::Data_Tag(words);
}

// The output without its DATE tag, which holds the time of the run.
std::string Without_Date(std::string bytes) {
    const size_t date = bytes.find("{DATE:");
    if (date != std::string::npos) bytes.erase(date, bytes.find('}', date) + 1 - date);
    return bytes;
}

std::set<std::string> Names_In(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

Clipping_Settings Mode1() {
    Clipping_Settings s{};
    s.Sampling_Freq = 10e6;
    s.Clip_Ratio = 0.8;
    s.Band_Upper = 2e6;
    s.Band_Lower = -1e6;
    s.Clip_Mode = 1;
    s.Marker1_Mode = 1;
    s.Marker1_Segment1 = 10;
    s.Marker1_Segment2 = 20;
    return s;
}

TEST(AllocationFailure, EveryFailedBlockEndsInADocumentedStatusAndNoPartialOutput) {
    struct Case {
        const char* name;
        int32_t input_format, output_format;
        bool earlier_output;  // an output of that name exists before the job
    };
    const Case cases[] = {
        {"tagged in, tagged out", 0, 0, false},
        {"tagged in, text out", 0, 1, true},
        {"text in, text out", 1, 1, false},
        {"text in, tagged out", 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch_Dir dir;
        const std::string in = dir.File("in");
        const std::string out = dir.File("out");
        Write_Bytes(in, c.input_format == 0 ? Tagged_Input() : Text_Input());
        double probability[CCDF_BINS], level[CCDF_BINS];

        Clipping_Settings reference_settings = Mode1();
        ASSERT_EQ(Oskel_Clipping_Tool(&reference_settings, probability, level, c.input_format, c.output_format,
                                      in.c_str(), out.c_str()),
                  0);
        const std::string reference = Without_Date(Read_Bytes(out));
        std::filesystem::remove(out);
        const std::string earlier = "an earlier output\n";
        if (c.earlier_output) Write_Bytes(out, earlier);
        const auto names_before = Names_In(dir.File(""));

        int memory_statuses = 0;
        long k = 1;
        for (;; ++k) {
            ASSERT_LT(k, 1000) << "the job never ran out of blocks to fail";
            Clipping_Settings s = Mode1();
            int32_t status = 0;
            {
                const Failing_Allocations failing(k);
                status = Oskel_Clipping_Tool(&s, probability, level, c.input_format, c.output_format, in.c_str(),
                                             out.c_str());
            }
            if (!failure_happened) {
                // k is past the job's last block: it ran whole.
                EXPECT_EQ(status, 0) << "k " << k;
                EXPECT_EQ(Without_Date(Read_Bytes(out)), reference) << "k " << k;
                break;
            }
            SCOPED_TRACE("block " + std::to_string(k) + " failed, status " + std::to_string(status));
            // A failed block of the job is CLIP_STATUS_MEMORY, the writer's
            // is CLIP_STATUS_FILE; a text reader without its block converts
            // from the stream instead, with the same result.
            if (status == 0) {
                EXPECT_EQ(Without_Date(Read_Bytes(out)), reference);
                EXPECT_EQ(s.Sample_Count, kSamples);
            } else {
                EXPECT_TRUE(status == CLIP_STATUS_MEMORY || status == CLIP_STATUS_FILE);
                if (status == CLIP_STATUS_MEMORY) {
                    ++memory_statuses;
                    EXPECT_EQ(s.Sample_Count, kSamples) << "the count is written back before the blocks";
                }
                if (c.earlier_output) {
                    EXPECT_EQ(Read_Bytes(out), earlier) << "the earlier output stays";
                } else {
                    EXPECT_FALSE(Exists(out));
                }
                EXPECT_EQ(Names_In(dir.File("")), names_before) << "no stray temporary";
            }
            // Each run starts again from the state before the job.
            if (c.earlier_output) {
                Write_Bytes(out, earlier);
            } else {
                std::filesystem::remove(out);
            }
        }
        EXPECT_GE(memory_statuses, 2) << "the samples and the work block";
        EXPECT_GT(k, 3) << "the job takes at least its two blocks and the writer's";
    }
}

}  // namespace
