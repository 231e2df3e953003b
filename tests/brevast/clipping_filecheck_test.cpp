// Oskel_Clipping_Filecheck through libbrevast.so, on hand-built files.
#include <string>

#include "oskel/brevast.h"
#include "tests/tagged_file_builder.h"
#include "tests/test_support.h"

namespace {

using oskel_test::Data_Tag;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;
using namespace std::string_literals;

// The starting values are ones the tests do not expect from a call that writes its outputs, so a
// -1 that survives shows the output was left alone, and a status of 99 would mean no status was
// stored.
struct Report {
    double fs = -1.0;
    int32_t m[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t count = -1;
    int32_t status = 99;
};

// The eight marker outputs go in as separate pointers into one array: m[0] to m[3] belong to
// marker 1 and m[4] to m[7] to marker 2, in each group three segments and then the polarity code.
// A non-zero clear_only asks for zeroed markers without a look at the file.
Report Check(const std::string& path, int32_t clear_only = 0) {
    Report r;
    r.status = Oskel_Clipping_Filecheck(&r.fs, &r.m[0], &r.m[1], &r.m[2], &r.m[3], &r.m[4], &r.m[5], &r.m[6], &r.m[7],
                                        &r.count, clear_only, path.c_str());
    return r;
}

const std::string kHead =
    "{COMMENT:MultiCarrier Clipping Tool}{DATE:2004/07/15;13:05:09}{PAPR:1;2;3}"
    "{IQFILTER:FLT50M}{IQGAIN:1.0;1.0}{IQOFFSET:0.0;0.0}";
// The marker tags go between kHead and this tail, so they come before the sampling frequency and
// the data. 1.536000e+08 is a whole number and exact as a double, which lets the tests compare fs
// with EXPECT_EQ.
const std::string kTail = "{SAMPLINGFREQ:1.536000e+08}{IQOUTPUT:FIX}";

std::string File_With(const std::string& markers, int samples = 1000) {
    return kHead + markers + kTail + Data_Tag(std::vector<uint32_t>(2 * samples, 8192));
}

// k has already moved on when the message is built, so a failure names the outputs 1 to 8 and not
// 0 to 7. The list must not hold more than eight values; a shorter one leaves the rest unchecked.
void Expect_Markers(const Report& r, std::initializer_list<int32_t> expected, const char* what) {
    int k = 0;
    for (int32_t v : expected) EXPECT_EQ(r.m[k++], v) << what << " output " << k;
}

// Marker 1 is POS and marker 2 is NEG, so the fourth and eighth outputs show both polarity codes,
// 1 and 2.
TEST(ClippingFilecheck, ReportsBothMarkersFrequencyAndCount) {
    Scratch_Dir dir;
    const std::string path = dir.File("f.wv");
    Write_Bytes(path, File_With("{MARKERMODE:SEQ}{MARKER1:ON;POS;100;200;700;1}{MARKER2:ON;NEG;50;50;900;1}"));
    const Report r = Check(path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.fs, 153600000.0);
    EXPECT_EQ(r.count, 1000);
    Expect_Markers(r, {100, 200, 700, 1, 50, 50, 900, 2}, "both");
}

// The rows fix how strictly the tags are matched. MARKER1 must follow the mode tag directly, and
// marker 2 is reported only after a MARKER1 tag has been passed, even one that is OFF.
TEST(ClippingFilecheck, MarkerArrangements) {
    struct Case {
        const char* name;
        std::string markers;
        std::initializer_list<int32_t> expected;
        int32_t status = 0;
    };
    // The skip after marker 1 counts its reads from the byte after the one
    // read first: the rest of "1", n filler bytes, "}" and "{" take n + 2.
    const std::string marker1_then = "{MARKERMODE:SEQ}{MARKER1:ON;POS;1;2;3;1";
    const std::string marker2 = "}{MARKER2:ON;NEG;4;4;8;1}";
    // Segments are read as reals and cut towards zero: 1.9 gives 1, -2.9 gives -2 and 3e2 gives
    // 300. An unknown polarity gives code 0 but keeps the segments. The s suffix on rows with a
    // NUL keeps the bytes after it; a plain literal would end the string there. In the last rows
    // 1023 reads still find marker 2 but already turn the status to -1, and 1024 lose it.
    const Case cases[] = {
        {"marker 2 off", "{MARKERMODE:SEQ}{MARKER1:ON;POS;100;200;700;1}", {100, 200, 700, 1, 0, 0, 0, 0}},
        {"only marker 2", "{MARKERMODE:SEQ}{MARKER2:ON;POS;1;2;997;1}", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"marker 2 written first",
         "{MARKERMODE:SEQ}{MARKER2:ON;POS;1;2;997;1}{MARKER1:ON;NEG;4;6;990;1}",
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"line end before marker 1",
         "{MARKERMODE:SEQ}\n{MARKER1:ON;POS;100;200;700;1}{MARKER2:ON;NEG;50;50;900;1}",
         {0, 0, 0, 0, 50, 50, 900, 2}},
        {"line ends between the markers",
         "{MARKERMODE:SEQ}{MARKER1:ON;POS;100;200;700;1}\r\n\r\n{MARKER2:ON;NEG;50;50;900;1}",
         {100, 200, 700, 1, 50, 50, 900, 2}},
        {"marker 1 off",
         "{MARKERMODE:SEQ}{MARKER1:OFF;POS;100;200;700;1}{MARKER2:ON;POS;8;8;984;1}",
         {0, 0, 0, 0, 8, 8, 984, 1}},
        {"odd polarity", "{MARKERMODE:SEQ}{MARKER1:ON;XYZ;1.9;-2.9;3e2;1}", {1, -2, 300, 0, 0, 0, 0, 0}},
        {"mode not SEQ", "{MARKERMODE:SEQX}{MARKER1:ON;POS;100;200;700;1}", {0, 0, 0, 0, 0, 0, 0, 0}},
        // A token compares up to its first NUL; the mode keeps its "}", so
        // "SEQ", a NUL and "}" is not "SEQ}".
        {"mode SEQ and a NUL", "{MARKERMODE:SEQ\0}{MARKER1:ON;POS;100;200;700;1}"s, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"ON and a NUL",
         "{MARKERMODE:SEQ}{MARKER1:ON\0;POS;100;200;700;1}{MARKER2:ON;NEG;50;50;900;1}"s,
         {100, 200, 700, 1, 50, 50, 900, 2}},
        {"ON, a NUL and more", "{MARKERMODE:SEQ}{MARKER1:ON\0FF;POS;100;200;700;1}"s, {100, 200, 700, 1, 0, 0, 0, 0}},
        {"POS and a NUL", "{MARKERMODE:SEQ}{MARKER1:ON;POS\0;1;2;3;1}"s, {1, 2, 3, 1, 0, 0, 0, 0}},
        {"NEG, a NUL and more", "{MARKERMODE:SEQ}{MARKER1:ON;NEG\0X;1;2;3;1}"s, {1, 2, 3, 2, 0, 0, 0, 0}},
        {"a NUL before ON", "{MARKERMODE:SEQ}{MARKER1:\0ON;POS;1;2;3;1}"s, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"marker key and a NUL", "{MARKERMODE:SEQ}{MARKER1\0:ON;POS;1;2;3;1}"s, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"skip of 1022 reads", marker1_then + std::string(1020, 'x') + marker2, {1, 2, 3, 1, 4, 4, 8, 2}},
        {"skip of 1023 reads", marker1_then + std::string(1021, 'x') + marker2, {1, 2, 3, 1, 4, 4, 8, 2}, -1},
        {"skip of 1024 reads", marker1_then + std::string(1022, 'x') + marker2, {1, 2, 3, 1, 0, 0, 0, 0}, -1},
    };
    Scratch_Dir dir;
    const std::string path = dir.File("f.wv");
    for (const Case& c : cases) {
        Write_Bytes(path, File_With(c.markers));
        const Report r = Check(path);
        EXPECT_EQ(r.status, c.status) << c.name;
        Expect_Markers(r, c.expected, c.name);
    }
}

// The directory does not exist, so status 0 shows that clear-only does not depend on the file. The
// eight markers turn from -1 to 0 while fs and count keep their -1.
TEST(ClippingFilecheck, ClearOnlyTouchesOnlyTheMarkers) {
    const Report r = Check("/nonexistent-dir/f.wv", 1);
    EXPECT_EQ(r.status, 0);
    Expect_Markers(r, {0, 0, 0, 0, 0, 0, 0, 0}, "clear only");
    EXPECT_EQ(r.fs, -1.0);
    EXPECT_EQ(r.count, -1);
}

// A failed step does not hide the results of the others: the three files that exist still deliver
// their frequency and sample count beside the failed status.
TEST(ClippingFilecheck, FailuresOfAnyStepShowInTheStatus) {
    Scratch_Dir dir;
    const std::string path = dir.File("f.wv");
    struct Case {
        const char* name;
        std::string bytes;
        double fs;
        int32_t count;
    };
    // The first row declares 16 bytes and holds four words, two samples, but lacks the closing
    // brace. The others fail in the first marker segment, through 1500 digits or through 1e12,
    // which no int32_t can hold; their two data words count as one sample.
    const Case cases[] = {
        {"unclosed data section", kHead + kTail + Data_Tag("16", {1, 2, 3, 4}, false), 153600000.0, 2},
        {"over-long marker field",
         kHead + "{MARKERMODE:SEQ}{MARKER1:ON;POS;" + std::string(1500, '1') + ";2;3;1}" + kTail + Data_Tag({1, 2}),
         153600000.0, 1},
        {"segment beyond 32 bits", kHead + "{MARKERMODE:SEQ}{MARKER1:ON;POS;1e12;2;3;1}" + kTail + Data_Tag({1, 2}),
         153600000.0, 1},
    };
    for (const Case& c : cases) {
        Write_Bytes(path, c.bytes);
        const Report r = Check(path);
        EXPECT_EQ(r.status, FILECHECK_STATUS_FAILED) << c.name;
        EXPECT_EQ(r.fs, c.fs) << c.name;
        EXPECT_EQ(r.count, c.count) << c.name;
    }
    // With no file to open the markers are still cleared to 0, so a caller cannot take old marker
    // values for new ones, but fs and count stay as they were.
    const Report missing = Check(dir.File("missing.wv"));
    EXPECT_EQ(missing.status, FILECHECK_STATUS_FAILED);
    Expect_Markers(missing, {0, 0, 0, 0, 0, 0, 0, 0}, "missing");
    EXPECT_EQ(missing.fs, -1.0);
    EXPECT_EQ(missing.count, -1);
}

// The data section comes first here, so the tags behind it have no effect: fs stays -1 and the
// markers are 0. The absent frequency is no failure, and the two words still count as one sample.
TEST(ClippingFilecheck, HeaderValuesAfterTheDataSectionAreNotRead) {
    Scratch_Dir dir;
    const std::string path = dir.File("f.wv");
    Write_Bytes(path, Data_Tag({1, 2}) + "{SAMPLINGFREQ:5}{MARKERMODE:SEQ}{MARKER1:ON;POS;1;2;3;1}");
    const Report r = Check(path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.fs, -1.0);
    EXPECT_EQ(r.count, 1);
    Expect_Markers(r, {0, 0, 0, 0, 0, 0, 0, 0}, "after data");
}

}  // namespace
