// Writes the seed corpora of the fuzz targets with the library's own
// writers: tagged files from the tagged writer, text pairs from the text
// writer, and assist records as the assist tool leaves them. Run as
//   fuzz_seed_writer SEEDS_FOLDER
// (the folder holds one subfolder per target; scripts/fuzz.sh does not run
// this, the seeds are kept in the repository).
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "brevast/iq_sample_files.h"
#include "brevast/tagged_waveform_writer.h"
#include "oskel/ondrel.h"
#include "oskel/waveform_io.hpp"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace oskel_fuzz;

// Decode_Job in fuzz_support.h unpacks these fields. Encode masks nothing, so the first four ints
// must be 0 or 1 and the markers 0 to 3, or they spill into each other's bits.
struct Settings_Bytes {
    int clip_mode, output_format, if_output, derive_ratio, marker1, marker2;
    uint8_t ratio, bandwidth, rate_and_band, if_index;
    int32_t seed;
    int16_t segments[4];
};

// The inverse of Decode_Job; the two must change together, or old seeds decode to other settings.
std::string Encode(const Settings_Bytes& e) {
    std::string b(kSettingsBytes, '\0');
    // Markers 1 and 2 with the other flags 0 give 16 + 128 = 0x90; Decode_Job gets them back as
    // (0x90 >> 4) & 3 = 1 and (0x90 >> 6) & 3 = 2.
    b[0] = static_cast<char>(e.clip_mode | e.output_format << 1 | e.if_output << 2 | e.derive_ratio << 3 |
                             e.marker1 << 4 | e.marker2 << 6);
    // Decodes as 0.7 + 0.3 * ratio / 254, so 127 gives 0.85 and 254 gives 1.0; 255 stands for the
    // refused 0.69.
    b[1] = static_cast<char>(e.ratio);
    b[2] = static_cast<char>(e.bandwidth);
    // The low three bits index the rate and the next three the band: 1 << 3 is 10 MHz with the
    // band 0 to 4 MHz.
    b[3] = static_cast<char>(e.rate_and_band);
    b[4] = static_cast<char>(e.if_index);
    std::memcpy(&b[5], &e.seed, 4);
    for (int k = 0; k < 4; ++k) {
        // Low byte first, as Le16 reads it; the last segment ends at byte 16, the end of the 17
        // settings bytes.
        b[9 + 2 * k] = static_cast<char>(e.segments[k] & 0xFF);
        b[10 + 2 * k] = static_cast<char>((e.segments[k] >> 8) & 0xFF);
    }
    return b;
}

std::string Tagged(int n, int32_t marker1, int32_t marker2) {
    std::vector<int32_t> i(n), q(n);
    for (int k = 0; k < n; ++k) {
        // Codes stay within 1192 to 15192, centred on 8192.
        i[k] = 8192 + static_cast<int32_t>(std::lround(7000 * std::cos(0.41 * k)));
        q[k] = 8192 + static_cast<int32_t>(std::lround(7000 * std::sin(0.67 * k)));
    }
    const std::string path = Folder().File("seed.wv");
    // Rounded down to an even number: 8 samples give 2, 2 and 4, while 4 samples give 0, 0 and 4.
    // The three always add up to n.
    const int32_t s1 = n / 4 & ~1;
    if (oskel::Write_Waveform_File(path.c_str(), i.data(), q.data(), 3.1, 3.2, 6.4, 10e6, n, s1, s1, n - 2 * s1,
                                   marker1, 2, 4, n - 6, marker2) != 0) {
        std::abort();
    }
    std::string bytes = Read_File(path);
    unlink(path.c_str());
    return bytes;
}

std::string Text(int n) {
    std::vector<double> i(n), q(n);
    for (int k = 0; k < n; ++k) {
        i[k] = std::cos(0.41 * k) + 0.3 * std::cos(2.1 * k);
        q[k] = std::sin(0.41 * k) - 0.2 * std::sin(1.3 * k);
    }
    const std::string path = Folder().File("seed.txt");
    if (oskel::Write_IQ_Text_File(path.c_str(), i.data(), q.data(), n) != 0) std::abort();
    std::string bytes = Read_File(path);
    unlink(path.c_str());
    return bytes;
}

// A waveform in one of the API's plain formats, through its own writer.
std::string Plain(const char* extension, int n, oskel::api::Npy_Type type = oskel::api::Npy_Type::Complex128) {
    std::vector<double> i(n), q(n);
    for (int k = 0; k < n; ++k) {
        i[k] = std::round(900 * std::cos(0.41 * k));
        q[k] = std::round(900 * std::sin(0.67 * k)) + 0.5;
    }
    const std::string path = Folder().File(std::string("seed") + extension);
    oskel::api::Write_Options options;
    options.npy_type = type;
    // The returned error converts to true on failure.
    if (oskel::api::Write_Waveform(path, options, i, q)) std::abort();
    std::string bytes = Read_File(path);
    unlink(path.c_str());
    return bytes;
}

// A version 1.0 .npy file with the given header dict and data bytes.
std::string Npy(const std::string& dict, const std::string& data) {
    std::string header = dict;
    // Pads so that the 10 bytes before the header, the dict and the newline fill a multiple of 64.
    // A dict of 58 characters makes 69, so 59 spaces bring it to 128; the outer remainder avoids
    // 64 needless spaces when it already fits.
    header.append((64 - (10 + header.size() + 1) % 64) % 64, ' ');
    header += '\n';
    std::string bytes = "\x93NUMPY";
    bytes += '\x01';
    // Appended as a char, since a string literal would end at the zero.
    bytes += '\0';
    bytes += static_cast<char>(header.size() & 0xFF);
    // The header length, low byte first, counts the padding and the newline.
    bytes += static_cast<char>(header.size() >> 8);
    return bytes + header + data;
}

// Settings bytes of the quality target and 16-bit samples of a tone and
// its clipped copy.
std::string Quality(uint8_t mode, uint8_t segment, int n) {
    // Byte 2 being 3 asks for two channels, and 100 and 40 place the first at -28/256 of the rate,
    // 40/255 of it wide. Mode must leave bit 3 clear, or the target reads the samples as doubles.
    std::string bytes = {static_cast<char>(mode), static_cast<char>(segment), 3, 100, 40, 2};
    std::string in_i, in_q, out_i, out_q;
    auto put = [](std::string& s, double v) {
        // Sums reach at most 11000 in size, so they fit 16 bits.
        const auto code = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v)));
        s += static_cast<char>(code & 0xFF);
        s += static_cast<char>(code >> 8);
    };
    for (int k = 0; k < n; ++k) {
        const double a = 8000 * std::cos(0.3 * k) + 3000 * std::cos(1.7 * k);
        const double b = 8000 * std::sin(0.3 * k) - 3000 * std::sin(1.1 * k);
        put(in_i, a);
        put(in_q, b);
        put(out_i, std::fmax(-9000.0, std::fmin(9000.0, a)));
        put(out_q, std::fmax(-9000.0, std::fmin(9000.0, b)));
    }
    // The target splits the samples into four equal arrays in this order.
    return bytes + in_i + in_q + out_i + out_q;
}

// The tool works on the copy, and the record is that struct's raw bytes followed by the rate mode
// in one byte.
std::string Record(Assist_Settings s, int32_t rate_mode) {
    Oskel_MultiCarr_Assist_Tool(&s, rate_mode);
    std::string bytes(sizeof s, '\0');
    std::memcpy(bytes.data(), &s, sizeof s);
    return bytes + static_cast<char>(rate_mode);
}

void Put(const std::string& folder, const std::string& name, const std::string& bytes) {
    // Fails harmlessly when the folder exists; any other failure shows when the file is opened.
    mkdir(folder.c_str(), 0777);
    const std::string path = folder + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // Closing is checked too, because buffered bytes may only fail to be written then.
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::abort();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEEDS_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    // Must come first: mkdir makes one level only, and Put makes just the subfolder.
    mkdir(root.c_str(), 0777);
    // Mode 0 with both markers, tagged out; mode 1 with a derived ratio and
    // a real IF output, text out.
    const Settings_Bytes component{0, 0, 0, 0, 1, 2, 127, 0, 0, 0, 0, {10, 20, 2, 2}};
    const Settings_Bytes filtered{1, 1, 1, 1, 0, 0, 200, 0, 1 << 3, 1, 0, {0, 0, 0, 0}};
    const Settings_Bytes given_ratio{1, 0, 0, 0, 1, 1, 50, 4, 0, 6, 0, {6, 6, 8, 8}};
    Put(root + "/clipping_tagged", "component", Encode(component) + Tagged(8, 1, 2));
    Put(root + "/clipping_tagged", "filtered", Encode(filtered) + Tagged(96, 0, 0));
    Put(root + "/clipping_text", "component", Encode({0, 1, 0, 0, 0, 0, 254, 0, 0, 0, 0, {}}) + Text(8));
    Put(root + "/clipping_text", "filtered", Encode(given_ratio) + Text(96));
    Put(root + "/file_check", "both_markers", Tagged(4, 1, 2));
    Put(root + "/file_check", "marker2_first", Tagged(2, 2, 1));

    Put(root + "/read_int16", "tone", Plain(".i16", 24));
    Put(root + "/read_float32", "tone", Plain(".f32", 24));
    Put(root + "/read_npy", "complex128", Plain(".npy", 8));
    Put(root + "/read_npy", "complex64", Plain(".npy", 8, oskel::api::Npy_Type::Complex64));
    std::string columns;
    // Values 0 to 7 as 16-bit little-endian; in Fortran order the first column is 0 to 3, so the
    // pairs are (0, 4) to (3, 7).
    for (int k = 0; k < 8; ++k) columns += std::string(1, static_cast<char>(k)) + std::string(1, '\0');
    Put(root + "/read_npy", "int16_fortran",
        Npy("{'descr': '<i2', 'fortran_order': True, 'shape': (4, 2), }", columns));
    // Big-endian 1.0 and -2.0; the explicit length 8 keeps the zero bytes.
    Put(root + "/read_npy", "float64_big",
        Npy("{'descr': '>f8', 'fortran_order': False, 'shape': (1, 2), }", std::string("\x3f\xf0\0\0\0\0\0\0", 8) +
                                                                               std::string("\xc0\0\0\0\0\0\0\0", 8)));
    Put(root + "/read_text", "export", Text(8));
    // Mixes line ends, separators, comments, a blank line and exponents.
    Put(root + "/read_text", "lenient", "I,Q\r\n# a comment\r\n1.5;-2\r\n\r\n3\t4  # tail\n-5e-3 6E2\n");
    Put(root + "/read_text", "stops", "1,2\n3,4\nend of data\n5,6\n");
    Put(root + "/quality", "tone", Quality(1, 2, 64));
    Put(root + "/quality", "channels", Quality(2, 0, 300));

    Assist_Settings two_rates{};
    two_rates.Base_Sampling_Freq = 3840000;
    two_rates.Second_Sampling_Freq = 1228800;
    two_rates.Carrier_Spacing = 15000;
    two_rates.Max_Output_Freq = 200e6;
    two_rates.Base_Length = 1000;
    two_rates.Max_Length = 100000;
    Put(root + "/assist", "two_rates", Record(two_rates, 2));
    Assist_Settings too_long{};
    too_long.Base_Sampling_Freq = 1e6;
    too_long.Carrier_Spacing = 1e3;
    too_long.Max_Output_Freq = 10e6;
    too_long.Base_Length = 1000;
    // One below the base length.
    too_long.Max_Length = 999;
    Put(root + "/assist", "too_long", Record(too_long, 1));
    Assist_Settings lowest{};
    lowest.Base_Sampling_Freq = 30.72e6;
    lowest.Carrier_Spacing = 15000;
    lowest.Max_Output_Freq = 1e9;
    lowest.Min_Output_Freq = 50e6;
    lowest.Base_Length = 2048;
    lowest.Max_Length = 1 << 20;
    lowest.Output_Freq_Rule = 1;
    Put(root + "/assist", "lowest_above_min", Record(lowest, 1));
    return 0;
}
