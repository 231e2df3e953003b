// The outcome of an in-memory API call: what went wrong, in words a person
// can act on. C++ interface for the oskel tool and the Python module; hosts
// use the C headers beside it.
#pragma once

#include <cstdint>
#include <string>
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

struct Error {
    Error_Kind kind = Error_Kind::None;
    // The export-vocabulary status behind the error where there is one
    // (CLIP_STATUS_*, a CLIP_FLAG_* word, ASSIST_*), else 0.
    int32_t status = 0;
    // One sentence naming the problem; for files it names the path and the
    // system's reason ("out.wv: No space left on device").
    std::string message;
    std::string path;  // the file concerned, when there is one
    int system_errno = 0;

    explicit operator bool() const { return kind != Error_Kind::None; }
};

// A File error for path: "PATH: REASON", the reason from the system's
// errno (strerror, independent of the process locale).
Error File_Error(const std::string& path, int system_errno);
// An error of the given kind with a message and no path.
Error Make_Error(Error_Kind kind, std::string message, int32_t status = 0);

// Remarks on a result that succeeded but may surprise (a bandwidth ratio
// that band-limits nothing, an odd marker length lowered by one, ...).
using Warnings = std::vector<std::string>;

}  // namespace oskel::api
