// The program's own process without an EGL driver: its page processes paint the pages on the
// CPU and GDK draws without GL, yet WebKit opens an EGL display here when it starts its first
// page process, which maps Mesa's driver and libLLVM (tens of megabytes) for nothing.
#pragma once

namespace orvane::platform::linux_backend {

// Has the EGL dispatch library (glvnd) of this process load no vendor driver, and leaves the
// environment as it found it, so every process started from here (page processes included)
// still finds its driver. glvnd reads its vendor folders once, at the first EGL call: call this
// before anything in the process uses EGL, while no other thread of the program runs.
void load_no_egl_driver();

}  // namespace orvane::platform::linux_backend
