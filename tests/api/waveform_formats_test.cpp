// The formats other tools write, through the in-memory API: SigMF
// recordings, MATLAB files, and text in numpy's and MATLAB's complex
// forms, with a time column or as the rows of a (2, N) array.
#include <matio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "oskel/waveform_io.hpp"
#include "tests/test_support.h"

namespace {

namespace api = oskel::api;
using oskel_test::Comma_Locale;
using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;
using Json = nlohmann::ordered_json;

// A plain substring match, so a test pins only the words it lists and the rest of a message may
// change. An empty part matches any text, so an expected message has to be non-empty to check
// anything.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Puts the waveform before the options so that the common call needs two arguments. With the
// options left at their defaults the caller names no format or variable, which is what the tests
// of self-describing files rely on. The warnings pointer is passed straight through and stays null
// unless a test wants to count them.
api::Error Read(const std::string& path, api::Waveform* w, const api::Read_Options& o = {},
                api::Warnings* warnings = nullptr) {
    return api::Read_Waveform(path, o, w, nullptr, warnings);
}

// ---- text -----------------------------------------------------------------

struct Text_Case {
    const char* name;
    std::string content;
    // Parsing these with strtod gives the double nearest to the decimal text, the value an exact
    // reader must reach, and keeps the sign of "-0". The list is left empty for inputs that must
    // fail, because those end before any sample is compared.
    std::vector<std::pair<const char*, const char*>> samples;  // expected, as text for strtod
    // Zero stands for a file that gives no rate, and it is compared exactly, since the tolerance
    // is a fraction of this value.
    double fs;                                                 // expected sampling frequency
    const char* error;                                         // nullptr: success
};

TEST(TextForms, EachLayoutReadsWithoutOptions) {
    const std::vector<Text_Case> cases = {
        {"numpy complex text",
         " (5.000000000000000000e-01+2.500000000000000000e-01j)\n"
         " (-1.250000000000000000e+00-3.000000000000000000e+00j)\n",
         {{"0.5", "0.25"}, {"-1.25", "-3"}},
         0.0,
         nullptr},
        {"python's own complex forms",
         "(1-0j)\n1j\n(-2.5+1e-3j)\n( 3 - 4j )\n",
         {{"1", "-0"}, {"0", "1"}, {"-2.5", "1e-3"}, {"3", "-4"}},
         0.0,
         nullptr},
        {"MATLAB complex text",
         "0.5+0.25i\n  -0.5000 - 0.2500i\r\n1e-3-2E+2i\n",
         {{"0.5", "0.25"}, {"-0.5", "-0.25"}, {"1e-3", "-2E+2"}},
         0.0,
         nullptr},
        {"headers and comments before complex numbers",
         "# written by a script\nsamples\nreal and imag\n(1+2j)\n",
         {{"1", "2"}},
         0.0,
         nullptr},
        {"a time column",
         "t,I,Q\n0,1,2\n1e-6,3,4\n2e-6,5,6\n3e-6,7,8\n",
         {{"1", "2"}, {"3", "4"}, {"5", "6"}, {"7", "8"}},
         1.0 / 1e-6,
         nullptr},
        {"a time column with rounded times",
         "0.000000 1 2\n0.333333 3 4\n0.666667 5 6\n1.000000 7 8\n",
         {{"1", "2"}, {"3", "4"}, {"5", "6"}, {"7", "8"}},
         3.0,
         nullptr},
        {"uneven times give no rate", "0 1 2\n1 3 4\n3 5 6\n", {{"1", "2"}, {"3", "4"}, {"5", "6"}}, 0.0, nullptr},
        {"a (2, N) array", "1 2 3 4\n5 6 7 8\n", {{"1", "5"}, {"2", "6"}, {"3", "7"}, {"4", "8"}}, 0.0, nullptr},
        {"a (2, N) array with commas and a header",
         "# x\nrow,row,row,row,row\n1,2,3,4,5\n-1,-2,-3,-4,-5\n",
         {{"1", "-1"}, {"2", "-2"}, {"3", "-3"}, {"4", "-4"}, {"5", "-5"}},
         0.0,
         nullptr},
        {"several header lines before pairs",
         "made by hand\nI Q\nvolts volts\n1,2\n3,4\n",
         {{"1", "2"}, {"3", "4"}},
         0.0,
         nullptr},
        {"a pair among complex numbers", "(1+2j)\n3,4\n", {}, 0.0, "line 2: \"3,4\" is not a complex number"},
        {"an unclosed parenthesis", "(1+2j)\n(1+2j\n", {}, 0.0, "line 2: \"(1+2j\""},
        {"two complex numbers a line", "(1+2j)\n(1+2j)(3+4j)\n", {}, 0.0, "line 2"},
        {"a doubled sign", "1+2i\n1+-2i\n", {}, 0.0, "line 2: \"1+-2i\""},
        {"a complex number not finite", "1+2j\nnan+1j\n", {}, 0.0, "line 2: \"nan+1j\" holds a value that is not"},
        {"rows of unequal length", "1 2 3 4\n5 6 7\n", {}, 0.0, "line 2: \"5 6 7\" does not hold 4 numbers"},
        {"three rows of four", "1 2 3 4\n5 6 7 8\n9 10 11 12\n", {}, 0.0, "line 1: \"1 2 3 4\" holds 4 numbers on 3"},
        {"two lines of three", "0 1 2\n1 3 4\n", {}, 0.0, "(2, 3) array or two t, I, Q lines"},
        {"a time column that falls", "0 1 2\n2 3 4\n1 5 6\n", {}, 0.0, "line 3: \"1 5 6\" has a time"},
        {"a repeated time", "0 1 2\n0 3 4\n1 5 6\n", {}, 0.0, "line 2: \"0 3 4\" has a time"},
        {"a header line among the rows", "0 1 2\n1 3 4\nt I Q\n", {}, 0.0, "line 3: \"t I Q\""},
    };
    Scratch_Dir dir;
    for (const Text_Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("in.txt");
        Write_Bytes(path, c.content);
        api::Waveform w;
        const api::Error e = Read(path, &w);
        // The error is kept rather than asserted at once because the table mixes inputs that must
        // read with inputs that must fail. A failing one has to be a Format error, meaning that
        // the content is at fault and not the path or the options.
        if (c.error != nullptr) {
            ASSERT_TRUE(e);
            EXPECT_EQ(e.kind, api::Error_Kind::Format);
            EXPECT_TRUE(Contains(e.message, c.error)) << e.message;
            continue;
        }
        ASSERT_FALSE(e) << e.message;
        ASSERT_EQ(w.size(), c.samples.size());
        for (size_t k = 0; k < w.size(); ++k) {
            EXPECT_EQ(w.i[k], std::strtod(c.samples[k].first, nullptr)) << k;
            EXPECT_EQ(w.q[k], std::strtod(c.samples[k].second, nullptr)) << k;
            // The equality above holds for 0.0 against -0.0, so the sign is compared by itself.
            // Without this line "(1-0j)" could lose the minus of its imaginary part unnoticed.
            EXPECT_EQ(std::signbit(w.q[k]), std::signbit(std::strtod(c.samples[k].second, nullptr))) << k;
        }
        // The tolerance is relative: 3e-6 for the expected rate of 3, and zero where no rate is
        // expected, so that case demands exactly 0.
        EXPECT_NEAR(w.sampling_freq, c.fs, c.fs * 1e-6);
    }
}

TEST(TextForms, PartialReadsKeepTheSamplesBeforeABadLine) {
    Scratch_Dir dir;
    const std::string path = dir.File("in.txt");
    api::Read_Options o;
    // Without this option a line that does not parse fails the whole read, as the table of layouts
    // shows. With it the read succeeds and the loss is reported through a warning instead.
    o.allow_partial = true;
    for (const std::string& text :
         {std::string("(1+2j)\n(3+4j)\nend of data\n(5+6j)\n"), std::string("0 1 2\n1 3 4\n2 5 6\n3 end\n")}) {
        SCOPED_TRACE(text);
        Write_Bytes(path, text);
        api::Waveform w;
        api::Warnings warnings;
        ASSERT_FALSE(Read(path, &w, o, &warnings));
        // Only a lower bound is fixed here. The exact count is tied to the warning below, which
        // must quote the same number as the waveform holds, so the two cannot drift apart.
        ASSERT_GE(w.size(), 2u);
        // The second sample has I = 3 in both texts: from "(3+4j)" in one, and from "1 3 4" in the
        // other. In the second text this also shows that the first column was taken as time, since
        // otherwise the value here would be 1.
        EXPECT_EQ(w.i[1], 3.0);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(Contains(warnings[0], "kept the " + std::to_string(w.size()) + " samples")) << warnings[0];
    }
}

// ---- SigMF ----------------------------------------------------------------

std::string Meta(const std::string& global) {
    // The argument is the inside of the global object, members with their quotes and commas but no
    // outer braces. The single capture starts at sample 0 and has no header bytes, so a fault
    // placed in the argument is the only one in the metadata.
    return "{\"global\": {" + global + "}, \"captures\": [{\"core:sample_start\": 0}], \"annotations\": []}";
}

TEST(Sigmf, EachDatatypeRoundTripsThroughEitherName) {
    // Values every type holds exactly.
    const std::vector<double> i = {1.0, -2.0, 32767.0, -32768.0, 0.0};
    const std::vector<double> q = {-3.0, 4.0, 0.0, 7.0, -1.0};
    struct Type_Case {
        api::Sigmf_Type type;
        const char* name;
        size_t pair_bytes;
        // Pins byte order and I-before-Q order independently of the reader, which could otherwise
        // undo a mistake made by the writer. As 16-bit integers 1 is 01 00 and -3 is fd ff. The
        // strings are built with an explicit length because their zero bytes would end a C string
        // early.
        std::string first_pair;  // the bytes of (1, -3), little-endian
    };
    const std::vector<Type_Case> cases = {
        {api::Sigmf_Type::Ci16, "ci16_le", 4, std::string("\x01\x00\xfd\xff", 4)},
        {api::Sigmf_Type::Cf32, "cf32_le", 8, std::string("\x00\x00\x80\x3f\x00\x00\x40\xc0", 8)},
        {api::Sigmf_Type::Cf64, "cf64_le", 16,
         std::string("\x00\x00\x00\x00\x00\x00\xf0\x3f\x00\x00\x00\x00\x00\x00\x08\xc0", 16)},
    };
    Scratch_Dir dir;
    for (const Type_Case& c : cases) {
        SCOPED_TRACE(c.name);
        api::Write_Options o;
        o.sigmf_type = c.type;
        o.sampling_freq = 2.5e6;
        ASSERT_FALSE(api::Write_Waveform(dir.File("rec.sigmf-data"), o, i, q));
        const std::string data = Read_Bytes(dir.File("rec.sigmf-data"));
        // Five pairs and nothing else: 20, 40 or 80 bytes by type. A header or padding in the data
        // file would show here before the contents are compared.
        ASSERT_EQ(data.size(), i.size() * c.pair_bytes);
        EXPECT_EQ(data.substr(0, c.pair_bytes), c.first_pair);
        const Json meta = Json::parse(Read_Bytes(dir.File("rec.sigmf-meta")));
        EXPECT_EQ(meta["global"]["core:datatype"], c.name);
        EXPECT_EQ(meta["global"]["core:sample_rate"], 2.5e6);
        EXPECT_TRUE(meta["global"].contains("core:version"));
        for (const char* name : {"rec.sigmf-meta", "rec.sigmf-data", "rec"}) {
            SCOPED_TRACE(name);
            api::Read_Options r;
            // The bare name has no extension to tell the format by, so it has to be stated. The
            // two full names are read without it, and each must find its partner file.
            if (std::string(name) == "rec") r.format = api::File_Format::Sigmf;
            api::Waveform w;
            ASSERT_FALSE(api::Read_Waveform(dir.File(name), r, &w));
            EXPECT_EQ(w.i, i);
            EXPECT_EQ(w.q, q);
            EXPECT_EQ(w.sampling_freq, 2.5e6);
        }
    }
}

TEST(Sigmf, ACopyKeepsTheMetadataAndStatesWhatItWrites) {
    Scratch_Dir dir;
    const std::string source =
        R"({"global": {"core:datatype": "ci16_le", "core:sample_rate": 1000000, "core:version": "1.0.0",
                       "core:author": "someone", "core:sha512": "00", "core:trailing_bytes": 2,
                       "vendor:gain": 31.5},
            "captures": [{"core:sample_start": 0, "core:frequency": 2.4e9, "core:datetime": "2026-01-01T00:00:00Z"}],
            "annotations": [{"core:sample_start": 1, "core:sample_count": 2, "core:label": "burst"}]})";
    Write_Bytes(dir.File("in.sigmf-meta"), source);
    // Three pairs of 16-bit values take 12 bytes, and the final "zz" makes 14, matching the two
    // trailing bytes that the metadata announces. If they were counted as data, 14 would not
    // divide into 4-byte pairs.
    Write_Bytes(dir.File("in.sigmf-data"), std::string("\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00zz", 14));
    api::Waveform w;
    ASSERT_FALSE(Read(dir.File("in.sigmf-meta"), &w));
    ASSERT_EQ(w.size(), 3u);  // the trailing bytes are no sample
    EXPECT_EQ(w.i[2], 5.0);
    EXPECT_EQ(w.q[2], 6.0);
    EXPECT_EQ(w.sampling_freq, 1e6);

    struct Copy_Case {
        const char* name;
        api::Sigmf_Type type;
        double fs;
        const char* datatype;
        size_t data_bytes;
    };
    // Automatic keeps the type that the metadata names, so three samples take 3 * 4 = 12 bytes,
    // while cf64_le takes 3 * 16 = 48. The options win over the carried metadata: a different type
    // or rate replaces the old one, and a rate of zero removes it.
    for (const Copy_Case& c : {Copy_Case{"same type", api::Sigmf_Type::Automatic, 1e6, "ci16_le", 12},
                               Copy_Case{"other type and rate", api::Sigmf_Type::Cf64, 2e6, "cf64_le", 48},
                               Copy_Case{"no rate", api::Sigmf_Type::Automatic, 0.0, "ci16_le", 12}}) {
        SCOPED_TRACE(c.name);
        api::Write_Options o;
        o.sigmf_type = c.type;
        o.sampling_freq = c.fs;
        // The metadata travels as the waveform's own text, so members the API has no field for,
        // such as vendor:gain, can pass from the source into the copy.
        o.sigmf_metadata = w.metadata;
        ASSERT_FALSE(api::Write_Waveform(dir.File("out.sigmf-meta"), o, w.i, w.q));
        EXPECT_EQ(Read_Bytes(dir.File("out.sigmf-data")).size(), c.data_bytes);
        const Json in = Json::parse(source);
        const Json out = Json::parse(Read_Bytes(dir.File("out.sigmf-meta")));
        EXPECT_EQ(out["annotations"], in["annotations"]);
        EXPECT_EQ(out["captures"], in["captures"]);
        EXPECT_EQ(out["global"]["core:author"], "someone");
        EXPECT_EQ(out["global"]["vendor:gain"], 31.5);
        EXPECT_EQ(out["global"]["core:datatype"], c.datatype);
        EXPECT_FALSE(out["global"].contains("core:sha512"));  // it described the old bytes
        EXPECT_FALSE(out["global"].contains("core:trailing_bytes"));
        // The source states a rate of 1e6. A write without a rate must therefore drop the key,
        // since leaving it would claim a rate that the caller did not give.
        if (c.fs > 0.0) {
            EXPECT_EQ(out["global"]["core:sample_rate"], c.fs);
        } else {
            EXPECT_FALSE(out["global"].contains("core:sample_rate"));
        }
        // The kept keys stay in their order.
        std::vector<std::string> kept, written;
        // Starts from the source's order and leaves out what the copy dropped. Equality with the
        // written keys then proves two things at once: the order is unchanged and no key was
        // added. It depends on the ordered JSON type, as the default one sorts its keys and would
        // hide a reordering.
        for (const auto& item : in["global"].items()) {
            if (out["global"].contains(item.key())) kept.push_back(item.key());
        }
        for (const auto& item : out["global"].items()) written.push_back(item.key());
        EXPECT_EQ(written, kept);
        api::Waveform back;
        ASSERT_FALSE(Read(dir.File("out.sigmf-data"), &back));
        EXPECT_EQ(back.i, w.i);
        EXPECT_EQ(back.q, w.q);
    }
}

struct Sigmf_Case {
    const char* name;
    std::string meta;  // nullptr-like empty: no metadata file
    std::string data;
    api::Error_Kind kind;
    // A fragment of the message, chosen to name the offending key or value, so that a file refused
    // for some other reason does not pass.
    const char* message;
};

TEST(Sigmf, MalformedRecordingsAreRefusedClearly) {
    // A valid, finite sample of 8 zero bytes. Cases that use it with cf32_le have nothing wrong in
    // their data by themselves, so the refusal must come from the metadata.
    const std::string pair(8, '\0');  // one cf32 sample
    // The sizes sit just past their limits: 9 trailing bytes against 8 of data, and 12 bytes,
    // which is one and a half cf32 pairs. The last case has 100 brackets inside a string, more
    // than the 64 levels allowed, followed by an escaped quote. Reaching the complaint about ci8
    // shows that the depth count skips strings and does not take the escaped quote for the
    // string's end.
    const std::vector<Sigmf_Case> cases = {
        {"not JSON", "{\"global\": {", pair, api::Error_Kind::Format, "is not JSON"},
        {"JSON but not SigMF", "[1, 2]", pair, api::Error_Kind::Format, "no \"global\" object"},
        {"no datatype", Meta("\"core:version\": \"1.0.0\""), pair, api::Error_Kind::Format, "no core:datatype"},
        {"a datatype not read", Meta("\"core:datatype\": \"ri16_le\""), pair, api::Error_Kind::Format,
         "\"ri16_le\", which is not read (ci16_le, cf32_le and cf64_le are)"},
        {"big-endian samples", Meta("\"core:datatype\": \"cf32_be\""), pair, api::Error_Kind::Format, "\"cf32_be\""},
        {"a datatype of another type", Meta("\"core:datatype\": 7"), pair, api::Error_Kind::Format, "no core:datatype"},
        {"two channels", Meta("\"core:datatype\": \"cf32_le\", \"core:num_channels\": 2"), pair,
         api::Error_Kind::Format, "holds 2 channels"},
        {"a negative rate", Meta("\"core:datatype\": \"cf32_le\", \"core:sample_rate\": -1"), pair,
         api::Error_Kind::Format, "core:sample_rate is not a rate"},
        {"a rate as text", Meta("\"core:datatype\": \"cf32_le\", \"core:sample_rate\": \"1e6\""), pair,
         api::Error_Kind::Format, "core:sample_rate is not a rate"},
        {"metadata only", Meta("\"core:datatype\": \"cf32_le\", \"core:metadata_only\": true"), pair,
         api::Error_Kind::Format, "metadata only"},
        {"header bytes in a capture",
         R"({"global": {"core:datatype": "cf32_le"}, "captures": [{"core:sample_start": 0, "core:header_bytes": 8}]})",
         pair, api::Error_Kind::Format, "core:header_bytes"},
        {"more trailing bytes than data", Meta("\"core:datatype\": \"cf32_le\", \"core:trailing_bytes\": 9"), pair,
         api::Error_Kind::Format, "announces 9 trailing bytes"},
        {"a part sample", Meta("\"core:datatype\": \"cf32_le\""), std::string(12, '\0'), api::Error_Kind::Format,
         "not a whole number of interleaved"},
        {"no samples", Meta("\"core:datatype\": \"cf32_le\""), "", api::Error_Kind::Format, "holds no samples"},
        {"a sample not finite", Meta("\"core:datatype\": \"cf32_le\""), std::string("\0\0\xc0\x7f\0\0\0\0", 8),
         api::Error_Kind::Format, "sample 0 is not a finite number"},
        {"a dataset that is a path", Meta("\"core:datatype\": \"cf32_le\", \"core:dataset\": \"../x\""), pair,
         api::Error_Kind::Format, "core:dataset is not a file name"},
        {"no metadata file", "", pair, api::Error_Kind::File, "rec.sigmf-meta: No such file"},
        {"nesting without end",
         "{\"global\": {\"core:datatype\": \"cf32_le\"}, \"x\": " + std::string(100000, '[') +
             std::string(100000, ']') + "}",
         pair, api::Error_Kind::Format, "nests deeper than 64 levels"},
        {"brackets in strings do not nest",
         Meta("\"core:datatype\": \"ci8\", \"core:description\": \"" + std::string(100, '[') + "\\\"\""), pair,
         api::Error_Kind::Format, "\"ci8\", which is not read"},
    };
    for (const Sigmf_Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case. With a shared one, the case that has no metadata file
        // would find the one written by the case before it.
        Scratch_Dir dir;
        if (!c.meta.empty()) Write_Bytes(dir.File("rec.sigmf-meta"), c.meta);
        Write_Bytes(dir.File("rec.sigmf-data"), c.data);
        api::Waveform w;
        const api::Error e = Read(dir.File("rec.sigmf-data"), &w);
        ASSERT_TRUE(e);
        EXPECT_EQ(e.kind, c.kind) << e.message;
        EXPECT_TRUE(Contains(e.message, c.message)) << e.message;
    }
    // No data file, and the streams that cannot carry two files.
    Scratch_Dir dir;
    // The metadata is valid here, so the missing data file is the only cause left. The error must
    // be of kind File and name the data file, although the caller passed the name of the metadata.
    Write_Bytes(dir.File("rec.sigmf-meta"), Meta("\"core:datatype\": \"cf32_le\""));
    api::Waveform w;
    api::Error e = Read(dir.File("rec.sigmf-meta"), &w);
    EXPECT_EQ(e.kind, api::Error_Kind::File);
    EXPECT_TRUE(Contains(e.message, "rec.sigmf-data: No such file")) << e.message;
    api::Read_Options r;
    r.format = api::File_Format::Sigmf;
    e = api::Read_Waveform("-", r, &w);
    EXPECT_EQ(e.kind, api::Error_Kind::Bad_Setting);
    api::Write_Options o;
    o.format = api::File_Format::Sigmf;
    e = api::Write_Waveform("-", o, w.i, w.q);
    EXPECT_EQ(e.kind, api::Error_Kind::Bad_Setting);
}

TEST(Sigmf, ANamedDatasetIsReadBesideTheMetadata) {
    Scratch_Dir dir;
    Write_Bytes(dir.File("rec.sigmf-meta"), Meta("\"core:datatype\": \"ci16_le\", \"core:dataset\": \"capture.bin\""));
    // The pair (7, -7) as little-endian 16-bit integers: 07 00, then f9 ff. No rec.sigmf-data
    // exists, so the samples can come only from the named file.
    Write_Bytes(dir.File("capture.bin"), std::string("\x07\x00\xf9\xff", 4));
    api::Waveform w;
    ASSERT_FALSE(Read(dir.File("rec.sigmf-meta"), &w));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w.i[0], 7.0);
    EXPECT_EQ(w.q[0], -7.0);
    // A copy writes its samples beside its metadata and names no dataset.
    api::Write_Options o;
    // This metadata still names capture.bin. If the copy kept that key, a reader of the copy would
    // look for capture.bin instead of the samples written beside it.
    o.sigmf_metadata = w.metadata;
    ASSERT_FALSE(api::Write_Waveform(dir.File("copy.sigmf-meta"), o, w.i, w.q));
    EXPECT_FALSE(Json::parse(Read_Bytes(dir.File("copy.sigmf-meta")))["global"].contains("core:dataset"));
    // No type was chosen for this write, so identical bytes also show that the copy stayed
    // ci16_le.
    EXPECT_EQ(Read_Bytes(dir.File("copy.sigmf-data")), std::string("\x07\x00\xf9\xff", 4));
}

TEST(Sigmf, WritesThatCannotHoldTheSamplesLeaveNoFiles) {
    Scratch_Dir dir;
    // 40000 is above 32767, the largest 16-bit value, and must be refused rather than clipped or
    // wrapped.
    const std::vector<double> i = {40000.0}, q = {0.0};
    api::Write_Options o;
    o.format = api::File_Format::Sigmf;
    o.sigmf_type = api::Sigmf_Type::Ci16;
    api::Error e = api::Write_Waveform(dir.File("rec"), o, i, q);
    EXPECT_EQ(e.kind, api::Error_Kind::Format);
    // 40000 fits a float, so the second failure can come only from the metadata text. It is a
    // Bad_Setting because that text is an option of the caller, while the value out of range was a
    // Format error.
    o.sigmf_type = api::Sigmf_Type::Cf32;
    o.sigmf_metadata = "{not json";
    e = api::Write_Waveform(dir.File("rec"), o, i, q);
    EXPECT_EQ(e.kind, api::Error_Kind::Bad_Setting);
    // Checked once after both attempts, which used the same base name, so a file left by either of
    // them fails here. Half a recording would be as bad as a whole wrong one, hence both names.
    EXPECT_FALSE(oskel_test::Exists(dir.File("rec.sigmf-data")));
    EXPECT_FALSE(oskel_test::Exists(dir.File("rec.sigmf-meta")));
}

TEST(Sigmf, NumbersReadTheSameUnderADecimalCommaLocale) {
    Comma_Locale comma;
    // Such a locale may not be installed on the machine, and without it the test would pass while
    // proving nothing, so it is skipped instead.
    if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale";
    Scratch_Dir dir;
    // A parser that follows the locale would stop at the point and read 1.5e6 as 1.
    Write_Bytes(dir.File("rec.sigmf-meta"), Meta("\"core:datatype\": \"cf32_le\", \"core:sample_rate\": 1.5e6"));
    Write_Bytes(dir.File("rec.sigmf-data"), std::string(8, '\0'));
    api::Waveform w;
    ASSERT_FALSE(Read(dir.File("rec.sigmf-meta"), &w));
    EXPECT_EQ(w.sampling_freq, 1.5e6);
    api::Write_Options o;
    // Gives 250000.5, a rate with a fraction, so that a decimal separator has to be written. With
    // a comma the number would no longer be valid JSON.
    o.sampling_freq = 0.25e6 + 0.5;
    ASSERT_FALSE(api::Write_Waveform(dir.File("out.sigmf-meta"), o, w.i, w.q));
    EXPECT_TRUE(Contains(Read_Bytes(dir.File("out.sigmf-meta")), "250000.5")) << Read_Bytes(dir.File("out.sigmf-meta"));
}

// ---- MATLAB files -----------------------------------------------------------

TEST(Mat, VectorsRoundTripExactly) {
    // Values that a detour through float or short decimal text would damage: 1e300 overflows a
    // float, -2.5e-300 becomes zero in one, and 0.1 has no exact binary form. The Q values add
    // 5e-324, the smallest positive double.
    const std::vector<double> i = {0.1, -2.5e-300, 1e300, 0.0, -0.0};
    const std::vector<double> q = {1.0 / 3.0, 4.0, -7.25, 5e-324, 2.0};
    Scratch_Dir dir;
    struct Mat_Case {
        const char* name;
        bool compressed;
        double fs;
        const char* variable;
    };
    // A rate of 0 must read back as 0, so the file may not invent one. The other two files carry a
    // rate as well as the samples, and the first read names no variable, so the reader has to pick
    // out the complex vector by itself, even under the name burst_2.
    for (const Mat_Case& c : {Mat_Case{"v5", false, 0.0, "iq"}, Mat_Case{"v7", true, 61.44e6, "iq"},
                              Mat_Case{"named", false, 1e3, "burst_2"}}) {
        SCOPED_TRACE(c.name);
        api::Write_Options o;
        o.mat_compressed = c.compressed;
        o.sampling_freq = c.fs;
        o.mat_variable = c.variable;
        ASSERT_FALSE(api::Write_Waveform(dir.File("x.mat"), o, i, q));
        api::Waveform w;
        ASSERT_FALSE(Read(dir.File("x.mat"), &w));
        EXPECT_EQ(w.i, i);
        EXPECT_EQ(w.q, q);
        EXPECT_EQ(std::signbit(w.i[4]), true);
        EXPECT_EQ(w.sampling_freq, c.fs);
        api::Read_Options r;
        r.mat_variable = c.variable;
        // The waveform still holds the first read's five samples. Equality afterwards shows that a
        // read replaces what was there instead of appending to it.
        ASSERT_FALSE(Read(dir.File("x.mat"), &w, r));
        EXPECT_EQ(w.q, q);
    }
    // A v5 file, whose header states no date, so equal samples give equal files.
    ASSERT_FALSE(api::Write_Waveform(dir.File("y.mat"), api::Write_Options{}, i, q));
    // Searching backwards from position 0 can match only at the start, which makes this a test of
    // the prefix.
    EXPECT_TRUE(Read_Bytes(dir.File("y.mat")).rfind("MATLAB 5.0 MAT-file", 0) == 0);
    ASSERT_FALSE(api::Write_Waveform(dir.File("z.mat"), api::Write_Options{}, i, q));
    EXPECT_EQ(Read_Bytes(dir.File("y.mat")), Read_Bytes(dir.File("z.mat")));
}

// A file of variables written by the library itself, independent of the
// API's writer.
struct Variable {
    const char* name;
    matio_classes class_type;
    matio_types data_type;
    std::vector<size_t> dims;
    bool complex;
};

// The pointers handed to the library are not copied, so each variable must be written and freed
// while the buffers of its loop pass are alive. A failed assertion in here returns from this
// helper only, and the calling test goes on.
void Write_Fixture(const std::string& path, const std::vector<Variable>& vars, bool compressed = false) {
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
    ASSERT_NE(mat, nullptr);
    for (const Variable& v : vars) {
        // The product of the dimensions, which is 0 for (0, 1): that fixture is an empty vector
        // with empty buffers.
        size_t count = 1;
        for (size_t d : v.dims) count *= d;
        // 0.5 and -0.5 are exact in float as well as double, so single and double fixtures can be
        // compared with the same expected values. The opposite signs show up a swap of the real
        // and imaginary parts.
        std::vector<double> re(count, 0.5), im(count, -0.5);
        std::vector<float> re_f(count, 0.5f), im_f(count, -0.5f);
        std::vector<int16_t> re_i(count, 3), im_i(count, -3);
        std::string text(count, 'a');
        void* r = re.data();
        void* m = im.data();
        if (v.data_type == MAT_T_SINGLE) {
            r = re_f.data();
            m = im_f.data();
        } else if (v.data_type == MAT_T_INT16) {
            r = re_i.data();
            m = im_i.data();
        } else if (v.data_type == MAT_T_UINT8) {
            r = text.data();
        }
        // For complex data the library expects a pointer to this pair of pointers; for real data
        // it expects the array itself. The flag and the pointer passed below must therefore agree,
        // or the array would be read as if it were addresses.
        mat_complex_split_t split{r, m};
        matvar_t* var = Mat_VarCreate(v.name, v.class_type, v.data_type, static_cast<int>(v.dims.size()),
                                      const_cast<size_t*>(v.dims.data()), v.complex ? static_cast<void*>(&split) : r,
                                      (v.complex ? MAT_F_COMPLEX : 0) | MAT_F_DONT_COPY_DATA);
        ASSERT_NE(var, nullptr);
        EXPECT_EQ(Mat_VarWrite(mat, var, compressed ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE), 0);
        Mat_VarFree(var);
    }
    Mat_Close(mat);
}

struct Mat_Bad_Case {
    const char* name;
    std::vector<Variable> vars;
    const char* variable;  // asked for, or ""
    api::Error_Kind kind;
    const char* message;
};

TEST(Mat, FilesOfOtherContentsAreRefusedClearly) {
    // One column of doubles and one row of singles, so that the reads at the end of the test cover
    // both shapes and both precisions.
    const Variable z_col{"z", MAT_C_DOUBLE, MAT_T_DOUBLE, {4, 1}, true};
    const Variable z_row{"z", MAT_C_SINGLE, MAT_T_SINGLE, {1, 4}, true};
    const Variable w_col{"w", MAT_C_DOUBLE, MAT_T_DOUBLE, {4, 1}, true};
    // A complex vector is the only kind of candidate, and a real scalar fs is the rate and does
    // not count as one. A complex fs does count, so beside z it makes the choice ambiguous. That
    // is a Bad_Setting, because naming a variable would settle it, whereas a file with nothing
    // suitable is a Format error.
    const std::vector<Mat_Bad_Case> cases = {
        {"a real vector",
         {{"x", MAT_C_DOUBLE, MAT_T_DOUBLE, {4, 1}, false}},
         "",
         api::Error_Kind::Format,
         "\"x\", a real double (4, 1) is not a complex double or single vector"},
        {"a complex matrix",
         {{"x", MAT_C_DOUBLE, MAT_T_DOUBLE, {3, 3}, true}},
         "",
         api::Error_Kind::Format,
         "a complex double (3, 3)"},
        {"three dimensions",
         {{"x", MAT_C_DOUBLE, MAT_T_DOUBLE, {2, 1, 2}, true}},
         "",
         api::Error_Kind::Format,
         "(2, 1, 2)"},
        {"complex integers",
         {{"x", MAT_C_INT16, MAT_T_INT16, {4, 1}, true}},
         "",
         api::Error_Kind::Format,
         "a complex int16 (4, 1)"},
        {"text", {{"x", MAT_C_CHAR, MAT_T_UINT8, {1, 4}, false}}, "", api::Error_Kind::Format, "a real char"},
        {"two vectors, none named",
         {z_col, w_col},
         "",
         api::Error_Kind::Bad_Setting,
         "holds more than one variable (z, w...): name the one to read"},
        {"the named one missing",
         {z_col, w_col},
         "v",
         api::Error_Kind::Format,
         "holds no variable \"v\" (it holds z, w)"},
        {"the named one not a vector",
         {z_col, {"m", MAT_C_DOUBLE, MAT_T_DOUBLE, {2, 2}, true}},
         "m",
         api::Error_Kind::Format,
         "\"m\", a complex double (2, 2)"},
        {"an empty vector", {{"x", MAT_C_DOUBLE, MAT_T_DOUBLE, {0, 1}, true}}, "", api::Error_Kind::Format, "bad.mat"},
        {"only a rate",
         {{"fs", MAT_C_DOUBLE, MAT_T_DOUBLE, {1, 1}, false}},
         "",
         api::Error_Kind::Format,
         "holds no complex vector"},
        {"a rate that is no rate",
         {z_row, {"fs", MAT_C_DOUBLE, MAT_T_DOUBLE, {1, 1}, true}},
         "",
         api::Error_Kind::Bad_Setting,
         "more than one variable"},
    };
    Scratch_Dir dir;
    for (const Mat_Bad_Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("bad.mat");
        // All cases share one path. Removing the file first means that a fixture that could not be
        // created leaves nothing from the previous case to be read in its place.
        std::remove(path.c_str());
        Write_Fixture(path, c.vars);
        api::Read_Options r;
        r.mat_variable = c.variable;
        api::Waveform w;
        const api::Error e = Read(path, &w, r);
        ASSERT_TRUE(e);
        EXPECT_EQ(e.kind, c.kind) << e.message;
        EXPECT_TRUE(Contains(e.message, c.message)) << e.message;
    }
    // One complex vector beside a rate reads, single or double, row or column.
    for (const Variable& v : {z_col, z_row}) {
        const std::string path = dir.File("good.mat");
        std::remove(path.c_str());
        // Written compressed, unlike the fixtures that are refused, so the reader also meets the
        // library's own compressed variables and not just those of the API's writer.
        Write_Fixture(path, {v}, true);
        api::Waveform w;
        ASSERT_FALSE(Read(path, &w));
        EXPECT_EQ(w.i, std::vector<double>(4, 0.5));
        EXPECT_EQ(w.q, std::vector<double>(4, -0.5));
    }
}

TEST(Mat, DamagedFilesAreRefusedAsFormatErrors) {
    Scratch_Dir dir;
    const std::vector<double> i(1000, 0.25), q(1000, -0.75);
    ASSERT_FALSE(api::Write_Waveform(dir.File("good.mat"), api::Write_Options{}, i, q));
    const std::string good = Read_Bytes(dir.File("good.mat"));
    struct Damage {
        const char* name;
        std::string bytes;
    };
    std::string flipped = good;
    // The vector's first dimension (after the element tag, the array flags
    // and the dimensions' tag) announces far more samples than there are.
    flipped.replace(152, 4, std::string("\xff\xff\xff\x7f", 4));
    const std::vector<Damage> cases = {
        {"text", "0.5,0.25\n"},
        {"empty", ""},
        {"the header alone", good.substr(0, 128)},
        {"cut in the samples", good.substr(0, good.size() / 2)},
        {"more samples announced than held", flipped},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        Write_Bytes(dir.File("bad.mat"), c.bytes);
        api::Waveform w;
        const api::Error e = Read(dir.File("bad.mat"), &w);
        ASSERT_TRUE(e);
        EXPECT_EQ(e.kind, api::Error_Kind::Format) << e.message;
        EXPECT_TRUE(Contains(e.message, "bad.mat")) << e.message;
    }
    api::Waveform w;
    // A path that cannot be opened is a File error, in contrast to the Format errors above, where
    // the file opens but its contents are bad. Callers can tell the two apart by kind without
    // reading the message.
    EXPECT_EQ(Read(dir.File("none.mat"), &w).kind, api::Error_Kind::File);
    // An empty file name has no extension to tell the format by, so the options name it. The
    // lambda builds them in place, within the argument.
    EXPECT_EQ(Read(dir.File(""), &w,
                   [] {
                       api::Read_Options r;
                       r.format = api::File_Format::Mat;
                       return r;
                   }())
                  .kind,
              api::Error_Kind::File);
}

TEST(Mat, NamesThatCannotBeVariablesAreRefusedBeforeWriting) {
    Scratch_Dir dir;
    const std::vector<double> i = {1.0}, q = {2.0};
    // The first three break the rules for MATLAB names: empty, starting with a digit, holding a
    // space. "fs" is a valid name but is the one the sampling rate is stored under, so samples of
    // that name would collide with it.
    for (const char* name : {"", "2x", "a b", "fs"}) {
        SCOPED_TRACE(name);
        api::Write_Options o;
        o.mat_variable = name;
        // With a rate set there are two variables to store, which makes the clash over "fs" a real
        // one.
        o.sampling_freq = 1e6;
        const api::Error e = api::Write_Waveform(dir.File("x.mat"), o, i, q);
        EXPECT_EQ(e.kind, api::Error_Kind::Bad_Setting);
        // The name has to be checked before the file is created; otherwise a refused write would
        // leave an empty or partial file behind.
        EXPECT_FALSE(oskel_test::Exists(dir.File("x.mat")));
    }
}

}  // namespace
