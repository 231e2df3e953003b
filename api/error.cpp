#include "oskel/error.hpp"

#include <string.h>

#include <utility>

namespace oskel::api {

Error File_Error(const std::string& path, int system_errno) {
    Error e;
    e.kind = Error_Kind::File;
    e.path = path;
    e.system_errno = system_errno;
    // strerrordesc_np gives the English text whatever the process locale.
    const char* reason = system_errno != 0 ? strerrordesc_np(system_errno) : nullptr;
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

}  // namespace oskel::api
