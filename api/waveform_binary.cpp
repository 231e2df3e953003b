// Raw interleaved int16 and float32 I/Q files, and numpy .npy arrays.
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "api/waveform_io_internal.h"
#include "support/byte_order.h"

namespace oskel::api::detail {

namespace {

// Puts the name both in the message text and in the path field, so a caller can get at it without
// parsing the message.
Error Format_Error(const std::string& name, const std::string& problem) {
    Error e = Make_Error(Error_Kind::Format, name + ": " + problem);
    e.path = name;
    return e;
}

// As "%.9g" in the C locale, under any process locale.
std::string Number_Text(double v) {
    // Nine significant digits in general form, with sign, point and exponent, fit well within 40
    // characters. Should the conversion still fail, the result is an empty string.
    char text[40];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 9);
    return std::string(text, r.ec == std::errc() ? r.ptr : text);
}

// The bytes 0x12 0x34 give 0x1234 when big and 0x3412 otherwise. The result does not depend on the
// byte order of the machine.
uint16_t Load16(const unsigned char* p, bool big) {
    return big ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Load32(const unsigned char* p, bool big) {
    // The casts come before the shifts because a byte promotes to a signed int, and a top byte of
    // 0x80 or more shifted by 24 would not fit one.
    return big ? (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                     (static_cast<uint32_t>(p[2]) << 8) | p[3]
               : Load_Le32(p);
}
// Joins two 32-bit halves: the first four bytes are the high half when big and the low half
// otherwise.
uint64_t Load64(const unsigned char* p, bool big) {
    return big ? (static_cast<uint64_t>(Load32(p, true)) << 32) | Load32(p + 4, true)
               : static_cast<uint64_t>(Load_Le32(p)) | (static_cast<uint64_t>(Load_Le32(p + 4)) << 32);
}

enum class Element { Int16, Float32, Float64 };

size_t Element_Bytes(Element e) { return e == Element::Int16 ? 2 : e == Element::Float32 ? 4 : 8; }

double Load_Element(const unsigned char* p, Element e, bool big) {
    switch (e) {
        // The cast to int16_t restores the sign before the value widens to double: 0xFFFE becomes
        // -2, not 65534.
        case Element::Int16: return static_cast<int16_t>(Load16(p, big));
        case Element::Float32: return std::bit_cast<float>(Load32(p, big));
        case Element::Float64: return std::bit_cast<double>(Load64(p, big));
    }
    return 0.0;
}

// Has two uses in Load_Pairs: as a count it means no limit, and as a sample index it means that no
// bad sample has been seen.
constexpr uint64_t kToTheEnd = UINT64_MAX;
constexpr size_t kBlockBytes = 64 * 1024;  // a multiple of every element's width

// Reads count pairs of one element type from in (kToTheEnd: every whole
// element up to the end), interleaved or, for planar, every I and then
// every Q, into out in blocks. *elements receives the whole elements
// read. A value that is not finite is refused, naming its sample.
Error Load_Pairs(const std::string& name, Byte_Source& in, uint64_t count, Element e, bool big, bool planar,
                 Waveform* out, uint64_t* elements) {
    const size_t width = Element_Bytes(e);
    // The marker is kept as it is, because doubling it would wrap round. Otherwise the loop counts
    // elements, two to a pair.
    const uint64_t wanted = count == kToTheEnd ? kToTheEnd : 2 * count;
    const long long remaining = in.Remaining();
    if (remaining >= 0) {
        // Only what the source holds is ever allocated for.
        const uint64_t held = static_cast<uint64_t>(remaining) / width / 2;
        // A limit of kToTheEnd drops out here as the larger number. With 4000 bytes of int16, held
        // is 1000 pairs, and a count of 300 would reserve 300.
        const uint64_t pairs = count < held ? count : held;
        Reserve_Samples(out, static_cast<size_t>(pairs));
    }
    // A block no larger than the source; left uninitialised.
    const size_t block_bytes = remaining >= 0 && static_cast<unsigned long long>(remaining) < kBlockBytes
                                   ? static_cast<size_t>(remaining) + width
                                   : kBlockBytes;
    // The extra width in the size above gives room for at least one element even when nothing
    // remains. Without it an empty source would ask for 0 bytes, never see a short read and loop
    // for ever. It also lets the first read of a small file run past the end and so finish the
    // loop.
    const auto block = std::make_unique_for_overwrite<unsigned char[]>(block_bytes);
    uint64_t done = 0;
    uint64_t bad = kToTheEnd;  // the first sample not finite
    while (done < wanted) {
        const size_t per_block = block_bytes / width;
        // Compares in elements before multiplying, so a very large wanted is not multiplied by
        // width.
        const uint64_t left_bytes = (wanted - done) > per_block ? per_block * width : (wanted - done) * width;
        const size_t got = in.Read(block.get(), static_cast<size_t>(left_bytes));
        // Trailing bytes that do not make up an element are dropped here; Load_Raw finds them
        // afterwards from the bytes consumed.
        const size_t whole = got / width;
        for (size_t k = 0; k < whole; ++k, ++done) {
            const double v = Load_Element(block.get() + k * width, e, big);
            const bool in_phase = planar ? done < count : done % 2 == 0;
            (in_phase ? out->i : out->q).push_back(v);
            if (!std::isfinite(v)) {
                const uint64_t sample = planar ? done % count : done / 2;
                if (sample < bad) bad = sample;
            }
        }
        // Pairs come in order when interleaved: the first bad one is final.
        if (bad != kToTheEnd && !planar) break;
        if (got < left_bytes) break;
    }
    *elements = done;
    // A read error is reported ahead of a bad value. The samples already appended stay in out in
    // either case.
    if (in.error() != 0) return File_Error(name, in.error());
    if (bad != kToTheEnd) return Format_Error(name, "sample " + std::to_string(bad) + " is not a finite number");
    return {};
}

// Checks the length twice: before reading when the source knows its size, and after reading from
// the bytes consumed. An empty source passes and yields no samples.
Error Load_Raw(const std::string& name, Byte_Source& in, Element e, const char* type, Waveform* out) {
    const size_t pair = 2 * Element_Bytes(e);
    auto not_whole = [&](long long size) {
        return Format_Error(name, "its " + std::to_string(size) + " bytes are not a whole number of interleaved " +
                                      type + " I/Q pairs (" + std::to_string(pair) + " bytes each)");
    };
    const long long size = in.Remaining();
    if (size >= 0 && size % static_cast<long long>(pair) != 0) return not_whole(size);
    uint64_t elements = 0;
    if (Error err = Load_Pairs(name, in, kToTheEnd, e, false, false, out, &elements)) return err;
    // A stream of unknown length shows a part pair only at its end.
    if (in.consumed() % static_cast<long long>(pair) != 0) return not_whole(in.consumed());
    return {};
}

// ---- npy header -----------------------------------------------------------

// The value text after 'key': in a header dict, or empty.
std::string_view Dict_Value(std::string_view header, std::string_view key) {
    // Tries the key in single quotes, then in double quotes. The view returned points into header,
    // so the text behind it must outlive the result. A missing key, a missing colon and an
    // unclosed quote or bracket all give an empty view.
    for (const char quote : {'\'', '"'}) {
        const std::string quoted = std::string(1, quote) + std::string(key) + quote;
        size_t at = header.find(quoted);
        if (at == std::string_view::npos) continue;
        at = header.find(':', at + quoted.size());
        if (at == std::string_view::npos) return {};
        ++at;
        while (at < header.size() && header[at] == ' ') ++at;
        size_t end = at;
        if (end < header.size() && (header[end] == '\'' || header[end] == '"')) {
            const char q = header[end];
            const size_t close = header.find(q, end + 1);
            return close == std::string_view::npos ? std::string_view{} : header.substr(end + 1, close - end - 1);
        }
        // A tuple is cut at its closing bracket before the plain case below is tried, since that
        // one would stop at the first comma and turn (1000, 2) into "(1000".
        if (end < header.size() && header[end] == '(') {
            const size_t close = header.find(')', end);
            return close == std::string_view::npos ? std::string_view{} : header.substr(end + 1, close - end - 1);
        }
        while (end < header.size() && header[end] != ',' && header[end] != '}') ++end;
        return header.substr(at, end - at);
    }
    return {};
}

// The dimensions of a shape tuple's text ("1000, 2" or "1000,").
bool Parse_Shape(std::string_view text, std::vector<uint64_t>* dims) {
    // Text with no numbers in it succeeds with no dimensions; Read_Npy then refuses the array by
    // its shape.
    size_t p = 0;
    while (p < text.size()) {
        while (p < text.size() && (text[p] == ' ' || text[p] == ',')) ++p;
        if (p == text.size()) break;
        uint64_t v = 0;
        bool digit = false;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
            // Up to this bound, v * 10 + 9 still fits in 64 bits, so the next digit cannot wrap
            // the value round.
            if (v > (UINT64_MAX - 9) / 10) return false;
            v = v * 10 + static_cast<uint64_t>(text[p] - '0');
            ++p;
            digit = true;
        }
        // Python may write a long as 1000L.
        if (p < text.size() && text[p] == 'L') ++p;
        // Also guarantees progress: a character such as '-' advances nothing, and without this
        // return the outer loop would push zeros for ever.
        if (!digit) return false;
        dims->push_back(v);
    }
    return true;
}

// For "<c16" and 1000 samples the dict has 61 characters, so unpadded is 72 and 56 blanks are
// added. With the line end the dict is 118 bytes, and the 10 bytes before it bring the header to
// 128.
void Put_Npy_Header(Output_File& out, const char* descr, size_t count) {
    std::string dict =
        std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (" + std::to_string(count) + ",), }";
    // Magic, version 1.0, the 16-bit header length, then the dict padded
    // with blanks and a line end to a multiple of 64 bytes.
    const size_t unpadded = 10 + dict.size() + 1;
    // The outer remainder turns a padding of 64 into 0 when the length is a multiple of 64
    // already.
    dict.append((64 - unpadded % 64) % 64, ' ');
    dict += '\n';
    const unsigned char preamble[8] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
    out.Write(preamble, sizeof preamble);
    // The length covers the dict with its blanks and line end but not the 10 bytes in front, so it
    // has to be taken after the padding. The low byte goes first.
    const unsigned char length[2] = {static_cast<unsigned char>(dict.size() & 0xFF),
                                     static_cast<unsigned char>(dict.size() >> 8)};
    out.Write(length, 2);
    out.Write(dict.data(), dict.size());
}

// put writes exactly width bytes at the pointer it is given. Both halves are stored into the
// reserved space before Commit, and q must be at least as long as i, whose length drives the loop.
template <class Put>
void Put_Pairs(Output_File& out, size_t width, std::span<const double> i, std::span<const double> q, Put put) {
    for (size_t k = 0; k < i.size(); ++k) {
        unsigned char* p = out.Reserve(2 * width);
        put(i[k], p);
        put(q[k], p + width);
        out.Commit(2 * width);
    }
}

// Narrows to the nearest float values; Check_Float32 is the test that a value lies in range for
// this.
void Store_Float(double v, unsigned char* p) { Store_Le32(std::bit_cast<uint32_t>(static_cast<float>(v)), p); }

}  // namespace

Error Read_Int16(const std::string& name, Byte_Source& in, Waveform* out) {
    return Load_Raw(name, in, Element::Int16, "int16", out);
}

Error Read_Float32(const std::string& name, Byte_Source& in, Waveform* out) {
    return Load_Raw(name, in, Element::Float32, "float32", out);
}

Error Read_Float64(const std::string& name, Byte_Source& in, Waveform* out) {
    return Load_Raw(name, in, Element::Float64, "float64", out);
}

// Works in an order that lets each size be checked before it is used: preamble, header length,
// header text, element type, shape, then the data. The samples go to out through Load_Pairs.
Error Read_Npy(const std::string& name, Byte_Source& in, Waveform* out) {
    unsigned char preamble_bytes[12] = {};
    size_t size = in.Read(preamble_bytes, 10);
    if (in.error() != 0) return File_Error(name, in.error());
    if (size < 10 || std::memcmp(preamble_bytes, "\x93NUMPY", 6) != 0) {
        return Format_Error(name, "is not a numpy .npy file");
    }
    const int major = preamble_bytes[6];
    size_t header_length = 0;
    // Version 1 has a 16-bit header length at offset 8. Versions 2 and 3 have a 32-bit one there,
    // so two more bytes are read to complete it. The minor version is not looked at.
    if (major == 1) {
        header_length = Load16(preamble_bytes + 8, false);
    } else if (major == 2 || major == 3) {
        if (in.Read(preamble_bytes + 10, 2) < 2) {
            return in.error() != 0 ? File_Error(name, in.error()) : Format_Error(name, "its .npy header is cut short");
        }
        header_length = Load_Le32(preamble_bytes + 8);
    } else {
        return Format_Error(name, "has .npy format version " + std::to_string(major) + ", which is not supported");
    }
    const long long remaining = in.Remaining();
    if (remaining >= 0 && header_length > static_cast<unsigned long long>(remaining)) {
        return Format_Error(name, "its .npy header is cut short");
    }
    // Together with the test above, this bounds the string allocated next, also for a source whose
    // length is unknown.
    if (header_length > NPY_HEADER_LIMIT) {
        return Format_Error(name, "its .npy header of " + std::to_string(header_length) + " bytes is longer than the " +
                                      std::to_string(NPY_HEADER_LIMIT) + " bytes read");
    }
    std::string header_text(header_length, '\0');
    if (in.Read(reinterpret_cast<unsigned char*>(header_text.data()), header_length) < header_length) {
        return in.error() != 0 ? File_Error(name, in.error()) : Format_Error(name, "its .npy header is cut short");
    }
    const std::string_view header(header_text);
    const std::string_view descr = Dict_Value(header, "descr");
    const std::string_view order = Dict_Value(header, "fortran_order");
    std::vector<uint64_t> dims;
    if (descr.size() < 2 || !Parse_Shape(Dict_Value(header, "shape"), &dims)) {
        return Format_Error(name, "its .npy header has no readable descr and shape");
    }
    const bool fortran = order.substr(0, 4) == "True";
    const char byte_order = descr[0];
    const std::string_view type = descr.substr(1);
    // Only '>' selects big-endian loading; the other marks accepted below are read low byte first.
    const bool big = byte_order == '>';
    bool complex = false;
    Element element = Element::Float64;
    // complex and element together describe the type: c16 is a pair of Float64 and c8 a pair of
    // Float32. f8 needs no change, since Float64 is the starting value.
    if (type == "c16") {
        complex = true;
    } else if (type == "c8") {
        complex = true;
        element = Element::Float32;
    } else if (type == "f8") {
    } else if (type == "f4") {
        element = Element::Float32;
    } else if (type == "i2") {
        element = Element::Int16;
    } else {
        return Format_Error(name, "has the element type '" + std::string(descr) +
                                      "'; complex64 and complex128 of shape (N,), or float32, float64 and int16 of "
                                      "shape (N, 2) are read");
    }
    if (byte_order != '<' && byte_order != '>' && byte_order != '|' && byte_order != '=') {
        return Format_Error(name, "has an unknown byte order in '" + std::string(descr) + "'");
    }
    uint64_t count = 0;
    bool rows = false;  // (2, N): an I row and a Q row
    if (complex && (dims.size() == 1 || (dims.size() == 2 && dims[1] == 1))) {
        count = dims[0];
    } else if (!complex && dims.size() == 2 && dims[1] == 2) {
        count = dims[0];
    } else if (!complex && dims.size() == 2 && dims[0] == 2 && dims[1] > 2) {
        count = dims[1];
        rows = true;
    } else {
        std::string shape;
        for (size_t k = 0; k < dims.size(); ++k) shape += (k ? ", " : "") + std::to_string(dims[k]);
        return Format_Error(name, "has the shape (" + shape + ") of '" + std::string(descr) + "'; " +
                                      (complex ? "complex samples are read from shape (N,)"
                                               : "real samples are read from shape (N, 2), I and Q columns, "
                                                 "or (2, N), I and Q rows"));
    }
    const size_t width = Element_Bytes(element);
    auto short_of = [&](uint64_t held) {
        return Format_Error(name, "its header announces " + std::to_string(count) + " samples but the file holds " +
                                      std::to_string(held));
    };
    // The claim is checked against the file before anything is allocated.
    const long long data_bytes = in.Remaining();
    // Divides the bytes held instead of multiplying the count, which a header could make large
    // enough to overflow. For float32 a pair takes 8 bytes, so 7999 bytes hold 999 samples and an
    // announced 1000 is refused.
    if (data_bytes >= 0 && count > static_cast<uint64_t>(data_bytes) / (2 * width)) {
        return short_of(static_cast<uint64_t>(data_bytes) / (2 * width));
    }
    // Complex arrays interleave real and imaginary parts whatever the
    // order; a Fortran-ordered (N, 2) array holds every I, then every Q,
    // and so does a C-ordered (2, N) one.
    uint64_t elements = 0;
    if (Error e = Load_Pairs(name, in, count, element, big, rows ? !fortran : !complex && fortran, out, &elements)) return e;
    // Catches a source of unknown length that ended early, which the test above could not see.
    // Bytes after the announced samples are not read.
    if (elements < 2 * count) return short_of(elements / 2);
    return {};
}

Error Check_Int16(const std::string& name, std::span<const double> i, std::span<const double> q) {
    for (size_t k = 0; k < i.size(); ++k) {
        for (const double v : {i[k], q[k]}) {
            // Rounds as Write_Int16 does, so the test is on the code that would be stored: 32767.4
            // passes as 32767, while 32767.5 rounds to 32768 and is refused. The negated
            // comparison also refuses NaN.
            const double r = std::round(v);
            if (!(r >= -32768.0 && r <= 32767.0)) {
                return Format_Error(name, "sample " + std::to_string(k) + " holds " + Number_Text(v) +
                                              ", which does not fit a 16-bit integer (float32 or npy keep any level)");
            }
        }
    }
    return {};
}

Error Check_Float32(const std::string& name, std::span<const double> i, std::span<const double> q) {
    for (size_t k = 0; k < i.size(); ++k) {
        for (const double v : {i[k], q[k]}) {
            // Written as a negation so that NaN, which fails every comparison, is refused along
            // with infinities and values that are too large.
            if (!(std::fabs(v) <= FLT_MAX)) {
                return Format_Error(name, "sample " + std::to_string(k) + " holds " + Number_Text(v) +
                                              ", which a 32-bit float cannot hold");
            }
        }
    }
    return {};
}

void Write_Int16(Output_File& out, std::span<const double> i, std::span<const double> q) {
    Put_Pairs(out, 2, i, q, [](double v, unsigned char* p) {
        // The values must have passed Check_Int16, because converting a double outside the int16
        // range is undefined. Going through uint16_t makes the byte split plain: -2 is 0xFFFE and
        // is stored as FE FF.
        const auto code = static_cast<uint16_t>(static_cast<int16_t>(std::round(v)));
        p[0] = static_cast<unsigned char>(code & 0xFF);
        p[1] = static_cast<unsigned char>(code >> 8);
    });
}

void Write_Float32(Output_File& out, std::span<const double> i, std::span<const double> q) {
    Put_Pairs(out, 4, i, q, Store_Float);
}

void Write_Float64(Output_File& out, std::span<const double> i, std::span<const double> q) {
    Put_Pairs(out, 8, i, q, Store_Le_Real);
}

void Write_Npy(Output_File& out, Npy_Type type, std::span<const double> i, std::span<const double> q) {
    // The descr and the stored width have to agree: c8 is two 4-byte floats to a sample and c16
    // two 8-byte doubles.
    if (type == Npy_Type::Complex64) {
        Put_Npy_Header(out, "<c8", i.size());
        Put_Pairs(out, 4, i, q, Store_Float);
    } else {
        Put_Npy_Header(out, "<c16", i.size());
        Put_Pairs(out, 8, i, q, Store_Le_Real);
    }
}

}  // namespace oskel::api::detail

namespace oskel::api {

// Finds the peak, settles the gain, then rounds the scaled samples. out is reset first, so results
// of an earlier call do not remain after an error.
Error Scale_For_Int16(std::span<const double> i, std::span<const double> q, const Int16_Scaling& scaling,
                      Int16_Samples* out, Warnings* warnings) {
    *out = Int16_Samples{};
    if (i.size() != q.size()) return Setting_Error("iq", "the I and Q arrays differ in length");
    // The negated range test refuses a NaN back-off too.
    if (!(scaling.backoff_db >= 0.0 && scaling.backoff_db <= 60.0)) {
        return Setting_Error("backoff_db", "the int16 back-off must lie between 0 and 60 dB", scaling.backoff_db,
                             scaling.backoff_db < 0.0 ? 0.0 : 60.0);
    }
    double peak = 0.0;
    for (size_t k = 0; k < i.size(); ++k) {
        // Has to come before the peak is used, since fmax ignores a NaN and would let it through
        // unnoticed.
        if (!std::isfinite(i[k]) || !std::isfinite(q[k])) {
            return detail::Format_Error("int16 output", "sample " + std::to_string(k) + " is not a finite number");
        }
        peak = std::fmax(peak, std::fmax(std::fabs(i[k]), std::fabs(q[k])));
    }
    if (scaling.level == Int16_Level::As_Given) {
        // Tests the samples unscaled, as this branch leaves the gain at its initial value.
        if (Error e = detail::Check_Int16("int16 output", i, q)) return e;
    } else if (peak > 0.0) {
        // Puts the peak at INT16_FULL_SCALE lowered by the back-off: 20 dB gives a tenth of full
        // scale. An all-zero or empty waveform skips this division and keeps the initial gain.
        out->gain = INT16_FULL_SCALE * std::pow(10.0, -scaling.backoff_db / 20.0) / peak;
    }
    try {
        out->i.resize(i.size());
        out->q.resize(q.size());
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory, "not enough memory for the int16 samples");
    }
    double largest = 0.0;
    for (size_t k = 0; k < i.size(); ++k) {
        out->i[k] = std::round(i[k] * out->gain);
        out->q[k] = std::round(q[k] * out->gain);
        largest = std::fmax(largest, std::fmax(std::fabs(out->i[k]), std::fabs(out->q[k])));
    }
    // Bits of the largest magnitude, and one for the sign.
    out->bits_used = largest > 0.0 ? static_cast<int32_t>(std::floor(std::log2(largest))) + 2 : 0;
    // warnings may be null, in which case the low level goes unreported and the call still
    // succeeds.
    if (scaling.level == Int16_Level::As_Given && out->bits_used < INT16_LEAST_BITS && warnings != nullptr) {
        warnings->push_back("the int16 values kept at their level span " + std::to_string(out->bits_used) +
                            " bits (the largest code is " + detail::Number_Text(largest) +
                            "); without the level kept the peak is placed near full scale");
    }
    return {};
}

}  // namespace oskel::api
