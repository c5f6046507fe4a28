// The game window on a real X display: hints, framebuffers, input modes, a still cursor,
// the error callback and the callbacks' window effects. Input sent with xdotool is tested
// on private displays (tests/e2e), since focus is shared by everything on a display.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "core/App.h"
#include "core/Window.h"
#include "render/GlHelpers.h"
#include "tests/e2e/x_sync.h"

namespace {

// These tests terminate the windowing library between windows. An X server that has lost
// its last client resets and refuses connections meanwhile, so one connection is held
// open for the whole run. Closing a connection also unloads Mesa's software driver, after
// which memory its globals still point at looks leaked to the leak checker; the driver is
// kept loaded.
class HoldDisplayOpen : public ::testing::Environment {
public:
    // Tries each driver folder in turn and stops at the first one that loads. RTLD_NODELETE keeps
    // the driver mapped even after its last dlclose. Every failure here is silent: if libX11 or
    // XOpenDisplay cannot be found, display stays null and TearDown does nothing.
    void SetUp() override {
        for (const char* folder : {"/usr/lib/x86_64-linux-gnu/dri", "/usr/lib64/dri", "/usr/lib/dri"})
            if (dlopen((std::string(folder) + "/swrast_dri.so").c_str(), RTLD_NOW | RTLD_NODELETE) != nullptr) break;
        // libX11 is opened at run time and its two functions are looked up with dlsym, so this
        // file needs no X11 header and no X11 symbol when it is compiled.
        library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(library, "XOpenDisplay"));
        // A null name makes XOpenDisplay use the display named by the DISPLAY environment
        // variable, which is the same one the windows under test open on.
        if (open != nullptr) display = open(nullptr);
    }
    // Runs once after the last test, so the server keeps this client for the whole run.
    void TearDown() override {
        if (display != nullptr) {
            auto close = reinterpret_cast<int (*)(void*)>(dlsym(library, "XCloseDisplay"));
            if (close != nullptr) close(display);
        }
        display = nullptr;
    }

private:
    void* library = nullptr;
    void* display = nullptr;
};
// gtest takes ownership of the environment and runs its SetUp before the first test. The variable
// exists only so that the registration runs during static initialisation.
[[maybe_unused]] ::testing::Environment* const holdDisplay = ::testing::AddGlobalTestEnvironment(new HoldDisplayOpen);

// Only the size is set; every other setting keeps the SettingsComponent default.
SettingsComponent sized(int width, int height) {
    SettingsComponent settings;
    settings.width = width;
    settings.height = height;
    return settings;
}

// Checks nextKeyState for all four states, each with the key down and with the key up, and fixes
// the enumerators' integer values.
TEST(KeyStateTable, FollowsEveryTransition) {
    struct Row {
        KeyState current;
        KeyState ifPressed;
        KeyState ifNotPressed;
    };
    // Each row holds the state now, the next state if the key is down at this poll, and the next
    // state if it is not. For example, Pressed becomes Held while the key stays down and Released
    // once it is up. Released with the key down goes straight back to Pressed, without passing
    // through Up.
    const Row table[] = {
        {KeyState::Up, KeyState::Pressed, KeyState::Up},
        {KeyState::Pressed, KeyState::Held, KeyState::Released},
        {KeyState::Held, KeyState::Held, KeyState::Released},
        {KeyState::Released, KeyState::Pressed, KeyState::Up},
    };
    for (const Row& row : table) {
        // A failing row is named by its current state's integer value, 100 to 103.
        EXPECT_EQ(nextKeyState(row.current, true), row.ifPressed) << static_cast<int>(row.current);
        EXPECT_EQ(nextKeyState(row.current, false), row.ifNotPressed) << static_cast<int>(row.current);
    }
    // The integer values are pinned in the order Pressed, Held, Released, Up, so any renumbering
    // of the enum fails here.
    EXPECT_EQ(static_cast<int>(KeyState::Pressed), 100);
    EXPECT_EQ(static_cast<int>(KeyState::Held), 101);
    EXPECT_EQ(static_cast<int>(KeyState::Released), 102);
    EXPECT_EQ(static_cast<int>(KeyState::Up), 103);
}

TEST(ErrorCallback, PrintsTheDescriptionOnly) {
    ::testing::internal::CaptureStderr();
    // The error code is left out of the output: only the description is printed, with the "[ERROR]
    // " prefix and a newline.
    errorCallback(65539, "Invalid thing");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ERROR] Invalid thing\n");
}

class GameWindow : public ::testing::Test {
protected:
    // Each window starts from a fresh windowing library: no hints or callbacks of earlier
    // tests.
    void SetUp() override {
        // glfwTerminate may be called when the library is not initialised. It destroys any window
        // an earlier test left behind and resets the hints. Clearing the error callback means a
        // callback installed by an earlier create no longer prints.
        glfwTerminate();
        glfwSetErrorCallback(nullptr);
    }
    // Later tests in other fixtures then see no callback left over from this one.
    void TearDown() override { glfwSetErrorCallback(nullptr); }

    // Polls once every event the X server has made for the window so far has arrived.
    void pollAfterInput(Window& window) {
        // A failed ASSERT inside this helper returns only from the helper. The calling test keeps
        // running, with the failure recorded.
        ASSERT_TRUE(e2e::syncWithServer());
        window.pollInput();
    }
};

// A default-constructed window has no handle, no framebuffers and no key table until create fills
// them. Two calls to instance return the same object.
TEST_F(GameWindow, StartsEmptyAndIsOneForTheProcess) {
    Window window;
    EXPECT_TRUE(window.keyStates.empty());
    EXPECT_EQ(window.handle, nullptr);
    EXPECT_FALSE(window.isOk());
    EXPECT_EQ(window.hdrFramebuffer, 0u);
    EXPECT_EQ(window.cursorDeltaX, 0.0f);
    EXPECT_EQ(&Window::instance(), &Window::instance());
}

TEST_F(GameWindow, OpensWithItsHintsModesAndPolledKeys) {
    Window window;
    // create leaves the new window's context current, so the GL queries below read that window's
    // state.
    window.create(sized(320, 240), "window test");
    ASSERT_TRUE(window.isOk());
    GLFWwindow* handle = window.getHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(glfwGetCurrentContext(), handle);

    int width = 0, height = 0;
    glfwGetWindowSize(handle, &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(glfwGetWindowAttrib(handle, GLFW_RESIZABLE), GLFW_FALSE);
    EXPECT_EQ(glfwGetWindowMonitor(handle), nullptr);
    EXPECT_EQ(glfwGetWindowAttrib(handle, GLFW_OPENGL_PROFILE), GLFW_OPENGL_CORE_PROFILE);
    int major = glfwGetWindowAttrib(handle, GLFW_CONTEXT_VERSION_MAJOR);
    int minor = glfwGetWindowAttrib(handle, GLFW_CONTEXT_VERSION_MINOR);
    // At least 4.3 is required: 4.6 or 5.0 passes, 3.3 or 4.2 fails.
    EXPECT_TRUE(major > 4 || (major == 4 && minor >= 3)) << major << "." << minor;
    GLint samples = 0;
    // create returns with a blur framebuffer bound, as the next test shows. Binding 0 first makes
    // GL_SAMPLES report the window's own multisampling, not the texture target's.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGetIntegerv(GL_SAMPLES, &samples);
    EXPECT_EQ(samples, 4);
    EXPECT_EQ(glfwGetInputMode(handle, GLFW_STICKY_KEYS), GLFW_TRUE);
    EXPECT_EQ(glfwGetInputMode(handle, GLFW_CURSOR), GLFW_CURSOR_DISABLED);

    std::vector<int> keys;
    // The expected list is ascending, so keyStates must iterate in key-code order. Right after
    // create, every key is Up.
    for (auto [key, state] : window.keyStates) {
        keys.push_back(key);
        EXPECT_EQ(state, KeyState::Up);
    }
    EXPECT_EQ(keys, (std::vector<int>{65, 68, 69, 81, 83, 87})) << "A D E Q S W in key-code order";

    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_EQ(depthWrites, GL_TRUE);
    // defaultProgram being set shows that create ran the shader start-up check. The error check
    // that follows covers everything create did, because glGetError reports any flag still set.
    ASSERT_NE(defaultProgram, nullptr) << "the start-up check ran last";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Checks that a colour texture is half-float RGBA, has the given size, filters linearly and clamps
// at its edges. Its ASSERT returns from this helper only.
void expectColorTexture(GLuint texture, int width, int height) {
    ASSERT_TRUE(glIsTexture(texture));
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint format = 0, w = 0, h = 0, minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    EXPECT_EQ(format, GL_RGBA16F);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(magFilter, GL_LINEAR);
    EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
}

// Reads what is attached at one point of the currently bound framebuffer. It returns the object's
// name and, if type is given, stores the object's type there.
GLuint attached(GLenum attachment, GLint* type = nullptr) {
    GLint objectType = 0, name = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &objectType);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    if (type != nullptr) *type = objectType;
    return static_cast<GLuint>(name);
}

TEST_F(GameWindow, BuildsTheSceneAndBlurFramebuffers) {
    Window window;
    window.create(sized(320, 240), "window test");
    ASSERT_TRUE(window.isOk());

    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // create finishes with pingPongFramebuffers[1] bound, and nothing unbinds it afterwards.
    EXPECT_EQ(static_cast<GLuint>(bound), window.pingPongFramebuffers[1]) << "the second blur target stays bound";

    // The scene framebuffer holds two colour textures and one depth renderbuffer, all at the
    // window size.
    glBindFramebuffer(GL_FRAMEBUFFER, window.hdrFramebuffer);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    GLint type = 0;
    EXPECT_EQ(attached(GL_COLOR_ATTACHMENT0, &type), window.hdrColorBuffers[0]);
    EXPECT_EQ(type, GL_TEXTURE);
    EXPECT_EQ(attached(GL_COLOR_ATTACHMENT1, &type), window.hdrColorBuffers[1]);
    EXPECT_EQ(type, GL_TEXTURE);
    GLuint depth = attached(GL_DEPTH_ATTACHMENT, &type);
    EXPECT_EQ(type, GL_RENDERBUFFER);
    GLint depthBits = 0, depthWidth = 0, depthHeight = 0;
    // Renderbuffer parameters are read from the bound renderbuffer, so the depth attachment is
    // bound first.
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_DEPTH_SIZE, &depthBits);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &depthWidth);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &depthHeight);
    EXPECT_GT(depthBits, 0);
    EXPECT_EQ(depthWidth, 320);
    EXPECT_EQ(depthHeight, 240);
    GLint drawBuffer0 = 0, drawBuffer1 = 0;
    // Draw buffers belong to the bound framebuffer's state. With hdrFramebuffer bound, this shows
    // that it writes to both colour attachments at once.
    glGetIntegerv(GL_DRAW_BUFFER0, &drawBuffer0);
    glGetIntegerv(GL_DRAW_BUFFER1, &drawBuffer1);
    EXPECT_EQ(drawBuffer0, GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(drawBuffer1, GL_COLOR_ATTACHMENT1);
    for (GLuint texture : window.hdrColorBuffers) expectColorTexture(texture, 320, 240);
    // A window on the desktop gets the size asked for.
    EXPECT_EQ(window.framebufferWidth, 320);
    EXPECT_EQ(window.framebufferHeight, 240);

    // The two blur targets must be distinct framebuffers, each with its own full-size colour
    // texture.
    EXPECT_NE(window.pingPongFramebuffers[0], window.pingPongFramebuffers[1]);
    for (int i = 0; i < 2; ++i) {
        glBindFramebuffer(GL_FRAMEBUFFER, window.pingPongFramebuffers[i]);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        EXPECT_EQ(attached(GL_COLOR_ATTACHMENT0, &type), window.pingPongColorBuffers[i]);
        expectColorTexture(window.pingPongColorBuffers[i], 320, 240);
    }
    // The default framebuffer is restored, and the error check covers every query above.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GameWindow, LaterWindowingErrorsArePrinted) {
    Window window;
    window.create(sized(64, 64), "window test");
    ASSERT_TRUE(window.isOk());
    ::testing::internal::CaptureStderr();
    // -5 is not a valid key, so GLFW reports an error. The callback that create installed prints
    // it. The test checks the prefix, that the text contains -5, and the final newline, but not
    // the rest of the wording.
    glfwGetKey(window.getHandle(), -5);
    std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with start position 0 can only match at the beginning, so this is a starts-with test.
    EXPECT_EQ(err.rfind("[ERROR] ", 0), 0u) << err;
    EXPECT_NE(err.find("-5"), std::string::npos) << err;
    EXPECT_EQ(err.back(), '\n');
}

// In every size here one side is zero or negative, and create has to reject it before GLFW sees
// it.
TEST_F(GameWindow, AWindowThatCannotBeCreatedSaysWhyAndIsUnusable) {
    // GLFW itself aborts on a negative size; the window must refuse it first.
    for (SettingsComponent settings : {sized(0, 100), sized(-1, 100), sized(100, -5)}) {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        {
            Window window;
            window.create(settings, "window test");
            EXPECT_FALSE(window.isOk());
            EXPECT_EQ(window.getHandle(), nullptr);
            // The six watched keys are in the table even though the window failed to open.
            EXPECT_EQ(window.keyStates.size(), 6u);
        } // destroyed without any OpenGL call
        // A failed create writes nothing to stdout and exactly one line to stderr. For example,
        // sized(-1, 100) gives "[ERROR] A window of -1 x 100 pixels cannot be made".
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ERROR] A window of " + std::to_string(settings.width) +
                                                                " x " + std::to_string(settings.height) +
                                                                " pixels cannot be made\n");
    }
}

TEST_F(GameWindow, AStillMouseGivesZeroDeltas) {
    Window window;
    window.create(sized(200, 200), "window test");
    ASSERT_TRUE(window.isOk());
    // The pointer entering the new window moves GLFW's virtual cursor once.
    pollAfterInput(window);
    // This second poll uses up the delta from that single cursor move, so the five polls below
    // start from rest.
    window.pollInput();
    // With no input sent, each poll has to report zero motion on both axes and leave every key Up.
    for (int i = 0; i < 5; ++i) {
        window.pollInput();
        EXPECT_EQ(window.cursorDeltaX, 0.0f);
        EXPECT_EQ(window.cursorDeltaY, 0.0f);
        for (auto [key, state] : window.keyStates) EXPECT_EQ(state, KeyState::Up);
    }
}

TEST_F(GameWindow, EscapeF1AndF2ActOnTheWindowAndItsContext) {
    Window window;
    window.create(sized(64, 64), "window test");
    ASSERT_TRUE(window.isOk());
    GLFWwindow* handle = window.getHandle();
    // keyCallback toggles these globals, so they are set to a known start. GL face culling is
    // enabled to match faceCulling.
    wireframe = false;
    faceCulling = true;
    glEnable(GL_CULL_FACE);

    // The callback is called directly, so no real key event is needed. Two F1 presses turn
    // wireframe on, giving GL_LINE, and then off again, giving GL_FILL. The release in between
    // changes nothing.
    keyCallback(handle, GLFW_KEY_F1, 0, GLFW_PRESS, 0);
    GLint mode[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_LINE);
    keyCallback(handle, GLFW_KEY_F1, 0, GLFW_RELEASE, 0);
    keyCallback(handle, GLFW_KEY_F1, 0, GLFW_PRESS, 0);
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_FILL);
    EXPECT_FALSE(wireframe);

    keyCallback(handle, GLFW_KEY_F2, 0, GLFW_PRESS, 0);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    // A key repeat does not toggle culling; only a second press turns it back on.
    keyCallback(handle, GLFW_KEY_F2, 0, GLFW_REPEAT, 0);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    keyCallback(handle, GLFW_KEY_F2, 0, GLFW_PRESS, 0);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));

    EXPECT_FALSE(glfwWindowShouldClose(handle));
    // Releasing Escape leaves the window open; pressing Escape sets the should-close flag.
    keyCallback(handle, GLFW_KEY_ESCAPE, 0, GLFW_RELEASE, 0);
    EXPECT_FALSE(glfwWindowShouldClose(handle));
    keyCallback(handle, GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0);
    EXPECT_TRUE(glfwWindowShouldClose(handle));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Each F8 or F10 press flips frustum culling or bloom and prints the new state. The first round
// shows that both start enabled, and the second round turns them back on.
TEST_F(GameWindow, F8AndF10SwitchTheWorldsRendering) {
    Window window;
    window.create(sized(64, 64), "window test");
    ASSERT_TRUE(window.isOk());
    ::testing::internal::CaptureStdout();
    keyCallback(window.getHandle(), GLFW_KEY_F8, 0, GLFW_PRESS, 0);
    keyCallback(window.getHandle(), GLFW_KEY_F10, 0, GLFW_PRESS, 0);
    keyCallback(window.getHandle(), GLFW_KEY_F8, 0, GLFW_PRESS, 0);
    keyCallback(window.getHandle(), GLFW_KEY_F10, 0, GLFW_PRESS, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "View Frustum Culling is now disabled\nBloom is now disabled\n"
              "View Frustum Culling is now enabled\nBloom is now enabled\n");
}

} // namespace
