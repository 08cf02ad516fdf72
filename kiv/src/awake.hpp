// Keep-awake: held while at least one peer is connected. Linux has no App Nap, so the default
// backend takes nothing; the state, the lock and the log lines stay so callers behave alike.
#pragma once

namespace kiv::awake {

class Backend {
  public:
    virtual ~Backend() = default;
    // Begins the system activity; false when the system gave none (the next call tries again).
    virtual bool take() = 0;
    virtual void release() = 0;
};

// Takes the activity when on and not held, releases it when off and held; otherwise nothing.
void set(bool on);

// Replaces the backend (tests); nullptr restores the default. The caller keeps the backend
// alive while it is in use.
void use_backend(Backend* backend);

}  // namespace kiv::awake
