// SigMF recordings: a JSON metadata file (.sigmf-meta) beside the raw
// samples (.sigmf-data). The metadata is parsed and written with the
// nlohmann JSON library, whose number text does not follow the process
// locale; its key order is kept on a copy.
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

#include "api/waveform_io_internal.h"

namespace oskel::api::detail {

namespace {

using Json = nlohmann::ordered_json;

// Ties a core:datatype text to the sample type it stands for. Reading searches the table by name
// and writing by type, so a format added here also needs a case in the switches of Read_Recording
// and Write_Recording.
struct Datatype {
    const char* name;
    Sigmf_Type type;
};
constexpr Datatype kDatatypes[] = {
    {"ci16_le", Sigmf_Type::Ci16},
    {"cf32_le", Sigmf_Type::Cf32},
    {"cf64_le", Sigmf_Type::Cf64},
};

// Automatic has no entry in the table and falls through to cf32_le, matching the writer's switch,
// which puts Automatic out as float32.
const char* Datatype_Name(Sigmf_Type type) {
    for (const Datatype& d : kDatatypes) {
        if (d.type == type) return d.name;
    }
    return "cf32_le";
}

// Folds the case of text but not of suffix, so suffix must be given in lower case.
// "RUN.SIGMF-META" ends with ".sigmf-meta".
bool Ends_With_Folded(const std::string& text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t k = 0; k < suffix.size(); ++k) {
        // For "x.sigmf-meta", 12 characters with a suffix of 11, the comparison starts at index 1.
        // The size test above keeps this subtraction from wrapping.
        char c = text[text.size() - suffix.size() + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[k]) return false;
    }
    return true;
}

constexpr std::string_view kMeta = ".sigmf-meta";
constexpr std::string_view kData = ".sigmf-data";

// The two files of the recording a path names: either file, or the base
// name they share.
struct Recording {
    std::string meta, data;
};
// "run.sigmf-data" gives "run.sigmf-meta" beside it, and "run" gives both. The file named keeps
// its spelling while the other gets the lower-case ending: "RUN.SIGMF-META" goes with
// "RUN.sigmf-data".
Recording Recording_Of(const std::string& path) {
    if (Ends_With_Folded(path, kMeta)) return {path, path.substr(0, path.size() - kMeta.size()) + std::string(kData)};
    if (Ends_With_Folded(path, kData)) return {path.substr(0, path.size() - kData.size()) + std::string(kMeta), path};
    return {path + std::string(kMeta), path + std::string(kData)};
}

// Carries the metadata file in its path field, even when the caller named the data file, because
// that is where the trouble lies.
Error Meta_Error(const std::string& meta, const std::string& problem) {
    Error e = Make_Error(Error_Kind::Format, meta + ": " + problem);
    e.path = meta;
    return e;
}

Error No_Stream(const char* side) {
    return Make_Error(Error_Kind::Bad_Setting, std::string("a SigMF recording is two files, which standard ") + side +
                                                   " cannot carry: name one of them");
}

// A non-negative integer member of object, or absent (0); false when it is
// there but something else.
bool Count_Member(const Json& object, const char* key, uint64_t* value) {
    *value = 0;
    // On a value that is not an object find also gives end(), which would pass for an absent
    // member, so callers make sure of the object first.
    const auto it = object.find(key);
    if (it == object.end()) return true;
    // The parser stores 5 as unsigned, but -1 as signed and 5.0 as floating point, so the last two
    // are refused, as is an integer too large for 64 bits, which becomes floating point.
    if (!it->is_number_unsigned()) return false;
    *value = it->get<uint64_t>();
    return true;
}

// JSON may nest without bound, and a copy's writer walks it by recursion:
// metadata is refused beyond this depth before it is parsed.
constexpr int kMaxDepth = 64;

// Scans the raw text once with a counter and no recursion, before anything is known to be valid
// JSON. Unbalanced closers may take depth below zero; such text is left for the parser to refuse.
bool Nests_Too_Deep(const char* text, size_t size) {
    int depth = 0;
    bool in_string = false;
    for (size_t k = 0; k < size; ++k) {
        const char c = text[k];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so the quote in \" does not end the string.
                // Brackets inside strings are not counted, which makes finding the true end
                // matter.
                ++k;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            // The 64th open level still passes and the 65th is refused.
            if (++depth > kMaxDepth) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

// Settles everything the metadata says before the data file is opened, then hands the sample bytes
// to the reader of the plain format. JSON exceptions other than a parse error leave this function
// and are turned into an Error by Read_Sigmf.
Error Read_Recording(const std::string& path, Waveform* out) {
    const Recording files = Recording_Of(path);
    Input_Bytes meta_bytes;
    if (Error e = Read_All(files.meta, &meta_bytes)) return e;
    const auto* text = reinterpret_cast<const char*>(meta_bytes.bytes.data());
    if (Nests_Too_Deep(text, meta_bytes.size)) {
        return Meta_Error(files.meta, "nests deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    Json root;
    try {
        // Parses by the byte count, so the extra 0 that Read_All puts after the data is not taken
        // as part of the text.
        root = Json::parse(text, text + meta_bytes.size);
    } catch (const Json::parse_error& e) {
        return Meta_Error(files.meta, "is not JSON (byte " + std::to_string(e.byte) + ")");
    }
    // contains comes before the subscript because, on a non-const object, subscripting with a
    // missing key would insert it.
    if (!root.is_object() || !root.contains("global") || !root["global"].is_object()) {
        return Meta_Error(files.meta, "has no \"global\" object, so it is not SigMF metadata");
    }
    // A const reference into root. Members are looked up with find from here on, since
    // subscripting a const object with an absent key is undefined.
    const Json& global = root["global"];
    const auto datatype = global.find("core:datatype");
    if (datatype == global.end() || !datatype->is_string()) {
        return Meta_Error(files.meta, "states no core:datatype");
    }
    const std::string type_name = datatype->get<std::string>();
    // Points into the static table, so it stays valid; null after the loop means the name is not
    // among the formats read.
    const Datatype* type = nullptr;
    for (const Datatype& d : kDatatypes) {
        if (type_name == d.name) type = &d;
    }
    if (type == nullptr) {
        return Meta_Error(files.meta, "has the core:datatype \"" + type_name +
                                          "\", which is not read (ci16_le, cf32_le and cf64_le are)");
    }
    uint64_t channels = 0;
    if (!Count_Member(global, "core:num_channels", &channels)) {
        return Meta_Error(files.meta, "core:num_channels is not a count");
    }
    // An absent count comes back as 0 and is taken as one channel, so 0 and 1 both pass.
    if (channels > 1) {
        return Meta_Error(files.meta, "holds " + std::to_string(channels) + " channels; one channel is read");
    }
    const auto only_meta = global.find("core:metadata_only");
    // A value that is not a boolean is passed over here, not refused.
    if (only_meta != global.end() && only_meta->is_boolean() && only_meta->get<bool>()) {
        return Meta_Error(files.meta, "is metadata only (core:metadata_only): the recording has no samples");
    }
    double rate = 0.0;
    if (const auto r = global.find("core:sample_rate"); r != global.end()) {
        // A rate that is not a number leaves rate at 0 and so fails the test below with the same
        // message. With no member at all the test is skipped and 0 stands for an unknown rate.
        if (r->is_number()) rate = r->get<double>();
        if (!(std::isfinite(rate) && rate > 0.0)) {
            return Meta_Error(files.meta, "core:sample_rate is not a rate above 0 Hz");
        }
    }
    uint64_t trailing = 0;
    if (!Count_Member(global, "core:trailing_bytes", &trailing)) {
        return Meta_Error(files.meta, "core:trailing_bytes is not a count");
    }
    if (const auto captures = root.find("captures"); captures != root.end()) {
        if (!captures->is_array()) return Meta_Error(files.meta, "\"captures\" is not an array");
        for (const Json& capture : *captures) {
            uint64_t header_bytes = 0;
            // The object test must come first, for the reason given at Count_Member's lookup.
            // Absent header bytes count as 0 and pass.
            if (!capture.is_object() || !Count_Member(capture, "core:header_bytes", &header_bytes)) {
                return Meta_Error(files.meta, "holds a capture that is not an object with counts");
            }
            if (header_bytes != 0) {
                // The samples are read as one unbroken run, so header bytes between captures would
                // be taken for samples.
                return Meta_Error(files.meta,
                                  "has captures with header bytes among the samples "
                                  "(core:header_bytes), which are not read");
            }
        }
    }
    std::string data_path = files.data;
    if (const auto dataset = global.find("core:dataset"); dataset != global.end()) {
        // A data file of another name, in the metadata's folder.
        if (!dataset->is_string() || dataset->get<std::string>().empty() ||
            dataset->get<std::string>().find('/') != std::string::npos) {
            return Meta_Error(files.meta, "core:dataset is not a file name");
        }
        // For "rec/a.sigmf-meta" and the dataset "b.bin" the slash is at 3, the first 4 characters
        // "rec/" are kept and the result is "rec/b.bin". Without a slash the name is used by
        // itself.
        const size_t slash = files.meta.find_last_of('/');
        data_path = (slash == std::string::npos ? std::string() : files.meta.substr(0, slash + 1)) +
                    dataset->get<std::string>();
    }

    Input_Bytes data;
    if (Error e = Read_All(data_path, &data)) return e;
    // Tested before the subtraction, which is unsigned and would wrap to a huge size. It also
    // means the cast to size_t below loses nothing.
    if (trailing > data.size) {
        return Meta_Error(files.meta, "announces " + std::to_string(trailing) + " trailing bytes, but " + data_path +
                                          " holds " + std::to_string(data.size));
    }
    // With 1000 bytes of which 200 are trailing, 800 go to the reader, which is 200 samples of
    // ci16_le at 4 bytes each.
    const size_t size = data.size - static_cast<size_t>(trailing);
    // Borrows the bytes held by data, which must stay alive until the reader returns.
    Byte_Source samples(data.bytes.data(), size);
    Error e;
    switch (type->type) {
        case Sigmf_Type::Ci16: e = Read_Int16(data_path, samples, out); break;
        case Sigmf_Type::Cf32: e = Read_Float32(data_path, samples, out); break;
        case Sigmf_Type::Cf64:
        // type comes from kDatatypes, which has no Automatic entry, so what arrives here is Cf64.
        case Sigmf_Type::Automatic: e = Read_Float64(data_path, samples, out); break;
    }
    if (e) return e;
    // Rate and metadata are set after the samples were read without error, so a failed read does
    // not change them.
    out->sampling_freq = rate;
    // Keeps the text as it stood in the file, not a rewritten form, so members this code knows
    // nothing of and their order are preserved. Metadata_For accepts such text as
    // options.sigmf_metadata.
    out->metadata.assign(text, meta_bytes.size);
    return {};
}

// The metadata written: the kept one, or a new one, with what describes
// the samples set to the file written beside it.
Error Metadata_For(const Write_Options& options, Sigmf_Type type, Json* root) {
    // Kept metadata go through the same depth, syntax and "global" tests as a file being read, but
    // fail as Bad_Setting because they come from the caller's options.
    if (!options.sigmf_metadata.empty()) {
        if (Nests_Too_Deep(options.sigmf_metadata.data(), options.sigmf_metadata.size())) {
            return Make_Error(Error_Kind::Bad_Setting,
                              "the SigMF metadata to keep nests deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        try {
            *root = Json::parse(options.sigmf_metadata);
        } catch (const Json::parse_error&) {
            return Make_Error(Error_Kind::Bad_Setting, "the SigMF metadata to keep is not JSON");
        }
        if (!root->is_object() || !root->contains("global") || !(*root)["global"].is_object()) {
            return Make_Error(Error_Kind::Bad_Setting, "the SigMF metadata to keep has no \"global\" object");
        }
    } else {
        *root = Json::object();
        (*root)["global"] = Json::object();
    }
    // Refers into root's members, which ordered_json holds in a vector. Adding captures or
    // annotations to root may move them, so global must not be used after the first of those
    // additions.
    Json& global = (*root)["global"];
    // Overwrites the type in kept metadata, since the caller may have asked for another one. An
    // existing key keeps its place in the order and a new one goes to the end.
    global["core:datatype"] = Datatype_Name(type);
    if (!global.contains("core:version")) global["core:version"] = "1.0.0";
    if (options.sampling_freq > 0.0) {
        global["core:sample_rate"] = options.sampling_freq;
    } else {
        // A rate of 0 removes the kept one too; to preserve it the caller has to pass it in
        // options.sampling_freq.
        global.erase("core:sample_rate");
    }
    // These would describe other bytes than those written.
    for (const char* key : {"core:sha512", "core:dataset", "core:trailing_bytes", "core:metadata_only"}) {
        // Erasing a key that is not there does nothing, so no test is needed.
        global.erase(key);
    }
    // Captures that already hold an entry are left as they are. Otherwise the result is an array
    // of one object saying that the first capture starts at sample 0.
    if (!root->contains("captures") || !(*root)["captures"].is_array() || (*root)["captures"].empty()) {
        (*root)["captures"] = Json::array({Json{{"core:sample_start", 0}}});
    }
    if (!root->contains("annotations")) (*root)["annotations"] = Json::array();
    return {};
}

// Chooses the sample type when the options leave it automatic: kept metadata stating cf64_le gives
// Cf64, while missing, malformed or unlisted types give Cf32.
Sigmf_Type Kept_Type(const std::string& metadata) {
    if (metadata.empty()) return Sigmf_Type::Cf32;
    // With exceptions turned off, bad JSON yields a discarded value that is not an object. The
    // error is not lost, because Metadata_For parses the same text again and reports it.
    const Json root = Json::parse(metadata, nullptr, false);
    if (!root.is_object()) return Sigmf_Type::Cf32;
    const auto global = root.find("global");
    if (global == root.end() || !global->is_object()) return Sigmf_Type::Cf32;
    const auto datatype = global->find("core:datatype");
    if (datatype == global->end() || !datatype->is_string()) return Sigmf_Type::Cf32;
    for (const Datatype& d : kDatatypes) {
        if (datatype->get<std::string>() == d.name) return d.type;
    }
    return Sigmf_Type::Cf32;
}

// Rate, sample ranges and metadata are all checked, and the metadata text is made, before the
// first file is opened, so a refused setting touches neither file.
Error Write_Recording(const std::string& path, const Write_Options& options, std::span<const double> i,
                      std::span<const double> q) {
    const Recording files = Recording_Of(path);
    const Sigmf_Type type =
        options.sigmf_type == Sigmf_Type::Automatic ? Kept_Type(options.sigmf_metadata) : options.sigmf_type;
    if (!(options.sampling_freq == 0.0 || (std::isfinite(options.sampling_freq) && options.sampling_freq > 0.0))) {
        return Make_Error(Error_Kind::Bad_Setting, files.meta + ": the sampling frequency is not a rate above 0 Hz");
    }
    // Checks the samples against the type about to be written; Cf64 needs no such check, as the
    // samples are doubles already.
    if (type == Sigmf_Type::Ci16) {
        if (Error e = Check_Int16(files.data, i, q)) return e;
    }
    if (type == Sigmf_Type::Cf32) {
        if (Error e = Check_Float32(files.data, i, q)) return e;
    }
    Json root;
    if (Error e = Metadata_For(options, type, &root)) return e;
    // Indents by 2 and leaves non-ASCII text as it is. The replace handler puts a substitute
    // character for invalid UTF-8, where the default would throw.
    const std::string meta_text = root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";

    // The samples first, then the metadata that describes them.
    {
        // The block ends this output before the next one opens, so the one temporary_slot serves a
        // single file at a time.
        Output_File out;
        if (Error e = out.Open(files.data, options.temporary_slot)) return e;
        switch (type) {
            case Sigmf_Type::Ci16: Write_Int16(out, i, q); break;
            case Sigmf_Type::Cf32:
            case Sigmf_Type::Automatic: Write_Float32(out, i, q); break;
            case Sigmf_Type::Cf64: Write_Float64(out, i, q); break;
        }
        if (Error e = out.Finish()) return e;
    }
    Output_File out;
    // Reached after the samples' Finish succeeded, so new metadata are not put beside samples that
    // could not be written.
    if (Error e = out.Open(files.meta, options.temporary_slot)) return e;
    out.Write(meta_text.data(), meta_text.size());
    return out.Finish();
}

}  // namespace

// Turns the JSON library's exceptions into an Error, so they do not reach the caller. Those left
// to catch here are such as wrong types, since Read_Recording handles parse errors itself.
Error Read_Sigmf(const std::string& path, Waveform* out) {
    if (path == "-") return No_Stream("input");
    try {
        return Read_Recording(path, out);
    } catch (const Json::exception& e) {
        return Meta_Error(Recording_Of(path).meta, std::string("cannot be read as SigMF metadata: ") + e.what());
    }
}

// Failures of the JSON library count as Bad_Setting here, unlike in Read_Sigmf, because the
// metadata being written come from the options and not from a file.
Error Write_Sigmf(const std::string& path, const Write_Options& options, std::span<const double> i,
                  std::span<const double> q) {
    if (path == "-") return No_Stream("output");
    try {
        return Write_Recording(path, options, i, q);
    } catch (const Json::exception& e) {
        return Make_Error(Error_Kind::Bad_Setting, path + ": the SigMF metadata cannot be written: " + e.what());
    }
}

}  // namespace oskel::api::detail
