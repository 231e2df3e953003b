#include "oskel/output_file.hpp"

#include <unistd.h>

#include <new>
#include <utility>

#include "api/waveform_io_internal.h"
#include "support/file_stream.h"
#include "support/interrupts_held.h"

namespace oskel::api {

Output_Slot::Output_Slot() : slot_(std::make_unique<Temporary_File_Slot>()) {}

Output_Slot::~Output_Slot() = default;

void Output_Slot::Remove_In_Flight() const noexcept {
    if (slot_ && slot_->live.load() != 0) unlink(slot_->path);
}

Error Write_Output_File(const std::string& path, std::string_view bytes, Output_Slot* slot) {
    try {
        // The waveform writers' output: a temporary renamed into place,
        // interrupts held while it is created and renamed.
        detail::Output_File out;
        if (Error e = out.Open(path, slot != nullptr ? slot->get() : nullptr)) return e;
        out.Write(bytes.data(), bytes.size());
        return out.Finish();
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory, path + ": not enough memory");
    }
}

int Remove_Stale_Temporaries(const std::string& path, long long max_age_seconds) {
    return oskel::Remove_Stale_Temporaries(path.c_str(), max_age_seconds);
}

std::thread Start_Thread_Without_Interrupts(std::function<void()> body) {
    // The new thread starts with the caller's signal mask, held here, and
    // keeps it.
    const Interrupts_Held held;
    return std::thread(std::move(body));
}

}  // namespace oskel::api
