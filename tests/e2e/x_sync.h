#pragma once
// For tests that poll a window of their own while xdotool sends it input. Once xdotool has
// ended, the X server has handled what it sent; a round trip on the window's own connection
// then returns only after every event that input made for the window has been read into the
// process's queue. So the next poll sees all of it, however busy the machine is.
#include <dlfcn.h>

// From glfw3native.h, whose X11 part needs the Xrandr headers; a Display pointer.
extern "C" void* glfwGetX11Display(void);

namespace e2e {

inline bool syncWithServer() {
    // GLFW links libX11, so XSync is already in the process; taken from there, the tests
    // need no link to X11 of their own.
    using Sync = int (*)(void*, int);
    static const auto sync = reinterpret_cast<Sync>(dlsym(RTLD_DEFAULT, "XSync"));
    void* display = glfwGetX11Display();
    if (sync == nullptr || display == nullptr) return false;
    sync(display, 0);
    return true;
}

} // namespace e2e
