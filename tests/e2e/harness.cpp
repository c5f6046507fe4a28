/*
 * Starts the game under a virtual X server, drives it and inspects it for end-to-end tests. spawn
 * builds each child's environment and descriptor layout for posix_spawnp, runTool runs a helper
 * command with its output captured under a deadline, and Xvfb starts the server and reads back its
 * display number. Game owns a temporary folder with a copy of the assets, starts the server and
 * then the game there, and works the window through xdotool and ImageMagick's import, identify and
 * convert. start or startWithoutServer must come before waitForWindow, which sets the window id
 * that key, type, focus and screenshot use.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "assets_copy.h"

// The parent's environment, read by spawn to build the child's.
extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// An empty workDir keeps the current folder, and an empty display leaves the child without
// DISPLAY.
struct SpawnOptions {
    std::string workDir;
    std::string stdoutPath = "/dev/null";
    std::string stderrPath = "/dev/null";
    int stdoutFd = -1;                         // wins over stdoutPath
    std::vector<std::pair<int, int>> extraFds; // (open descriptor, number in the child)
    std::string display;
    std::vector<std::string> extraEnv; // NAME=value, replacing any inherited NAME
};

// Returns the child's pid, or -1 when posix_spawnp fails. Inherited DISPLAY and XAUTHORITY are
// always dropped, as is each variable named in extraEnv, which is then added back with its new
// value; for example, extraEnv "ASAN_OPTIONS=x" drops the inherited "ASAN_OPTIONS=..." entry.
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    std::vector<std::string> replaced{"DISPLAY=", "XAUTHORITY="};
    for (const std::string& entry : options.extraEnv) replaced.push_back(entry.substr(0, entry.find('=') + 1));
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        bool drop = false;
        // rfind(name, 0) == 0 is a starts-with test; names are compared with their '=', so
        // DISPLAY= does not also match a longer name.
        for (const std::string& name : replaced) drop = drop || text.rfind(name, 0) == 0;
        if (!drop) env.push_back(std::move(text));
    }
    env.insert(env.end(), options.extraEnv.begin(), options.extraEnv.end());
    if (!options.display.empty()) env.push_back("DISPLAY=" + options.display);

    std::vector<char*> argvPointers;
    // posix_spawnp takes non-const pointers; argv and env own the strings until the call returns.
    for (const std::string& arg : argv) argvPointers.push_back(const_cast<char*>(arg.c_str()));
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& entry : env) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null, so a child can never wait on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The pipes are made with O_CLOEXEC, so the original descriptor closes at exec, while the dup2
    // copy at childFd has the flag cleared and stays open in the child.
    for (auto [fd, childFd] : options.extraFds) posix_spawn_file_actions_adddup2(&actions, fd, childFd);
    // addchdir_np is a glibc extension; the change of folder happens in the child only.
    if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());

    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0].
    int error = posix_spawnp(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Follows the shell convention: a normal exit gives its code, a signal gives 128 plus its number
// (SIGKILL, 9, gives 137), and anything else gives -1.
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The process's decoded exit status once it has ended within the timeout.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds timeout) {
    // Polls waitpid with WNOHANG every 10 ms: it returns the decoded status, -1 when waitpid fails
    // for any reason but EINTR, and nullopt at the deadline; a 0 ms timeout checks only once.
    auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return decodeStatus(status);
        if (done < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

// SIGKILL cannot be caught, so the blocking wait that follows returns and no zombie is left; it is
// retried only when interrupted.
void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The child's stdout goes into a pipe that is read until end of file or the deadline, and stderr
// goes to /dev/null. If the pipe or the spawn fails, a default ToolResult is returned; a timeout
// or a child that does not exit kills it and reports status -1.
ToolResult runTool(const std::vector<std::string>& argv, const std::string& display,
                   std::chrono::milliseconds timeout) {
    ToolResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    SpawnOptions options;
    options.stdoutFd = fds[1];
    options.display = display;
    pid_t pid = spawn(argv, options);
    // The parent must close its write end at once, or read would never see end of file.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }

    auto deadline = Clock::now() + timeout;
    bool timedOut = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // A poll result of 0 means the wait ran out; the loop top then sees the deadline as
        // passed.
        if (ready <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // 0 is end of file: every holder of the write end has closed it.
        if (n <= 0) break;
        result.out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);

    std::optional<int> status;
    if (!timedOut) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Clamped at 0, so a deadline that has just passed still gets one non-blocking check.
        status = waitFor(pid, std::max(left, std::chrono::milliseconds(0)));
    }
    if (!status) {
        killAndReap(pid);
        result.status = -1;
    } else {
        result.status = *status;
    }
    return result;
}

// Splits on any run of whitespace, newlines included; empty text gives no words.
std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Drops only trailing newlines, carriage returns and spaces, as tool output ends with a newline.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Escapes regular-expression metacharacters and anchors both ends, so xdotool's --name search
// matches the whole title: "a.b (1)" becomes ^a\.b \(1\)$.
std::string anchoredPattern(const std::string& title) {
    std::string pattern = "^";
    for (char c : title) {
        if (std::string(".[]{}()\\*+?^$|").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

} // namespace

// Counts pixels whose first channel is below 90 in rows 140 to 189 and columns 0 to 199, clipped
// to the image, so an image no taller than 140 rows gives 0.
int consolePromptPixels(const Image& image) {
    int n = 0;
    for (int y = 140; y < std::min(190, image.height); ++y)
        for (int x = 0; x < std::min(200, image.width); ++x)
            if (image.at(x, y)[0] < 90) ++n;
    return n;
}

// Tries LIBGL_DRIVERS_PATH first, then the usual driver folders, and stops at the first
// swrast_dri.so that loads; RTLD_NODELETE keeps it mapped even if it is later closed elsewhere.
// The handle is not kept, and if nothing loads nothing happens.
void keepGlDriverLoaded() {
    std::vector<std::string> folders;
    if (const char* path = std::getenv("LIBGL_DRIVERS_PATH")) folders.emplace_back(path);
    folders.insert(folders.end(), {"/usr/lib/x86_64-linux-gnu/dri", "/usr/lib64/dri", "/usr/lib/dri"});
    for (const std::string& folder : folders)
        if (dlopen((folder + "/swrast_dri.so").c_str(), RTLD_NOW | RTLD_NODELETE) != nullptr) return;
}

ToolResult runProgram(const std::vector<std::string>& argv, const std::string& display,
                      std::chrono::milliseconds timeout) {
    return runTool(argv, display, timeout);
}

// A file that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// -displayfd makes the server pick a free display and write its number and a newline to descriptor
// 100; "99\n" gives display_ ":99". If nothing arrives within toolPatience, display_ stays empty.
Xvfb::Xvfb(const std::filesystem::path& logFile, const std::string& screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The server writes its display number to this descriptor once it accepts clients.
    constexpr int childFd = 100;
    SpawnOptions options;
    options.stdoutPath = logFile.string();
    options.stderrPath = logFile.string();
    options.extraFds = {{fds[1], childFd}};
    pid_ =
        spawn({"Xvfb", "-displayfd", std::to_string(childFd), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
              options);
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }

    std::string number;
    auto deadline = Clock::now() + toolPatience;
    while (Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Each poll waits at most 100 ms, so the deadline is checked often.
        if (poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        ssize_t n = read(fds[0], &c, 1);
        // End of file or a read error before the newline means the server closed the descriptor or
        // exited; the display stays unset.
        if (n <= 0) break;
        if (c == '\n') {
            display_ = ":" + number;
            break;
        }
        number += c;
    }
    close(fds[0]);
}

// SIGTERM first, with up to 5 s to exit, then SIGKILL.
Xvfb::~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!waitFor(pid_, 5s)) killAndReap(pid_);
}

// mkdtemp fills in the XXXXXX in place and creates the folder; the game later runs in work with
// its own copy of the assets, while logs stay one level up.
Game::Game() {
    std::string pattern = (std::filesystem::temp_directory_path() / "klav-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    workDir_ = root_ / "work";
    std::filesystem::create_directories(workDir_);
    testsupport::copyAssets(workDir_);
}

// The game is killed before its server goes away, then the folder with all its logs is removed;
// removal errors are ignored.
Game::~Game() {
    kill();
    xvfb_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

// Paths are relative to the game's working folder; missing parent folders are created and an
// existing file is truncated.
void Game::writeFile(const std::string& relativePath, const std::string& text) const {
    std::filesystem::path path = workDir_ / relativePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// remove_all also takes whole folders, and a missing path is not an error.
void Game::removeFile(const std::string& relativePath) const {
    std::error_code ignored;
    std::filesystem::remove_all(workDir_ / relativePath, ignored);
}

// A static empty string lets the reference be returned before a server exists.
const std::string& Game::display() const {
    static const std::string none;
    return xvfb_ ? xvfb_->display() : none;
}

// The pointer is placed at pointerStart_ before the game starts.
bool Game::start() {
    xvfb_ = std::make_unique<Xvfb>(root_ / "xvfb.log", screen_);
    if (!xvfb_->ok()) return false;
    if (xdotool({"mousemove", std::to_string(pointerStart_[0]), std::to_string(pointerStart_[1])}).status != 0)
        return false;
    return spawnGame(xvfb_->display());
}

// No server is made, so display() stays empty and helper tools run with no DISPLAY.
bool Game::startWithoutServer(const std::string& display) { return spawnGame(display); }

bool Game::spawnGame(const std::string& display) {
    SpawnOptions options;
    options.workDir = workDir_.string();
    options.stdoutPath = (root_ / "stdout.txt").string();
    options.stderrPath = (root_ / "stderr.txt").string();
    options.display = display;
    options.extraEnv = environment_;
#ifdef __SANITIZE_ADDRESS__
    // When the game closes its display, Mesa unloads its driver, and what the driver's
    // globals still pointed at then looks leaked. The game's code is leak-checked by the
    // unit tests; here only memory errors are.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // detect_leaks=0 goes after any inherited options.
    options.extraEnv.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0");
#endif
    // The game's path comes from the build as KLAV_GAME_EXE.
    gamePid_ = spawn({KLAV_GAME_EXE}, options);
    return gamePid_ > 0;
}

// The exit status is stored once the process is reaped, and later calls return false from it
// without calling waitpid again on a reaped pid.
bool Game::running() {
    if (gamePid_ <= 0 || exitStatus_) return false;
    if (auto status = waitFor(gamePid_, 0ms)) {
        exitStatus_ = status;
        return false;
    }
    return true;
}

// Polls every 100 ms while the game runs and stores the matching window id for the input and
// screenshot methods; returns an empty string on timeout or when the game exits first.
std::string Game::waitForWindow(const std::string& title, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && running()) {
        ToolResult found = xdotool({"search", "--onlyvisible", "--name", anchoredPattern(title)});
        for (const std::string& id : splitWords(found.out)) {
            // The search ignores letter case; the title must match exactly.
            if (trimmed(xdotool({"getwindowname", id}).out) == title) {
                windowId_ = id;
                return id;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return "";
}

// --sync makes xdotool wait until the window has focus.
bool Game::focus() { return !windowId_.empty() && xdotool({"windowfocus", "--sync", windowId_}).status == 0; }

// Each whitespace-separated word is its own key argument, so "ctrl+a Return" sends two strokes to
// the stored window.
bool Game::key(const std::string& keys) {
    std::vector<std::string> args{"key", "--window", windowId_};
    for (std::string& k : splitWords(keys)) args.push_back(std::move(k));
    return xdotool(args).status == 0;
}

bool Game::keyDown(const std::string& keys) {
    std::vector<std::string> args{"keydown", "--window", windowId_};
    for (std::string& k : splitWords(keys)) args.push_back(std::move(k));
    return xdotool(args).status == 0;
}

bool Game::keyUp(const std::string& keys) {
    std::vector<std::string> args{"keyup", "--window", windowId_};
    for (std::string& k : splitWords(keys)) args.push_back(std::move(k));
    return xdotool(args).status == 0;
}

// Types at 30 ms a character, so the timeout is doubled; "--" keeps text that starts with '-' from
// being read as an option.
bool Game::type(const std::string& text) {
    return xdotool({"type", "--window", windowId_, "--delay", "30", "--", text}, 2 * toolPatience).status == 0;
}

// Return is sent only if typing succeeded.
bool Game::consoleLine(const std::string& code) { return type(code) && key("Return"); }

// "--" keeps a negative dx from being read as an option.
bool Game::mouseMoveRelative(int dx, int dy) {
    return xdotool({"mousemove_relative", "--", std::to_string(dx), std::to_string(dy)}).status == 0;
}

// Button actions go to the pointer's current place, not to the stored window.
bool Game::click(int button) { return xdotool({"click", std::to_string(button)}).status == 0; }
bool Game::mouseDown(int button) { return xdotool({"mousedown", std::to_string(button)}).status == 0; }
bool Game::mouseUp(int button) { return xdotool({"mouseup", std::to_string(button)}).status == 0; }

std::string Game::windowName() { return trimmed(xdotool({"getwindowname", windowId_}).out); }

// Reads the NAME=value lines of --shell output; the result is kept only if all four of X, Y, WIDTH
// and HEIGHT were seen.
std::optional<Geometry> Game::windowGeometry() {
    ToolResult result = xdotool({"getwindowgeometry", "--shell", windowId_});
    if (result.status != 0) return std::nullopt;
    Geometry geometry;
    int seen = 0;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string name = line.substr(0, equals);
        int value = std::atoi(line.c_str() + equals + 1); // NOLINT(cert-err34-c): a tool's own output
        if (name == "X") geometry.x = value, ++seen;
        if (name == "Y") geometry.y = value, ++seen;
        if (name == "WIDTH") geometry.width = value, ++seen;
        if (name == "HEIGHT") geometry.height = value, ++seen;
    }
    if (seen != 4) return std::nullopt;
    return geometry;
}

// file_size with an error code returns the highest value on failure, which is above 0, so the
// error must be checked as well.
bool Game::screenshot(const std::filesystem::path& png) {
    if (windowId_.empty()) return false;
    ToolResult result = runOnDisplay({"import", "-display", display(), "-window", windowId_, png.string()});
    std::error_code error;
    return result.status == 0 && std::filesystem::file_size(png, error) > 0 && !error;
}

// identify's %[max] is the highest pixel value; an all-black capture gives 0, so this waits until
// something non-black is drawn, checking every 200 ms.
bool Game::waitForPicture(const std::filesystem::path& png, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && running()) {
        if (screenshot(png)) {
            ToolResult maximum = runOnDisplay({"identify", "-format", "%[max]", png.string()});
            // NOLINTNEXTLINE(cert-err34-c): anything but a positive number means not drawn yet
            if (maximum.status == 0 && !maximum.out.empty() && std::atof(maximum.out.c_str()) > 0.0) return true;
        }
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// last is cleared first and then holds the most recent decoded capture, so the caller can inspect
// it even after a timeout.
bool Game::waitForImage(const std::filesystem::path& png, const std::function<bool(const Image&)>& shows, Image& last,
                        std::chrono::milliseconds timeout) {
    last = Image{};
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && running()) {
        if (screenshot(png)) {
            if (std::optional<Image> image = readImage(png)) {
                last = std::move(*image);
                if (shows(last)) return true;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Gets the size from identify, then raw 8-bit RGB from convert; the byte count must be width *
// height * 3, e.g. 1280 * 720 * 3 = 2,764,800, with the product formed in size_t so it cannot
// overflow int.
std::optional<Image> Game::readImage(const std::filesystem::path& png) const {
    ToolResult size = runOnDisplay({"identify", "-format", "%w %h", png.string()});
    Image image;
    // NOLINTNEXTLINE(cert-err34-c): a tool's own output; a bad size fails the pixel count below
    if (size.status != 0 || std::sscanf(size.out.c_str(), "%d %d", &image.width, &image.height) != 2)
        return std::nullopt;
    ToolResult pixels = runOnDisplay({"convert", png.string(), "-depth", "8", "rgb:-"});
    const std::size_t expected = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3;
    if (pixels.status != 0 || pixels.out.size() != expected) return std::nullopt;
    image.rgb.assign(pixels.out.begin(), pixels.out.end());
    return image;
}

std::optional<std::array<int, 3>> Game::pixelAt(const std::filesystem::path& png, int x, int y) const {
    std::string crop = "1x1+" + std::to_string(x) + "+" + std::to_string(y);
    ToolResult text = runOnDisplay({"convert", png.string(), "-crop", crop, "-depth", "8", "txt:-"});
    // The last line reads "0,0: (r,g,b)  #RRGGBB  srgb(...)".
    auto open = text.out.find(": (");
    if (text.status != 0 || open == std::string::npos) return std::nullopt;
    // Moves past ": " so that the sscanf pattern starts at the opening parenthesis.
    open += 2;
    std::array<int, 3> rgb{};
    // NOLINTNEXTLINE(cert-err34-c): a tool's own output, 8-bit channels
    if (std::sscanf(text.out.c_str() + open, "(%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) != 3) return std::nullopt;
    return rgb;
}

// A stored status is returned at once, and nullopt is returned if the game never started. With
// killOnTimeout, a timeout kills the game and returns nullopt, though later calls then return the
// 137 that kill records.
std::optional<int> Game::waitForExit(std::chrono::milliseconds timeout, bool killOnTimeout) {
    if (exitStatus_) return exitStatus_;
    if (gamePid_ <= 0) return std::nullopt;
    exitStatus_ = waitFor(gamePid_, timeout);
    if (!exitStatus_ && killOnTimeout) {
        kill();
        return std::nullopt;
    }
    return exitStatus_;
}

// Records 128 + SIGKILL, matching what decodeStatus gives for a killed process.
void Game::kill() {
    if (gamePid_ <= 0 || exitStatus_) return;
    killAndReap(gamePid_);
    exitStatus_ = 128 + SIGKILL;
}

// Each call reads the whole file again.
std::string Game::stdoutText() const { return readFile(root_ / "stdout.txt"); }
std::string Game::stderrText() const { return readFile(root_ / "stderr.txt"); }

// Reads stdout.txt again every 100 ms; once the game has exited, one last read decides, as output
// can land just before exit.
bool Game::waitForStdout(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (stdoutText().find(text) != std::string::npos) return true;
        if (!running()) return stdoutText().find(text) != std::string::npos;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

ToolResult Game::xdotool(const std::vector<std::string>& args, std::chrono::milliseconds timeout) const {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runOnDisplay(argv, timeout);
}

// display() is empty until a server is started, in which case the tool runs without DISPLAY.
ToolResult Game::runOnDisplay(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const {
    return runTool(argv, display(), timeout);
}

} // namespace e2e
