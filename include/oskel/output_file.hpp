// Output files written whole or not at all, and what a program needs to
// remove the temporaries of outputs in flight when SIGINT or SIGTERM ends
// it. C++ interface for the oskel tool and the Python module.
//
// A file is written into a new temporary file in the target's folder and
// renamed over the target only when every write succeeded; an earlier file
// of that name stays as it was on any failure ("-" is standard output,
// written directly). While a temporary exists its name is published in an
// Output_Slot, and SIGINT and SIGTERM are held for the calling thread while
// it is created and while it is renamed, so a handler that removes the
// slots' temporaries never misses one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "oskel/error.hpp"

namespace oskel {
struct Temporary_File_Slot;
}

namespace oskel::api {

// Where one output at a time publishes its temporary file's name. Create
// slots before installing the handler that reads them (for instance as
// globals); a slot outlives every write that uses it.
class Output_Slot {
public:
    Output_Slot();
    Output_Slot(const Output_Slot&) = delete;
    Output_Slot& operator=(const Output_Slot&) = delete;
    ~Output_Slot();

    // Removes the temporary in flight, if any. Async-signal-safe: for a
    // SIGINT/SIGTERM handler.
    void Remove_In_Flight() const noexcept;
    // For Write_Options::temporary_slot (oskel/waveform_io.hpp).
    Temporary_File_Slot* get() const { return slot_.get(); }

private:
    std::unique_ptr<Temporary_File_Slot> slot_;
};

// Writes bytes to path whole or not at all, publishing the temporary in
// slot (may be null). Errors: File, naming the path and the system's
// reason; Memory.
Error Write_Output_File(const std::string& path, std::string_view bytes, Output_Slot* slot);

// Removes from the folder that path's file goes to the temporaries that a
// killed writer of ours left there: only names of the form our writers
// give them, regular files of this user's, unchanged for more than
// max_age_seconds, whose writer's process is gone. Returns how many.
int Remove_Stale_Temporaries(const std::string& path, long long max_age_seconds);

// Starts a thread that never takes SIGINT or SIGTERM, so that they reach
// the threads that write outputs (a progress display, say).
std::thread Start_Thread_Without_Interrupts(std::function<void()> body);

}  // namespace oskel::api
