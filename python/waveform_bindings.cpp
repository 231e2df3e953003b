// Waveform files to and from arrays: oskel.read_waveform, write_waveform,
// read_text, write_text and check.
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "oskel/quality.hpp"
#include "oskel/waveform_io.hpp"
#include "python/array_support.h"

namespace oskel_python {

namespace {

using oskel::api::Check_Report;
using oskel::api::File_Format;

// A path as the system takes it; one with a NUL byte is refused as open()
// refuses it, since the system would read it only up to that byte.
std::string Path_Of(const py::object& path) {
    // os.fsdecode takes str, bytes and os.PathLike objects alike and raises TypeError for other
    // types, so the callers need no case of their own for each.
    std::string text = py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
    if (text.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return text;
}

// Reading and writing both choose their format here. A name that Parse_Format_Name does not accept
// raises a ValueError listing the choices, so a name added there belongs in this message too.
File_Format Format_Of(const std::string& name) {
    File_Format format = File_Format::Automatic;
    if (!oskel::api::Parse_Format_Name(name, &format)) {
        throw py::value_error(
            "format must be \"auto\", \"tagged\", \"text\", \"int16\", \"float32\", \"npy\", \"sigmf\" or \"mat\", "
            "not \"" +
            name + "\"");
    }
    return format;
}

// A dict keeps insertion order, so the tags come out in the order of header.tags; a name that
// occurs twice keeps its first place and takes the last value. Values stay text, even when they
// hold numbers.
py::dict Tags_Of(const oskel::api::Tagged_Header& header) {
    py::dict tags;
    for (const auto& [name, value] : header.tags) tags[py::str(name)] = py::str(value);
    return tags;
}

// What a file says beside its samples: a tagged file's tags, a SigMF
// recording's metadata, or the sampling frequency of other formats.
py::dict Details_Of(const oskel::api::Waveform& waveform, const oskel::api::Tagged_Header& header) {
    // Metadata takes precedence: json.loads turns its text into nested Python objects, and neither
    // tags nor "fs" are added to them.
    if (!waveform.metadata.empty()) return py::module_::import("json").attr("loads")(waveform.metadata);
    py::dict details = Tags_Of(header);
    // "fs" is added only when there are no tags, so a tagged file's dict holds its tags alone. A
    // frequency of 0.0 counts as not stated: without tags, 0.0 gives {} and 48000.0 gives {"fs":
    // 48000.0}.
    if (header.tags.empty() && waveform.sampling_freq > 0.0) details["fs"] = waveform.sampling_freq;
    return details;
}

// Serves read_waveform and read_text. The path and the format name are converted first, so a bad
// one raises before any reading; the library then fills plain C++ objects, from which the Python
// results are built at the end.
py::tuple Read(const py::object& path_arg, const std::string& format, bool allow_partial,
               const std::string& variable = "") {
    const std::string path = Path_Of(path_arg);
    oskel::api::Read_Options options;
    options.format = Format_Of(format);
    options.allow_partial = allow_partial;
    options.mat_variable = variable;
    oskel::api::Waveform waveform;
    oskel::api::Tagged_Header header;
    oskel::api::Warnings warnings;
    oskel::api::Error error;
    {
        // Other Python threads can run during the read. No Python object may be touched until the
        // closing brace takes the lock back, which is why the arguments are converted beforehand
        // and the error is raised afterwards.
        py::gil_scoped_release unlocked;
        error = oskel::api::Read_Waveform(path, options, &waveform, &header, &warnings);
    }
    Raise_If(error);
    Warn_All(warnings);
    // The samples must stay the first item, since read_text returns item 0.
    return py::make_tuple(Interleave(waveform.i.data(), waveform.q.data(), waveform.size()),
                          Details_Of(waveform, header));
}

// Names and integers end in the same codes: "positive" and "pos" give 1, as the integer 1 does.
// The match is case-sensitive, so "Off" raises ValueError.
int32_t Polarity_Of(const py::object& p) {
    if (py::isinstance<py::str>(p)) {
        const std::string name = p.cast<std::string>();
        if (name == "off") return 0;
        if (name == "positive" || name == "pos") return 1;
        if (name == "negative" || name == "neg") return 2;
        throw py::value_error("a marker polarity must be \"off\", \"positive\" or \"negative\", not \"" + name + "\"");
    }
    return Cast_Argument<int32_t>(p, "a marker polarity must be \"off\", \"positive\", \"negative\" or 0 ... 2");
}

// Settings that only write_waveform exposes; write_text relies on the defaults. Bind_Waveform
// fills the struct by position, so the field order matters there: swapping the two strings or the
// two bools would still compile but exchange their meanings.
struct Other_Outputs {
    py::object metadata = py::none();
    std::string sigmf_datatype = "auto";
    std::string variable = "iq";
    bool mat_compressed = false;
    bool keep_level = false;
    double backoff_db = oskel::api::INT16_BACKOFF_DB;
};

// Turns the Python arguments into library options, writes with the interpreter lock released, and
// returns what the writing measured. Setting names are checked whatever the format, so an unknown
// npy_dtype raises even for a text file, before anything is written.
py::dict Write(const py::object& path_arg, const py::object& iq_arg, double fs, const py::object& markers,
               const std::string& format_name, const std::string& npy_dtype, const Other_Outputs& other = {}) {
    const std::string path = Path_Of(path_arg);
    oskel::api::Write_Options options;
    options.format = Format_Of(format_name);
    if (npy_dtype == "complex64") {
        options.npy_type = oskel::api::Npy_Type::Complex64;
    } else if (npy_dtype != "complex128") {
        throw py::value_error("npy_dtype must be \"complex128\" or \"complex64\", not \"" + npy_dtype + "\"");
    }
    options.sampling_freq = fs;
    if (other.sigmf_datatype == "ci16_le") {
        options.sigmf_type = oskel::api::Sigmf_Type::Ci16;
    } else if (other.sigmf_datatype == "cf32_le") {
        options.sigmf_type = oskel::api::Sigmf_Type::Cf32;
    } else if (other.sigmf_datatype == "cf64_le") {
        options.sigmf_type = oskel::api::Sigmf_Type::Cf64;
    } else if (other.sigmf_datatype != "auto") {
        throw py::value_error("sigmf_datatype must be \"auto\", \"ci16_le\", \"cf32_le\" or \"cf64_le\", not \"" +
                              other.sigmf_datatype + "\"");
    }
    // A str is taken as JSON text already; json.dumps would quote it into a single JSON string
    // instead of an object. Other values are serialised, and None leaves the option unset.
    if (py::isinstance<py::str>(other.metadata)) {
        options.sigmf_metadata = other.metadata.cast<std::string>();
    } else if (!other.metadata.is_none()) {
        options.sigmf_metadata = py::module_::import("json").attr("dumps")(other.metadata).cast<std::string>();
    }
    options.mat_variable = other.variable;
    options.mat_compressed = other.mat_compressed;
    oskel::api::Tagged_Output& tagged = options.tagged;
    tagged.sampling_freq = fs;
    if (!markers.is_none()) {
        const auto list =
            Cast_Argument<std::vector<py::object>>(markers, "markers must be a list of (polarity, segment1, segment2)");
        // The limit also keeps k within the two rows of the fields table below.
        if (list.size() > 2) throw py::value_error("markers: at most two, each (polarity, segment1, segment2)");
        for (size_t k = 0; k < list.size(); ++k) {
            // None holds a place in the list: [None, ("pos", 100, 50)] leaves marker 1 at its
            // defaults and sets marker 2.
            if (list[k].is_none()) continue;
            const auto marker =
                Cast_Argument<std::vector<py::object>>(list[k], "each marker must be (polarity, segment1, segment2)");
            if (marker.size() != 3) throw py::value_error("markers: each is (polarity, segment1, segment2)");
            // The row is the marker, the column the place in its tuple: ("neg", 200, 100) as
            // second marker puts 2 in marker2_mode, 200 in marker2_segment1 and 100 in
            // marker2_segment2. The polarity comes first here but last in FileCheck.markers, so
            // those tuples cannot be passed back unchanged.
            int32_t* const fields[2][3] = {{&tagged.marker1_mode, &tagged.marker1_segment1, &tagged.marker1_segment2},
                                           {&tagged.marker2_mode, &tagged.marker2_segment1, &tagged.marker2_segment2}};
            *fields[k][0] = Polarity_Of(marker[0]);
            *fields[k][1] = Cast_Argument<int32_t>(marker[1], "marker segments must be integers");
            *fields[k][2] = Cast_Argument<int32_t>(marker[2], "marker segments must be integers");
        }
    }
    // Write_Measured gets its sample pointers from this object, so it has to live until that call
    // returns.
    const Iq_Input iq(iq_arg, "iq");
    oskel::api::Int16_Scaling scaling;
    scaling.level = other.keep_level ? oskel::api::Int16_Level::As_Given : oskel::api::Int16_Level::Full_Scale;
    scaling.backoff_db = other.backoff_db;
    oskel::api::Warnings warnings;
    oskel::api::Error error;
    oskel::api::Written_Waveform written;
    {
        py::gil_scoped_release unlocked;
        error = oskel::api::Write_Measured(path, options, {iq.i(), iq.size()}, {iq.q(), iq.size()}, scaling, &written,
                                           &warnings);
    }
    Raise_If(error);
    Warn_All(warnings);
    py::dict report;
    // Both keys are present in each report, with None for a value the library did not set. The
    // py::object wrappers give the two branches of ?: the common type they need.
    report["int16_gain"] = written.int16_gain ? py::object(py::float_(*written.int16_gain)) : py::object(py::none());
    report["quantisation_evm_percent"] = written.quantisation_evm_percent
                                             ? py::object(py::float_(*written.quantisation_evm_percent))
                                             : py::object(py::none());
    return report;
}

}  // namespace

// FileCheck is registered before the functions, so that pybind11 can put its Python name into the
// signature it generates for check.
void Bind_Waveform(py::module_& m) {
    py::class_<Check_Report>(m, "FileCheck", "The header of a tagged waveform file.")
        .def_property_readonly(
            "tags", [](const Check_Report& r) { return Tags_Of(r.header); }, "the header tags in file order")
        .def_property_readonly(
            "has_data_section", [](const Check_Report& r) { return r.header.has_data_section; },
            "whether the file holds a data section")
        .def_property_readonly(
            "data_bytes", [](const Check_Report& r) { return r.header.data_bytes; }, "bytes the data section announces")
        .def_property_readonly(
            "sample_count", [](const Check_Report& r) { return r.header.sample_count; }, "data_bytes / 8")
        .def_property_readonly(
            "data_complete", [](const Check_Report& r) { return r.header.data_complete; },
            "whether the announced bytes are there, closed by \"}\"")
        .def_property_readonly(
            "sampling_freq",
            [](const Check_Report& r) -> std::optional<double> {
                // The optional keeps "not stated" apart from a number: std::nullopt becomes None
                // through the converter in pybind11/stl.h, which has to stay included.
                if (!r.header.has_sampling_freq) return std::nullopt;
                return r.header.sampling_freq;
            },
            "Hz, or None when the file does not say")
        .def_property_readonly(
            "file_bytes", [](const Check_Report& r) { return r.header.file_bytes; }, "-1 when not a regular file")
        .def_property_readonly(
            "problem", [](const Check_Report& r) { return r.header.problem; },
            "what makes the file unusable, in words; empty for a sound file")
        .def_readonly("export_differences", &Check_Report::export_differences,
                      "where the export's reading differs from what is written, in words")
        .def_readonly("export_status", &Check_Report::export_status,
                      "what the file check export returns for this file: 0, or -1 when a reading step failed")
        .def_readonly("export_sampling_freq", &Check_Report::export_sampling_freq, "Hz, as the export reads it")
        .def_readonly("export_sample_count", &Check_Report::export_sample_count, "as the export reads it")
        .def_property_readonly(
            "markers",
            [](const Check_Report& r) {
                // The eight integers lie flat, four to a marker, with the polarity last: 100, 50,
                // 0, 1, 0, 0, 0, 0 gives ((100, 50, 0, 1), (0, 0, 0, 0)).
                const int32_t* k = r.export_markers;
                return py::make_tuple(py::make_tuple(k[0], k[1], k[2], k[3]), py::make_tuple(k[4], k[5], k[6], k[7]));
            },
            "((segment1, segment2, segment3, polarity), ...) of markers 1 and 2 as the export reads them; "
            "polarity 0 off, 1 positive, 2 negative")
        .def("__repr__", [](const Check_Report& r) {
            std::string text = "FileCheck(sample_count=" + std::to_string(r.header.sample_count);
            // std::to_string prints a double with six decimals, so 30720000.0 reads
            // "30720000.000000 Hz". An unknown frequency is left out instead of being shown as a
            // number.
            if (r.header.has_sampling_freq) text += ", sampling_freq=" + std::to_string(r.header.sampling_freq) + " Hz";
            text += ", export_status=" + std::to_string(r.export_status);
            if (!r.header.problem.empty()) text += ", problem=\"" + r.header.problem + "\"";
            return text + ")";
        });

    // pybind11 cannot see a C++ default argument, so the default of variable is stated again here;
    // the one in Read serves read_text.
    m.def("read_waveform", &Read, py::arg("path"), py::arg("format") = "auto", py::arg("allow_partial") = false,
          py::arg("variable") = "",
          R"(Reads a waveform file: (complex128 samples, header tags dict).

path: a file name ("-" is standard input). format: "auto" (from the
extension: .wv tagged, .txt/.csv/.iq text, .i16, .f32, .npy, .sigmf-meta
or .sigmf-data SigMF, .mat), "tagged", "text", "int16", "float32", "npy",
"sigmf" or "mat". Tagged files give their samples as the 14-bit codes
less 8191, the code of 0.0 (-8191 ... 8192), and their header tags; a SigMF recording gives
its metadata (the parsed JSON: global, captures, annotations); other
formats give {"fs": Hz} when they state a sampling frequency (a .mat
file's "fs", a text time column), else {}. allow_partial: for text, keep
the samples before the first line that does not fit instead of failing.
variable: for .mat, the variable to read (default: the file's only one).
Text is read as I/Q pairs, numpy's or MATLAB's complex numbers, t, I, Q
lines or the two rows of a (2, N) array, after any header lines.

Raises OSError (with errno and filename) when the file cannot be read,
ValueError when its contents do not fit the format.)");
    // The py::arg entries must follow the order of the lambda's parameters. Those after kw_only
    // have to be named by the caller; the earlier ones may be given by position, so reordering
    // them would break such calls.
    m.def(
        "write_waveform",
        [](const py::object& path, const py::object& iq, double fs, const py::object& markers,
           const std::string& format, const std::string& npy_dtype, const py::object& metadata,
           const std::string& sigmf_datatype, const std::string& variable, bool mat_compressed, bool keep_level,
           double backoff_db) {
            return Write(path, iq, fs, markers, format, npy_dtype,
                         {metadata, sigmf_datatype, variable, mat_compressed, keep_level, backoff_db});
        },
        py::arg("path"), py::arg("iq"), py::arg("fs") = 0.0, py::arg("markers") = py::none(),
        py::arg("format") = "auto", py::arg("npy_dtype") = "complex128", py::arg("metadata") = py::none(),
        py::arg("sigmf_datatype") = "auto", py::arg("variable") = "iq", py::arg("mat_compressed") = false,
        py::kw_only(), py::arg("keep_level") = false, py::arg("backoff_db") = oskel::api::INT16_BACKOFF_DB,
        R"(Writes a waveform file whole or not at all.

iq: complex samples or an (i, q) pair. fs: sampling frequency in Hz, > 0,
for tagged files; SigMF and .mat files state it when given (others do not
keep it). markers: up to two markers, each (polarity,
segment1, segment2) with polarity "off", "positive" or "negative" and the
segment lengths in samples (odd lengths are lowered by one, with a
warning). format: as for read_waveform. A tagged file scales the larger of
the I and Q peaks to the 14-bit full scale and is written exactly as the
clipping export writes the same reals. Int16 scales the larger of the I
and Q peaks to 32767 less backoff_db (default 1 dB) and rounds; with
keep_level=True it rounds the values as they are (ValueError when one does
not fit 16 bits, a warning when they span fewer than 8 bits).
npy_dtype: "complex128" or "complex64" for .npy files. metadata: for
SigMF, the metadata of a recording to keep (as read_waveform gives it, or
JSON text): its annotations and captures stay, its datatype and rate
become what is written. sigmf_datatype: "auto" (the kept metadata's, else
"cf32_le"), "ci16_le", "cf32_le" or "cf64_le". variable: the .mat
variable's name. mat_compressed: a v7 .mat file (compressed) instead of v5.

Returns {"int16_gain": the int16 scaling or None, "quantisation_evm_percent":
the EVM of the file's samples against iq, or None}; a warning names that
EVM when it is above 0.1 %.

Raises OSError when the file cannot be written, ValueError for bad
settings.)");
    m.def(
        "read_text",
        [](const py::object& path, bool allow_partial) {
            // read[0] is only an accessor into the tuple; py::object takes a reference of its own,
            // so the samples outlive the tuple. The details are dropped.
            const py::tuple read = Read(path, "text", allow_partial);
            return py::object(read[0]);
        },
        py::arg("path"), py::arg("allow_partial") = false,
        "Reads a text I/Q file (one \"I,Q\" pair per line) as complex128 samples.");
    // The lambda returns nothing, so the report from Write is dropped and Python gets None.
    m.def(
        "write_text",
        [](const py::object& path, const py::object& iq) { Write(path, iq, 0.0, py::none(), "text", "complex128"); },
        py::arg("path"), py::arg("iq"),
        "Writes complex samples (or an (i, q) pair) as a text I/Q file, one \"I,Q\" pair per line, as the "
        "clipping tool writes them (11 significant digits).");
    m.def(
        "check",
        [](const py::object& path_arg) {
            const std::string path = Path_Of(path_arg);
            Check_Report report;
            oskel::api::Error error;
            {
                py::gil_scoped_release unlocked;
                error = oskel::api::Check_Waveform_File(path, &report);
            }
            // A damaged file is what a check reports, not a failure of it.
            if (error.kind != oskel::api::Error_Kind::Format) Raise_If(error);
            // After a Format error the report is returned just as after a success, so callers must
            // look at its problem text to tell the two apart.
            return report;
        },
        py::arg("path"),
        R"(The header report of a tagged waveform file (a FileCheck): its tags, data
section and markers, and the file check export's reading of it.

A damaged or empty file gives a report whose problem says what is wrong;
OSError when the file cannot be opened.)");
}

}  // namespace oskel_python
