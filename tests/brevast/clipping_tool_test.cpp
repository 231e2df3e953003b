// Oskel_Clipping_Tool and Oskel_Clipping_Filecheck through libbrevast.so,
// called exactly as a host calls them.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "oskel/brevast.h"
#include "test_support.h"

namespace {

using oskel_test::Exists;
using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;

Clipping_Settings Mode0(double ratio) {
    Clipping_Settings s{};
    s.Sampling_Freq = 10e6;
    s.Clip_Ratio = ratio;
    s.Band_Upper = 1e6;
    s.Band_Lower = -1e6;
    s.Clip_Mode = 0;
    return s;
}

struct Host_Arrays {
    double probability[CCDF_BINS];
    double level[CCDF_BINS];
};

TEST(ClippingTool, RejectedSettingsReturnTheFlagWordAndReadNothing) {
    Scratch_Dir dir;
    Clipping_Settings s = Mode0(0.5);
    s.Clip_Mode = 3;
    s.Sample_Count = 77;
    const Clipping_Settings before = s;
    Host_Arrays host{};
    const std::string out = dir.File("out.txt");
    EXPECT_EQ(static_cast<uint32_t>(Oskel_Clipping_Tool(&s, host.probability, host.level, 0, 2, "missing", out.c_str())),
              0x80000000u | 0x002u | 0x020u | 0x100u);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    EXPECT_FALSE(Exists(out));
}

TEST(ClippingTool, TextJobWithRatioOneReproducesTheInput) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    const std::string out = dir.File("out.txt");
    std::string text;
    for (int k = 0; k < 200; ++k) {
        char line[80];
        std::snprintf(line, sizeof line, "%.10e,%.10e\n", std::cos(0.1 * k), std::sin(0.3 * k) * 0.5);
        text += line;
    }
    Write_Bytes(in, text);
    Clipping_Settings s = Mode0(1.0);
    Host_Arrays host{};
    const int32_t status = Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 1, in.c_str(), out.c_str());
    EXPECT_TRUE(status == 0 || status == CLIP_STATUS_CCDF) << status;
    EXPECT_EQ(s.Sample_Count, 200);
    EXPECT_EQ(Read_Bytes(out), text);
}

TEST(ClippingTool, UnreadableInputAndUnwritableOutputAre100) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    Write_Bytes(in, "1,0\n0,1\n-1,0\n0,-1\n");
    Host_Arrays host{};
    Clipping_Settings s = Mode0(1.0);
    EXPECT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 1, dir.File("missing.txt").c_str(),
                                  dir.File("out.txt").c_str()),
              CLIP_STATUS_FILE);
    EXPECT_FALSE(Exists(dir.File("out.txt")));
    s = Mode0(1.0);
    EXPECT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 1, in.c_str(), "/nonexistent-dir/out.txt"),
              CLIP_STATUS_FILE);
    EXPECT_EQ(s.Sample_Count, 4);
    s = Mode0(1.0);
    EXPECT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 1, in.c_str(), "/dev/full"), CLIP_STATUS_FILE);
}

}  // namespace
