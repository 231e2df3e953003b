// Holds SIGINT and SIGTERM for the calling thread while the owner lives
// (when hold is true), so that a handler never runs between the creation
// of a temporary file and the publication of its name.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace oskel {

class Interrupts_Held {
public:
    explicit Interrupts_Held(bool hold = true) {
        if (!hold) return;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        held_ = pthread_sigmask(SIG_BLOCK, &set, &previous_) == 0;
    }
    Interrupts_Held(const Interrupts_Held&) = delete;
    Interrupts_Held& operator=(const Interrupts_Held&) = delete;
    ~Interrupts_Held() {
        if (held_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    sigset_t previous_{};
    bool held_ = false;
};

}  // namespace oskel
