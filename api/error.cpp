/*
 * Fills in Error values and renders them as text. A list of setting problems is kept in the error
 * and also flattened into its message by Describe, which can be run again with another field namer
 * to reword the same problems.
 */
#include "oskel/error.hpp"

#include <string.h>

#include <algorithm>
#include <utility>

namespace oskel::api {

Error File_Error(const std::string& path, int system_errno) {
    Error e;
    e.kind = Error_Kind::File;
    e.path = path;
    e.system_errno = system_errno;
    // strerrordesc_np gives the English text whatever the process locale.
    const char* reason = system_errno != 0 ? strerrordesc_np(system_errno) : nullptr;
    // The reason is null for errno 0 and for a number the C library does not know; errno 2 gives
    // the path, then "No such file or directory".
    e.message = path + ": " + (reason != nullptr ? reason : "cannot be read or written");
    return e;
}

Error Make_Error(Error_Kind kind, std::string message, int32_t status) {
    Error e;
    e.kind = kind;
    e.status = status;
    e.message = std::move(message);
    return e;
}

std::string Describe(const Error& error, const Field_Namer& name_of) {
    if (error.problems.empty()) return error.message;
    std::string text;
    for (const Setting_Problem& p : error.problems) {
        if (!text.empty()) text += "; ";
        std::vector<std::string> names;
        for (const std::string& field : p.fields) {
            std::string name = name_of ? name_of(field) : field;
            // Fields that map to one name list it once: a and b both named gain give "gain: " and
            // the reason.
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
        }
        for (size_t k = 0; k < names.size(); ++k) text += (k ? ", " : "") + names[k];
        if (!names.empty()) text += ": ";
        text += p.reason;
    }
    return text;
}

Error Setting_Error(std::vector<Setting_Problem> problems, int32_t status, Error_Kind kind) {
    Error e;
    e.kind = kind;
    e.status = status;
    // Moved in before Describe runs, which reads them from e; an empty list leaves the message
    // empty.
    e.problems = std::move(problems);
    e.message = Describe(e);
    return e;
}

Error Setting_Error(std::string field, std::string reason, std::optional<double> value, std::optional<double> limit) {
    return Setting_Error({Setting_Problem{{std::move(field)}, value, limit, std::move(reason)}});
}

}  // namespace oskel::api
