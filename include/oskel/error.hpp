// The outcome of an in-memory API call: what went wrong, in words a person
// can act on, and for settings out of range which setting, its value and
// the limit it broke. C++ interface for the oskel tool and the Python
// module; hosts use the C headers beside it.
//
// The API names a setting by its member in the settings struct
// ("clip_ratio", "band_lower", "sampling_freq"; "iq" for the sample arrays
// themselves). A face that names settings otherwise (the tool's options,
// Python's keywords) renders an error with Describe and its own names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::api {

enum class Error_Kind {
    None,
    Bad_Setting,  // a setting out of range; nothing was read or written
    File,         // a file could not be opened, read, written or renamed
    Format,       // a file's contents are not what its format needs
    Memory,       // a block could not be sized or allocated
    Processing,   // the job itself failed (too short, not finite, filter design, engine)
};

// One setting out of range.
struct Setting_Problem {
    // The settings members concerned, the first the one to change; more
    // than one when they are out of range together (both band edges zero
    // and no bandwidth ratio, say).
    std::vector<std::string> fields;
    std::optional<double> value;  // the value given, when it is one number
    std::optional<double> limit;  // the bound it broke, when there is one
    // One sentence that names no setting by its member name, so that any
    // face can put its own names before it ("clip ratio must lie between
    // 0.7 and 1.0").
    std::string reason;
};

struct Error {
    Error_Kind kind = Error_Kind::None;
    // The export-vocabulary status behind the error where there is one
    // (CLIP_STATUS_*, a CLIP_FLAG_* word, ASSIST_*), else 0.
    int32_t status = 0;
    // One sentence naming the problem; for files it names the path and the
    // system's reason ("out.wv: No space left on device"); for settings
    // Describe(*this) with the API's field names.
    std::string message;
    std::string path;  // the file concerned, when there is one
    int system_errno = 0;
    // The settings out of range, in the order they were checked (Bad_Setting;
    // also a waveform too short or too long for a job, as field "iq"). Empty
    // when the error concerns no one setting.
    std::vector<Setting_Problem> problems;

    explicit operator bool() const { return kind != Error_Kind::None; }
    // Of the first problem: its first field ("" when none), value and limit.
    std::string field() const { return problems.empty() || problems[0].fields.empty() ? "" : problems[0].fields[0]; }
    std::optional<double> value() const { return problems.empty() ? std::nullopt : problems[0].value; }
    std::optional<double> limit() const { return problems.empty() ? std::nullopt : problems[0].limit; }
};

// How a face names a setting, given the API's field name.
using Field_Namer = std::function<std::string(std::string_view field)>;

// The error in words: the message when there are no problems, else per
// problem "NAMES: REASON", the names of its fields as name_of gives them
// (a name given twice is written once) joined by ", ", the problems joined
// by "; ". A null name_of keeps the API's field names.
std::string Describe(const Error& error, const Field_Namer& name_of = nullptr);

// A File error for path: "PATH: REASON", the reason from the system's
// errno (strerror, independent of the process locale).
Error File_Error(const std::string& path, int system_errno);
// An error of the given kind with a message and no path.
Error Make_Error(Error_Kind kind, std::string message, int32_t status = 0);
// An error of the given kind for one or more settings out of range, its
// message from Describe.
Error Setting_Error(std::vector<Setting_Problem> problems, int32_t status = 0,
                    Error_Kind kind = Error_Kind::Bad_Setting);
Error Setting_Error(std::string field, std::string reason, std::optional<double> value = std::nullopt,
                    std::optional<double> limit = std::nullopt);

// Remarks on a result that succeeded but may surprise (a bandwidth ratio
// that band-limits nothing, an odd marker length lowered by one, ...).
using Warnings = std::vector<std::string>;

}  // namespace oskel::api
