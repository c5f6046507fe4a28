// Frames of the real game: level1 in the game's window at the shipped size, driven by the
// game's own frame loop for a fixed number of frames of a fixed length (1/60 s), with a
// glFinish after each frame. Per phase of the frame: the main thread's CPU time, the game's
// own share of it, and the wall time; the objects drawn; the frame's wall time. Beside it the
// same passes with trivial shaders on the same geometry; bloom against no bloom, in turns in
// one run, at the shipped size and at 800 x 800; and the frame in which ten enemies explode.
//
// Run from a folder holding assets/ (the build folder) with a display, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24" ./bench/bench_frame [--frames N] [--size WxH]
// --size (repeatable) limits the run to the sizes named; by default 1280x720 and 800x800.
//
// Each configuration runs in a process of its own (this program started again with --run):
// the window's size and the process-wide programs are made once per process.
//
// The game's own CPU work. Mesa's llvmpipe does much of a graphics card's work on the thread
// that calls OpenGL: it runs the vertex and geometry shaders, clips, bins the triangles,
// compiles shader variants, converts and copies textures and buffers, and at the swap copies
// the picture to the X server. Only the rasterising and fragment shading run on threads of
// their own (of the same process, so the process's CPU time is mostly theirs). The main
// thread's CPU time is therefore mostly the driver's, and the game's own CPU work is the main
// thread's time outside every call into OpenGL and the window system (GLFW): each such call
// the game makes passes through a wrapper here that adds up the wall time spent inside it
// (two reads of the vDSO clock, a few tens of nanoseconds; reading the thread's CPU clock is
// a system call of several microseconds on these machines, too slow to take per call). The
// wrapper's own cost outside the call is measured once and taken off. The game's code never
// blocks, so its wall time is its CPU time unless the thread is preempted; the physics and
// update phases, which make no driver calls, show the two agree. Where the rasteriser threads
// run beside it they can preempt it, so the figure is an upper bound; a run with the
// rasteriser on the main thread (LP_NUM_THREADS=0) is shown beside it as a check.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/App.h"
#include "core/FrameTiming.h"
#include "core/Window.h"
#include "core/World.h"
#include "render/Camera.h"

namespace fs = std::filesystem;

namespace {

constexpr int phaseCount = static_cast<int>(FramePhase::Done);
// The bench's own glFinish after the frame, kept apart from the game's phases.
constexpr int finishPhase = phaseCount;
constexpr int columnCount = phaseCount + 1;

const char* const phaseNames[columnCount] = {"input",   "physics", "rules",     "update", "shadow", "scene",
                                             "overlay", "bloom",   "composite", "swap",   "finish"};

constexpr double frameTime = 1.0 / 60.0;
constexpr double frameBudget = 1000.0 / 60.0; // ms

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double wallMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// ---- what one frame spent where ----

struct FrameRecord {
    std::array<double, columnCount> cpu{};    // main-thread CPU time, ms
    std::array<double, columnCount> wall{};   // wall time, ms
    std::array<double, columnCount> driver{}; // wall time inside OpenGL and GLFW calls, ms
    std::array<int, columnCount> calls{};     // calls into OpenGL and GLFW
    double frameWall = 0.0;                   // the whole frame, glFinish included
    int objectsDrawn = 0;
};

FrameRecord current;
int currentPhase = -1;
double phaseCpuStart = 0.0;
double phaseWallStart = 0.0;

// The recorder's own clock reads (the CPU clock is a system call) stay out of both phases.
void enterPhase(int phase) {
    const double end = wallMs();
    const double cpu = threadCpuMs();
    if (currentPhase >= 0) {
        current.cpu[currentPhase] += cpu - phaseCpuStart;
        current.wall[currentPhase] += end - phaseWallStart;
    }
    currentPhase = phase;
    phaseCpuStart = cpu;
    phaseWallStart = wallMs();
}

void recordPhase(FramePhase phase) { enterPhase(phase == FramePhase::Done ? -1 : static_cast<int>(phase)); }

// ---- the calls into the driver ----

int driverDepth = 0;
double driverStart = 0.0;

// Around every call into OpenGL or GLFW; a call made inside another one counts once.
struct DriverCall {
    DriverCall() {
        if (driverDepth++ == 0) driverStart = wallMs();
    }
    ~DriverCall() {
        if (--driverDepth == 0 && currentPhase >= 0) {
            current.driver[currentPhase] += wallMs() - driverStart;
            ++current.calls[currentPhase];
        }
    }
    DriverCall(const DriverCall&) = delete;
    DriverCall& operator=(const DriverCall&) = delete;
};

// What a wrapped call adds outside the call itself (the entry, one clock read, the exit), ms.
double wrapperCostOutside = 0.0;

__attribute__((noinline)) void emptyCall() { asm volatile(""); }

void measureWrapperCost() {
    constexpr int calls = 200000;
    current = FrameRecord{};
    currentPhase = 0;
    const double start = wallMs();
    for (int i = 0; i < calls; ++i) {
        const DriverCall inside;
        emptyCall();
    }
    const double all = wallMs() - start;
    wrapperCostOutside = std::max(0.0, (all - current.driver[0]) / calls);
    currentPhase = -1;
    current = FrameRecord{};
}

// Entry points loaded by GLEW: the pointer GLEW filled in is swapped for a wrapper.
template <auto slot>
struct Hook;

template <typename R, typename... A, R (**slot)(A...)>
struct Hook<slot> {
    static inline R (*real)(A...) = nullptr;
    static R call(A... args) {
        const DriverCall inside;
        return real(args...);
    }
    static void install() {
        if (*slot != nullptr && *slot != &call) {
            real = *slot;
            *slot = &call;
        }
    }
};

void hookGlew() {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is pasted into a name
#define KLAV_HOOK(name) Hook<&__glew##name>::install()
    KLAV_HOOK(ActiveTexture);
    KLAV_HOOK(AttachShader);
    KLAV_HOOK(BindBuffer);
    KLAV_HOOK(BindBufferBase);
    KLAV_HOOK(BindFramebuffer);
    KLAV_HOOK(DeleteFramebuffers);
    KLAV_HOOK(BindRenderbuffer);
    KLAV_HOOK(BindVertexArray);
    KLAV_HOOK(BufferData);
    KLAV_HOOK(BufferSubData);
    KLAV_HOOK(ClearBufferData);
    KLAV_HOOK(ClearBufferfv);
    KLAV_HOOK(CompileShader);
    KLAV_HOOK(CompressedTexImage2D);
    KLAV_HOOK(CreateProgram);
    KLAV_HOOK(CreateShader);
    KLAV_HOOK(DeleteBuffers);
    KLAV_HOOK(DeleteProgram);
    KLAV_HOOK(DeleteShader);
    KLAV_HOOK(DeleteVertexArrays);
    KLAV_HOOK(DetachShader);
    KLAV_HOOK(DispatchCompute);
    KLAV_HOOK(DrawBuffers);
    KLAV_HOOK(EnableVertexAttribArray);
    KLAV_HOOK(FramebufferRenderbuffer);
    KLAV_HOOK(FramebufferTexture2D);
    KLAV_HOOK(GenBuffers);
    KLAV_HOOK(GenFramebuffers);
    KLAV_HOOK(GenRenderbuffers);
    KLAV_HOOK(GenVertexArrays);
    KLAV_HOOK(GenerateMipmap);
    KLAV_HOOK(GetObjectLabel);
    KLAV_HOOK(GetProgramInfoLog);
    KLAV_HOOK(GetProgramiv);
    KLAV_HOOK(GetShaderInfoLog);
    KLAV_HOOK(GetShaderiv);
    KLAV_HOOK(IsBuffer);
    KLAV_HOOK(IsShader);
    KLAV_HOOK(LinkProgram);
    KLAV_HOOK(MapBufferRange);
    KLAV_HOOK(MemoryBarrier);
    KLAV_HOOK(ObjectLabel);
    KLAV_HOOK(ProgramUniform1f);
    KLAV_HOOK(ProgramUniform1i);
    KLAV_HOOK(ProgramUniform3f);
    KLAV_HOOK(ProgramUniformMatrix4fv);
    KLAV_HOOK(RenderbufferStorage);
    KLAV_HOOK(ShaderSource);
    KLAV_HOOK(Uniform1i);
    KLAV_HOOK(UnmapBuffer);
    KLAV_HOOK(UseProgram);
    KLAV_HOOK(VertexAttribPointer);
#undef KLAV_HOOK
}

// Entry points of OpenGL 1.1 and GLFW are linked straight to their libraries; a definition
// of the same name here takes the game's calls and passes them on to the library's.
template <typename F>
F nextDefinition(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// The arguments are a type and parameter lists, which take no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KLAV_WRAP(result, name, params, args)                                                                          \
    extern "C" result name params {                                                                                    \
        static const auto real = nextDefinition<result(*) params>(#name);                                              \
        const DriverCall inside;                                                                                       \
        return real args;                                                                                              \
    }
// NOLINTEND(bugprone-macro-parentheses)

KLAV_WRAP(void, glBindTexture, (GLenum target, GLuint texture), (target, texture))
KLAV_WRAP(void, glBlendFunc, (GLenum s, GLenum d), (s, d))
KLAV_WRAP(void, glClear, (GLbitfield mask), (mask))
KLAV_WRAP(void, glClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))
KLAV_WRAP(void, glDeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))
KLAV_WRAP(void, glDepthMask, (GLboolean flag), (flag))
KLAV_WRAP(void, glDisable, (GLenum cap), (cap))
KLAV_WRAP(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))
KLAV_WRAP(void, glDrawBuffer, (GLenum mode), (mode))
KLAV_WRAP(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices),
          (mode, count, type, indices))
KLAV_WRAP(void, glEnable, (GLenum cap), (cap))
KLAV_WRAP(void, glGenTextures, (GLsizei n, GLuint* textures), (n, textures))
KLAV_WRAP(void, glGetIntegerv, (GLenum name, GLint* data), (name, data))
KLAV_WRAP(void, glGetTexLevelParameteriv, (GLenum target, GLint level, GLenum name, GLint* params),
          (target, level, name, params))
KLAV_WRAP(GLboolean, glIsEnabled, (GLenum cap), (cap))
KLAV_WRAP(void, glPixelStorei, (GLenum name, GLint param), (name, param))
KLAV_WRAP(void, glPolygonMode, (GLenum face, GLenum mode), (face, mode))
KLAV_WRAP(void, glReadBuffer, (GLenum mode), (mode))
// The bloom reads its map of bright tiles back: the wait for the rasteriser is the driver's.
KLAV_WRAP(void, glReadPixels,
          (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels),
          (x, y, width, height, format, type, pixels))
KLAV_WRAP(void, glScissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
KLAV_WRAP(void, glTexImage2D,
          (GLenum target, GLint level, GLint internal, GLsizei width, GLsizei height, GLint border, GLenum format,
           GLenum type, const void* pixels),
          (target, level, internal, width, height, border, format, type, pixels))
KLAV_WRAP(void, glTexParameterfv, (GLenum target, GLenum name, const GLfloat* params), (target, name, params))
KLAV_WRAP(void, glTexParameteri, (GLenum target, GLenum name, GLint param), (target, name, param))
KLAV_WRAP(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
// Every GLFW and GLEW function the game calls; most run only at start-up and shut-down,
// outside every phase, but the context checks (glfwGetCurrentContext between two
// glfwSetErrorCallback) run in frames.
KLAV_WRAP(GLenum, glewInit, (), ())
KLAV_WRAP(int, glfwInit, (), ())
KLAV_WRAP(void, glfwTerminate, (), ())
KLAV_WRAP(void, glfwWindowHint, (int hint, int value), (hint, value))
KLAV_WRAP(GLFWmonitor*, glfwGetPrimaryMonitor, (), ())
KLAV_WRAP(GLFWwindow*, glfwCreateWindow,
          (int width, int height, const char* title, GLFWmonitor* monitor, GLFWwindow* share),
          (width, height, title, monitor, share))
KLAV_WRAP(void, glfwMakeContextCurrent, (GLFWwindow * window), (window))
KLAV_WRAP(GLFWwindow*, glfwGetCurrentContext, (), ())
KLAV_WRAP(GLFWerrorfun, glfwSetErrorCallback, (GLFWerrorfun callback), (callback))
KLAV_WRAP(void, glfwSetInputMode, (GLFWwindow * window, int mode, int value), (window, mode, value))
KLAV_WRAP(GLFWkeyfun, glfwSetKeyCallback, (GLFWwindow * window, GLFWkeyfun callback), (window, callback))
KLAV_WRAP(GLFWcharfun, glfwSetCharCallback, (GLFWwindow * window, GLFWcharfun callback), (window, callback))
KLAV_WRAP(GLFWmousebuttonfun, glfwSetMouseButtonCallback, (GLFWwindow * window, GLFWmousebuttonfun callback),
          (window, callback))
KLAV_WRAP(GLFWscrollfun, glfwSetScrollCallback, (GLFWwindow * window, GLFWscrollfun callback), (window, callback))
KLAV_WRAP(double, glfwGetTime, (), ())
KLAV_WRAP(int, glfwWindowShouldClose, (GLFWwindow * window), (window))
KLAV_WRAP(void, glfwSetWindowShouldClose, (GLFWwindow * window, int value), (window, value))
KLAV_WRAP(void, glfwSwapBuffers, (GLFWwindow * window), (window))
KLAV_WRAP(void, glfwPollEvents, (), ())
KLAV_WRAP(int, glfwGetKey, (GLFWwindow * window, int key), (window, key))
KLAV_WRAP(void, glfwGetCursorPos, (GLFWwindow * window, double* x, double* y), (window, x, y))
KLAV_WRAP(int, glfwGetWindowAttrib, (GLFWwindow * window, int attribute), (window, attribute))

#undef KLAV_WRAP

namespace {

// ---- one configuration, in a process of its own ----

struct Config {
    int width = 1280;
    int height = 720;
    bool trivial = false;
    bool explode = false;
    bool explodeWithBloom = true;
    // The rasteriser on the calling thread (LP_NUM_THREADS=0): nothing of the process then
    // competes with the game's code for a processor, so its time outside the driver is its
    // CPU time. The game's code runs the same either way.
    bool alone = false;
    int frames = 200;
};

int objectsDrawn(ecs::Registry& registry) {
    for (ecs::Entity overlay : registry.view<HudComponent>()) {
        const std::string& text = registry.get<HudComponent>(overlay).objectsDrawn;
        if (text.size() > objectsDrawnLabel.size()) return std::atoi(text.c_str() + objectsDrawnLabel.size());
    }
    return -1;
}

bool bloomOn = true;

// A frame with bloom on or off, as F10 leaves it.
FrameRecord runOneFrame(Window& window, double& clock, bool bloom) {
    if (bloom != bloomOn) {
        appWorld->toggleBloom();
        bloomOn = bloom;
    }
    current = FrameRecord{};
    clock += frameTime;
    const double start = wallMs();
    runFrame(window, clock);
    enterPhase(finishPhase);
    glFinish();
    enterPhase(-1);
    current.frameWall = wallMs() - start;
    current.objectsDrawn = objectsDrawn(appWorld->getRegistry());
    return current;
}

// The game's own time in a phase: outside the driver, less the wrappers' share.
//
// With the rasteriser on the main thread (--run ... alone) nothing inside a phase waits for
// another thread, so a phase's wall time beyond its CPU time is time the thread was preempted
// by other processes; the game's share of the phase is then scaled by the share of it the
// thread actually ran.
bool rasteriserOnMainThread = false;

double ownMs(const FrameRecord& f, int c) {
    const double outside = std::max(0.0, f.wall[c] - f.driver[c] - f.calls[c] * wrapperCostOutside);
    if (!rasteriserOnMainThread || f.wall[c] <= 0.0) return outside;
    return outside * std::min(1.0, f.cpu[c] / f.wall[c]);
}

// The ten enemies nearest the vessel, marked destroyed as a hit leaves them: the next frame's
// update removes them, each leaving its explosion.
int explodeTenEnemies() {
    ecs::Registry& registry = appWorld->getRegistry();
    Camera* camera = appWorld->getCamera();
    const glm::vec3 player = camera != nullptr ? glm::vec3(camera->target[3]) : glm::vec3(0.0f);
    std::vector<std::pair<float, ecs::Entity>> enemies;
    for (ecs::Entity entity :
         registry.view<HealthComponent, ScoreComponent, LocationComponent>(ecs::exclude<PlayerComponent>)) {
        if (registry.get<ScoreComponent>(entity).score <= 0) continue; // red blood cells
        const glm::vec3 where(registry.get<LocationComponent>(entity).globalTransform[3]);
        enemies.emplace_back(glm::distance(where, player), entity);
    }
    std::sort(enemies.begin(), enemies.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    int marked = 0;
    for (const auto& [distance, entity] : enemies) {
        if (marked == 10) break;
        registry.get<HealthComponent>(entity).destroyed = true;
        ++marked;
    }
    return marked;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

template <typename Get>
double medianOf(const std::vector<FrameRecord>& frames, Get get) {
    std::vector<double> values;
    for (const FrameRecord& f : frames) values.push_back(get(f));
    return median(values);
}

// One line per set of frames: per column the medians of CPU, game's own time, wall and calls
// into the driver; then the frame's medians of wall, CPU and own time (the game's phases),
// objects drawn, and the number of frames.
void printSummary(const std::string& tag, const std::vector<FrameRecord>& frames) {
    std::printf("%s", tag.c_str());
    for (int c = 0; c < columnCount; ++c) {
        std::printf(" %.4f %.4f %.4f %.0f", medianOf(frames, [c](const FrameRecord& f) { return f.cpu[c]; }),
                    medianOf(frames, [c](const FrameRecord& f) { return ownMs(f, c); }),
                    medianOf(frames, [c](const FrameRecord& f) { return f.wall[c]; }),
                    medianOf(frames, [c](const FrameRecord& f) { return static_cast<double>(f.calls[c]); }));
    }
    const auto sum = [](const FrameRecord& f, auto part) {
        double total = 0.0;
        for (int c = 0; c < phaseCount; ++c) total += part(f, c);
        return total;
    };
    const auto cpuOf = [](const FrameRecord& f, int c) { return f.cpu[c]; };
    std::printf(" %.4f %.4f %.4f %.0f %zu\n", medianOf(frames, [](const FrameRecord& f) { return f.frameWall; }),
                medianOf(frames, [&](const FrameRecord& f) { return sum(f, cpuOf); }),
                medianOf(frames, [&](const FrameRecord& f) { return sum(f, ownMs); }),
                medianOf(frames, [](const FrameRecord& f) { return static_cast<double>(f.objectsDrawn); }),
                frames.size());
}

int runConfig(const Config& config) {
    // The game's own start-up, at the size asked for, with the GLEW entry points wrapped as
    // soon as they exist.
    StartupHooks hooks;
    hooks.adjustSettings = [&config](SettingsComponent& settings) {
        settings.width = config.width;
        settings.height = config.height;
    };
    hooks.openGlReady = hookGlew;
    const StartResult started = startGame(hooks);
    if (started != StartResult::Running) {
        std::fprintf(stderr, started == StartResult::NoWindow ? "no OpenGL 4.3 window (run under xvfb-run)\n"
                                                              : "level1 did not start\n");
        shutDownGame();
        return 1;
    }
    Window& window = Window::instance();
    std::printf("renderer %s | %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    measureWrapperCost();
    std::printf("wrapper %.6f\n", wrapperCostOutside);

    framePhaseRecorder = recordPhase;
    double clock = glfwGetTime();
    // Every program, texture and driver variant in use once, with bloom and without.
    for (int i = 0; i < 30; ++i) runOneFrame(window, clock, i % 2 == 0);

    // Bloom and no bloom in turns, so that both see the same load on the machine.
    std::vector<FrameRecord> frames[2];
    for (int i = 0; i < 2 * config.frames; ++i) {
        const bool bloom = i % 2 == 0;
        frames[bloom ? 1 : 0].push_back(runOneFrame(window, clock, bloom));
    }
    printSummary("nobloom", frames[0]);
    printSummary("bloom", frames[1]);

    if (config.explode) {
        const int marked = explodeTenEnemies();
        const bool bloom = config.explodeWithBloom;
        const FrameRecord burst = runOneFrame(window, clock, bloom);
        std::printf("exploded %d\n", marked);
        printSummary("explosion", {burst});
        std::vector<FrameRecord> after;
        for (int i = 0; i < 60; ++i) after.push_back(runOneFrame(window, clock, bloom));
        printSummary("after", after);
    }
    framePhaseRecorder = nullptr;

    shutDownGame();
    return 0;
}

// ---- trivial shaders: the same files with a main that does next to nothing ----

// What each replaced file's main becomes. Declarations stay, so the game's uniform writes
// land where they always do.
const std::map<std::string, std::string> trivialMains = {
    {"vertex_phong.glsl", "gl_Position = viewProjection * modelMatrix * vec4(position, 1.0);"},
    {"vertex_phong_no_textures.glsl", "gl_Position = viewProjection * modelMatrix * vec4(position, 1.0);"},
    {"vertex_gouraud.glsl", "gl_Position = viewProjection * modelMatrix * vec4(position, 1.0);"},
    {"vertex_text.glsl", "gl_Position = viewProjection * modelMatrix * vec4(position, 1.0);"},
    {"fragment_phong.glsl", "fragColor = vec4(0.5, 0.5, 0.5, 1.0); brightColor = vec4(0.0);"},
    {"fragment_phong_no_textures.glsl", "fragColor = vec4(0.5, 0.5, 0.5, 1.0); brightColor = vec4(0.0);"},
    {"fragment_gouraud.glsl", "fragColor = vec4(0.5, 0.5, 0.5, 1.0); brightColor = vec4(0.0);"},
    {"fragment_particle.glsl", "fragColor = vec4(1.0, 0.5, 0.0, 0.5); brightColor = vec4(0.0);"},
    {"fragment_text.glsl", "fragColor = vec4(1.0); brightColor = vec4(0.0);"},
    {"fragment_gaussian_blur.glsl", "fragColor = texture(image, texCoord);"},
    {"fragment_hdr_quad.glsl", "fragColor = vec4(texture(scene, texCoord).rgb + texture(bloom, texCoord).rgb, 1.0);"},
};

// A folder whose assets/ links to the real ones, except the shader files above. Returns its
// path, or an empty one when a file is missing or has no main to replace.
fs::path makeTrivialAssets() {
    const fs::path real = fs::absolute("assets");
    fs::path root = fs::absolute("bench_frame_trivial");
    const fs::path assets = root / "assets";
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(assets);
    for (const fs::directory_entry& entry : fs::directory_iterator(real)) {
        const std::string name = entry.path().filename().string();
        const auto replaced = trivialMains.find(name);
        if (replaced == trivialMains.end()) {
            fs::create_symlink(entry.path(), assets / name);
            continue;
        }
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        const std::size_t main = source.find("void main()");
        if (main == std::string::npos) {
            std::fprintf(stderr, "%s has no main to replace\n", name.c_str());
            return {};
        }
        std::ofstream(assets / name) << source.substr(0, main) << "void main() {\n    " << replaced->second << "\n}\n";
    }
    for (const auto& [name, body] : trivialMains) {
        if (!fs::exists(assets / name)) {
            std::fprintf(stderr, "assets/%s is missing\n", name.c_str());
            return {};
        }
    }
    return root;
}

// ---- the parent: runs every configuration and prints the tables ----

struct Summary {
    std::array<double, columnCount> cpu{};
    std::array<double, columnCount> own{};
    std::array<double, columnCount> wall{};
    std::array<double, columnCount> calls{};
    double frameWall = 0.0;
    double frameCpu = 0.0;
    double frameOwn = 0.0;
    double objects = 0.0;
    bool ok = false;
};

struct Result {
    Summary runs[2]; // [0] no bloom, [1] bloom
    Summary explosion;
    Summary after;
    std::string renderer;
    double wrapper = 0.0;
    std::string log;
};

bool parseSummary(const std::string& line, const char* tag, Summary& summary) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word != tag) return false;
    for (int c = 0; c < columnCount; ++c) in >> summary.cpu[c] >> summary.own[c] >> summary.wall[c] >> summary.calls[c];
    in >> summary.frameWall >> summary.frameCpu >> summary.frameOwn >> summary.objects;
    summary.ok = static_cast<bool>(in);
    return true;
}

Result runChild(const std::string& self, const Config& config, const fs::path& folder) {
    std::ostringstream command;
    if (!folder.empty()) command << "cd '" << folder.string() << "' && ";
    if (config.alone) command << "LP_NUM_THREADS=0 ";
    command << "'" << self << "' --run " << config.width << "x" << config.height << " "
            << (config.trivial ? "trivial" : "game") << " " << config.frames
            << (config.explode ? (config.explodeWithBloom ? " explode" : " explode-nobloom") : "")
            << (config.alone ? " alone" : "") << " 2>&1";
    Result result;
    FILE* pipe = popen(command.str().c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.rfind("renderer ", 0) == 0) {
            result.renderer = line.substr(9);
        } else if (line.rfind("wrapper ", 0) == 0) {
            // after it
            result.wrapper = std::atof(line.c_str() + 8);
        } else if (line.rfind("Bloom is now ", 0) == 0) {
            // the switch's own message at every turn
        } else if (!parseSummary(line, "nobloom", result.runs[0]) && !parseSummary(line, "bloom", result.runs[1]) &&
                   !parseSummary(line, "explosion", result.explosion) && !parseSummary(line, "after", result.after)) {
            result.log += line + "\n";
        }
    }
    pclose(pipe);
    return result;
}

double ratio(double a, double b) { return b > 0.0 ? a / b : 0.0; }

void printPhaseTable(const std::string& title, const Summary& game, const Summary& alone, const Summary& trivial) {
    std::printf("\n%s: medians per frame, ms\n", title.c_str());
    std::printf("  %-10s %8s %8s %8s %8s %6s | %8s %8s | %6s\n", "phase", "cpu", "own", "own 1t", "wall", "calls",
                "triv cpu", "triv wall", "wall x");
    for (int c = 0; c < columnCount; ++c) {
        std::printf("  %-10s %8.3f %8.3f %8.3f %8.3f %6.0f | %8.3f %8.3f | %6.2f\n", phaseNames[c], game.cpu[c],
                    game.own[c], alone.own[c], game.wall[c], game.calls[c], trivial.cpu[c], trivial.wall[c],
                    ratio(game.wall[c], trivial.wall[c]));
    }
    std::printf("  %-10s %8.3f %8.3f %8.3f %8.3f %6s | %8.3f %8.3f | %6.2f\n", "frame", game.frameCpu, game.frameOwn,
                alone.frameOwn, game.frameWall, "", trivial.frameCpu, trivial.frameWall,
                ratio(game.frameWall, trivial.frameWall));
    std::printf(
        "  objects drawn %.0f (trivial %.0f); the game's own CPU work %.3f ms a frame = %.1f%% of 16.7 ms "
        "(%.3f ms with the rasteriser on the main thread)\n",
        game.objects, trivial.objects, game.frameOwn, 100.0 * game.frameOwn / frameBudget, alone.frameOwn);
}

int runAll(int frames, std::vector<std::string> sizes) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    if (!fs::exists("assets/levels/level1.json")) {
        std::fprintf(stderr, "run from a folder holding assets/ (the build folder)\n");
        return 1;
    }
    const fs::path trivialFolder = makeTrivialAssets();
    if (trivialFolder.empty()) return 1;
    if (sizes.empty()) sizes = {"1280x720", "800x800"};

    std::map<std::string, Result> results;
    for (const std::string& size : sizes) {
        for (const char* kind : {"game", "trivial", "alone", "burst"}) {
            const bool trivial = std::string(kind) == "trivial";
            Config c;
            // after it
            if (std::sscanf(size.c_str(), "%dx%d", &c.width, &c.height) != 2 || c.width <= 0 || c.height <= 0) {
                std::fprintf(stderr, "not a size: %s (WxH, e.g. 800x800)\n", size.c_str());
                return 2;
            }
            c.trivial = trivial;
            c.alone = std::string(kind) == "alone";
            // Rasterising alone is slow; the game's own time needs fewer frames to settle.
            c.frames = c.alone ? std::max(10, frames / 4) : frames;
            // Ten enemies explode once per process: in a frame with bloom in the main run, in
            // one without in a run of its own.
            const bool burst = std::string(kind) == "burst";
            if (burst && size != sizes.front()) continue;
            c.explode = (std::string(kind) == "game" || burst) && size == sizes.front();
            c.explodeWithBloom = !burst;
            if (burst) c.frames = std::max(10, frames / 2);
            const std::string name = size + " " + kind;
            std::fprintf(stderr, "running %s ...\n", name.c_str());
            Result r = runChild(self, c, trivial ? trivialFolder : fs::path());
            if (!r.runs[0].ok || !r.runs[1].ok || (c.explode && (!r.explosion.ok || !r.after.ok))) {
                std::fprintf(stderr, "%s failed:\n%s", name.c_str(), r.log.c_str());
                return 1;
            }
            results[name] = r;
        }
    }

    const Result& first = results[sizes.front() + " game"];
    std::printf(
        "bench_frame: level1, %d frames of 1/60 s with bloom and %d without, in turns, after 30 warm-up "
        "frames; glFinish after each frame\n",
        frames, frames);
    std::printf("renderer: %s\n", first.renderer.c_str());
    std::printf(
        "cpu: main-thread CPU time; own: the game's own CPU work, its main-thread time outside OpenGL and "
        "GLFW calls (an upper\n  bound: it includes any time the rasteriser threads preempted the game's "
        "code); own 1t: the same with the\n  rasteriser on the main thread (LP_NUM_THREADS=0, %d frames, time "
        "preempted by other processes taken off; the\n  game's code then runs on caches the rasteriser "
        "left cold); calls: into OpenGL and GLFW (wrapper cost %.0f ns\n  each, taken off); triv: trivial "
        "shaders on the same geometry; wall x: game / trivial\n",
        std::max(10, frames / 4), first.wrapper * 1e6);
    for (const std::string& size : sizes) {
        for (int bloom : {1, 0}) {
            printPhaseTable(size + (bloom ? " bloom" : " no bloom"), results[size + " game"].runs[bloom],
                            results[size + " alone"].runs[bloom], results[size + " trivial"].runs[bloom]);
        }
    }

    std::printf("\nbloom against no bloom, median frame wall, ms\n");
    for (const std::string& size : sizes) {
        for (const char* shaders : {"game", "trivial"}) {
            const Result& r = results[size + " " + shaders];
            std::printf("  %-9s %-8s bloom %8.3f  no bloom %8.3f  ratio %5.2f\n", size.c_str(), shaders,
                        r.runs[1].frameWall, r.runs[0].frameWall, ratio(r.runs[1].frameWall, r.runs[0].frameWall));
        }
    }

    for (int bloom : {1, 0}) {
        const Result& r = results[sizes.front() + (bloom ? " game" : " burst")];
        const Summary& median = r.runs[bloom];
        std::printf("\nten enemies explode (%s, %s; the ten nearest the vessel), ms\n", sizes.front().c_str(),
                    bloom ? "bloom" : "no bloom");
        std::printf("  median frame           wall %8.3f  cpu %8.3f  own %6.3f\n", median.frameWall, median.frameCpu,
                    median.frameOwn);
        std::printf("  the explosion frame    wall %8.3f  cpu %8.3f  own %6.3f  wall ratio to the median %5.2f\n",
                    r.explosion.frameWall, r.explosion.frameCpu, r.explosion.frameOwn,
                    ratio(r.explosion.frameWall, median.frameWall));
        std::printf("  60 frames after it     wall %8.3f  cpu %8.3f  own %6.3f (medians)\n", r.after.frameWall,
                    r.after.frameCpu, r.after.frameOwn);
        std::printf("  the explosion frame by phase, cpu / own / wall:");
        for (int c = 0; c < columnCount; ++c)
            std::printf("%s %s %.2f / %.2f / %.2f", c % 4 == 0 ? "\n   " : "", phaseNames[c], r.explosion.cpu[c],
                        r.explosion.own[c], r.explosion.wall[c]);
        std::printf("\n");
    }
    return 0;
}

} // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a benchmark tool; an exception ends it with its message
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 4 && args[0] == "--run") {
        Config c;
        // it
        if (std::sscanf(args[1].c_str(), "%dx%d", &c.width, &c.height) != 2) return 2;
        c.trivial = args[2] == "trivial";
        // it
        c.frames = std::max(1, std::atoi(args[3].c_str()));
        c.explode = args.size() > 4 && (args[4] == "explode" || args[4] == "explode-nobloom");
        c.explodeWithBloom = c.explode && args[4] == "explode";
        c.alone = args.size() > 4 && args[4] == "alone";
        rasteriserOnMainThread = c.alone;
        return runConfig(c);
    }
    int frames = 200;
    std::vector<std::string> sizes;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--frames" && i + 1 < args.size()) {
            // after it
            frames = std::max(1, std::atoi(args[++i].c_str()));
        } else if (args[i] == "--size" && i + 1 < args.size()) {
            sizes.push_back(args[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_frame [--frames N] [--size WxH]...\n");
            return 2;
        }
    }
    return runAll(frames, sizes);
}
