// Damaged and hostile input files through the exports: every one must end
// in a documented status, with nothing read or written out of bounds (the
// sanitizer build runs these too).
#include <random>
#include <set>
#include <string>
#include <vector>

#include "oskel/brevast.h"
#include "tests/tagged_file_builder.h"
#include "tests/test_support.h"

namespace {

using oskel_test::Data_Tag;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;

// Builds a well-formed file for Mutate to damage, with two words per sample. The product wraps
// modulo 2^32 as unsigned arithmetic, and the mask keeps 14 bits, so the data words are varied but
// the same in each run.
std::string Valid_File(int samples) {
    std::vector<uint32_t> words;
    for (int k = 0; k < 2 * samples; ++k) words.push_back(static_cast<uint32_t>((k * 2654435761u) & 0x3FFF));
    return "{COMMENT:x}{MARKERMODE:SEQ}{MARKER1:ON;POS;10;20;70;1}{MARKER2:ON;NEG;4;4;92;1}"
           "{SAMPLINGFREQ:1.000000e+06}" +
           Data_Tag(words);
}

// One random change: flip, insert, delete or truncate, with a bias for the
// bytes that steer the scanner.
std::string Mutate(std::string bytes, std::mt19937& rng) {
    // The array includes a terminating zero, which the sizeof - 1 below leaves out of the draw.
    static const char steering[] = "{}:;-0123456789e.WAVEDATA";
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Makes one to four edits. An erase or a truncation at 0 can empty the string, and the loop
    // must then stop because rng() % 0 is undefined.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = rng() % bytes.size();
        const char c = rng() % 2 ? steering[rng() % (sizeof steering - 1)] : static_cast<char>(rng());
        switch (rng() % 4) {
            case 0: bytes[at] = c; break;
            case 1: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), c); break;
            // Removes one to eight bytes; erase itself stops at the end of the string when fewer
            // remain.
            case 2: bytes.erase(at, 1 + rng() % 8); break;
            default: bytes.resize(at); break;
        }
    }
    return bytes;
}

TEST(MalformedFiles, TaggedInputsEndInDocumentedStatuses) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.wv");
    const std::string out = dir.File("out.wv");
    const std::set<int32_t> clip_statuses = {0,
                                             CLIP_STATUS_ENGINE,
                                             CLIP_STATUS_FILTER_DESIGN,
                                             CLIP_STATUS_CCDF,
                                             CLIP_STATUS_FILE,
                                             CLIP_STATUS_MEMORY,
                                             CLIP_STATUS_TOO_SHORT,
                                             CLIP_STATUS_NOT_FINITE};
    // The fixed seed makes the damage repeatable, so a trial number in a failure message leads
    // back to the same input.
    std::mt19937 rng(2024);
    const std::string valid = Valid_File(120);
    for (int trial = 0; trial < 1500; ++trial) {
        // Each trial starts again from the valid file, so damage does not pile up and many inputs
        // stay close enough to valid to get past the first tag.
        Write_Bytes(in, Mutate(valid, rng));
        double fs = -1;
        int32_t m[8], count = -1;
        const int32_t check = Oskel_Clipping_Filecheck(&fs, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7],
                                                       &count, 0, in.c_str());
        ASSERT_TRUE(check == 0 || check == FILECHECK_STATUS_FAILED) << check;
        // The same damaged file goes through both clip modes, with a new sample count for each.
        for (int32_t mode : {0, 1}) {
            Clipping_Settings s{};
            s.Sampling_Freq = 1e6;
            s.Clip_Ratio = 0.8;
            s.Clip_Mode = mode;
            s.Bandwidth_Ratio = 4;
            // Ranges from -50 to 249, which covers negative counts, zero, and lengths both below
            // and above the 120 samples of the undamaged file.
            s.Sample_Count = static_cast<int32_t>(rng() % 300) - 50;
            s.Marker1_Mode = 1;
            double probability[CCDF_BINS], level[CCDF_BINS];
            const int32_t status = Oskel_Clipping_Tool(&s, probability, level, 0, 0, in.c_str(), out.c_str());
            ASSERT_TRUE(clip_statuses.count(status) == 1) << status << " in trial " << trial;
        }
    }
}

TEST(MalformedFiles, TextInputsEndInDocumentedStatuses) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    std::mt19937 rng(99);
    // Digits, separators, signs and exponent letters make up most of the set, and n, a, i and f
    // can also spell "nan" and "inf". Random text therefore yields real pairs as well as broken
    // ones.
    const char alphabet[] = "0123456789.,eE+-naif \n\t";
    for (int trial = 0; trial < 300; ++trial) {
        std::string text;
        // Lengths run from 0 to 2999, so an empty file is possible too.
        const int length = static_cast<int>(rng() % 3000);
        for (int k = 0; k < length; ++k) text += alphabet[rng() % (sizeof alphabet - 1)];
        Write_Bytes(in, text);
        for (int32_t output_format : {0, 1}) {
            Clipping_Settings s{};
            s.Sampling_Freq = 1e6;
            s.Clip_Ratio = 0.9;
            // The mode alternates by trial, so both output formats are tried with the same mode on
            // the same text.
            s.Clip_Mode = static_cast<int32_t>(trial % 2);
            s.Bandwidth_Ratio = 6;
            double probability[CCDF_BINS], level[CCDF_BINS];
            const std::string out = dir.File(output_format == 0 ? "out.wv" : "out.txt");
            const int32_t status =
                Oskel_Clipping_Tool(&s, probability, level, 1, output_format, in.c_str(), out.c_str());
            // Fewer statuses are accepted than for tagged input: here a file, memory, engine or
            // filter design status counts as a test failure.
            ASSERT_TRUE(status == 0 || status == CLIP_STATUS_CCDF || status == CLIP_STATUS_TOO_SHORT ||
                        status == CLIP_STATUS_NOT_FINITE)
                << status;
        }
    }
}

}  // namespace
