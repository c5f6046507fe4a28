#pragma once
// Runs the real game on a private Xvfb display from a fresh working folder holding a copy
// of assets/, drives it with xdotool and reads back what it printed, its exit status, its
// window and screenshots. Every Game cleans up after itself: the game and the X server are
// killed if still running, and the folder is removed.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// How long any wait for the game's state may last before the test gives up: enough for the
// sanitizer build on two busy cores to load level1 and draw, and still within CTest's limit
// for one test. A wait returns as soon as the state shows.
constexpr std::chrono::milliseconds patience = 150s;
// For the tools (xdotool, import, convert), which compete for the same busy cores.
constexpr std::chrono::milliseconds toolPatience = 60s;

struct ToolResult {
    // Exit status of the tool; -1 when it could not be started or was killed on timeout.
    int status = -1;
    std::string out;
};

// A PNG read back as 8-bit RGB rows, top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i =
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A private X server; the display number is chosen by the server itself, so tests can run
// side by side.
class Xvfb {
public:
    explicit Xvfb(const std::filesystem::path& logFile, const std::string& screen = "1280x1024x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !display_.empty(); }
    // ":<number>", empty when the server did not come up.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

class Game {
public:
    Game();
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // The game's working folder; holds assets/. Change files before start().
    const std::filesystem::path& workDir() const { return workDir_; }
    std::filesystem::path assetsDir() const { return workDir_ / "assets"; }
    void writeFile(const std::string& relativePath, const std::string& text) const;
    void removeFile(const std::string& relativePath) const;

    // Where the pointer stands when the game starts (screen coordinates). The game's window
    // opens at the screen's corner, and GLFW reads the pointer's distance from the window's
    // centre as the first cursor movement, which turns the camera; the default, the centre of
    // the shipped 1280 x 720 window, keeps the start view.
    void setPointerStart(int x, int y) { pointerStart_ = {x, y}; }

    // The X server's screen, as Xvfb takes it ("1280x1024x24" unless set before start()).
    void setScreen(const std::string& screen) { screen_ = screen; }
    // Starts the X server, then the game (standard input empty, output to files).
    bool start();
    // NAME=value for the game's environment, replacing any inherited NAME; before start().
    void setEnvironment(const std::string& entry) { environment_.push_back(entry); }
    // Starts the game alone with DISPLAY set to display, or unset when it is empty.
    bool startWithoutServer(const std::string& display);
    bool running();
    pid_t pid() const { return gamePid_; }
    const std::string& display() const;

    // Waits until a visible window with exactly this title exists; its id ("" on timeout
    // or when the game ended first). The id is kept for the calls below.
    std::string waitForWindow(const std::string& title = "KLAV 2021", std::chrono::milliseconds timeout = patience);
    const std::string& windowId() const { return windowId_; }
    // Without a window manager only input focus can be given (windowactivate fails), and
    // it is needed: with the cursor disabled, mouse motion reaches no unfocused window.
    bool focus();

    // Key names as xdotool takes them ("Escape", "w", "F10", "apostrophe", "BackSpace").
    bool key(const std::string& keys);
    bool keyDown(const std::string& keys);
    bool keyUp(const std::string& keys);
    bool type(const std::string& text);
    // Types a line into the game's console and enters it (the console must be showing).
    bool consoleLine(const std::string& code);
    bool mouseMoveRelative(int dx, int dy);
    // Buttons: 1 left, 2 middle, 3 right, 4/5 scroll.
    bool click(int button);
    bool mouseDown(int button);
    bool mouseUp(int button);

    std::string windowName();
    std::optional<Geometry> windowGeometry();
    // PNG of the game's window.
    bool screenshot(const std::filesystem::path& png);
    // Screenshots until the window shows anything but black (the first frames take a while
    // under llvmpipe); false when it stays black.
    bool waitForPicture(const std::filesystem::path& png, std::chrono::milliseconds timeout = patience);
    // Screenshots until a picture passes the test, or the game ends, or the time is up; true
    // when one did. last holds the last picture read, so that a test can still judge what it
    // saw when the game closed first (empty when none could be read).
    bool waitForImage(const std::filesystem::path& png, const std::function<bool(const Image&)>& shows, Image& last,
                      std::chrono::milliseconds timeout = patience);
    std::optional<Image> readImage(const std::filesystem::path& png) const;
    // Red, green and blue (0 to 255) of one pixel of a PNG.
    std::optional<std::array<int, 3>> pixelAt(const std::filesystem::path& png, int x, int y) const;

    // Exit status when the game ends within the timeout (128 + signal number when a signal
    // ended it); nullopt otherwise, after killing it when asked to.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout, bool killOnTimeout = true);
    void kill();

    // What the game wrote so far.
    std::string stdoutText() const;
    std::string stderrText() const;
    // Waits until standard output holds text; false on timeout or when the game ended first.
    bool waitForStdout(const std::string& text, std::chrono::milliseconds timeout = patience);

    // Any xdotool command on the game's display.
    ToolResult xdotool(const std::vector<std::string>& args, std::chrono::milliseconds timeout = toolPatience) const;
    // Any program with DISPLAY set to the game's display.
    ToolResult runOnDisplay(const std::vector<std::string>& argv,
                            std::chrono::milliseconds timeout = toolPatience) const;

private:
    bool spawnGame(const std::string& display);

    std::string screen_ = "1280x1024x24";
    std::vector<std::string> environment_;
    std::filesystem::path root_;
    std::filesystem::path workDir_;
    std::unique_ptr<Xvfb> xvfb_;
    pid_t gamePid_ = -1;
    std::optional<int> exitStatus_;
    std::string windowId_;
    std::array<int, 2> pointerStart_{640, 360};
};

// The console line's prompt in the shipped 1280 x 720 window from the start view: the dark
// text at the top left, drawn while the console shows and absent while it is hidden.
int consolePromptPixels(const Image& image);
inline bool consolePromptShown(const Image& image) { return consolePromptPixels(image) > 100; }
inline bool consolePromptHidden(const Image& image) { return consolePromptPixels(image) < 20; }

// Runs a program with DISPLAY set to display, collecting its standard output; killed when
// it outlives the timeout.
ToolResult runProgram(const std::vector<std::string>& argv, const std::string& display,
                      std::chrono::milliseconds timeout = toolPatience);

// For tests that open and close windows in their own process: Mesa unloads its software
// driver when a display connection closes, and memory the driver's globals still point at
// then looks leaked to the leak checker. Keeping the driver loaded avoids that.
void keepGlDriverLoaded();

// Reads a whole file ("" when missing).
std::string readFile(const std::filesystem::path& path);

} // namespace e2e
