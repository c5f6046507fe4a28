// Soak of the real game: plays level1 on a private Xvfb display with random input drawn from
// a fixed seed (mouse moves and clicks, the wheel, W A S D held and released, digits, F-keys,
// Backspace, console lines), reloads the level from the console every so often, and counts
// entities and reads the game's resident memory along the way.
//
// Passes when the game neither crashes nor hangs (it answers every console question and
// Escape at the end with exit status 0), nothing in its standard error is a sanitizer report,
// and the memory the game allocated does not keep growing: the median of the rises of its
// resident memory from one reload to the next, from the second reload on, is at most 2 MiB.
// Pages of the program's and libraries' files are left out, as the kernel drops them and
// reads them again when it likes (tens of MiB of the driver's code at a time). Play makes
// some things once, whenever the game first needs them (the first explosion's particle
// programs, the driver's blocks and caches, a busier scene than any before), and each lifts
// the memory by a step that may come after a reload or two or minutes later, in one interval
// between reloads; a leak at every level load lifts nearly every interval. The heap hands
// freed memory out again before it grows, so a leak can hide for a few reloads after a large
// step; the median still shows it as long as it hides in fewer than half of the intervals,
// and lets steps in fewer than half pass. Steps are most frequent in the first minutes, so
// the memory is judged on runs of two minutes or more with a reload every 20 s or more often
// and five intervals or more; a longer interval gathers several steps. Other runs cannot tell
// steps from a leak, and the soak says so and judges the rest. Nor is it judged in the
// sanitizer build, where freed memory waits in AddressSanitizer's quarantine (256 MiB) before
// it is used again: there the resident memory rises with what the game frees, most of all
// when the reloads come one after another.
//
//   klav_soak [--seconds N] [--seed S] [--reload-every N]      (defaults 60, 1, 60)
//
// Entities made and destroyed are counted by the console's Lua through the registry module:
// every slot's version rises by one each time its entity is destroyed. Frames are estimated
// from the overlay's frame-rate text, sampled at each count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

// The soak is built with the game's flags, so it is instrumented exactly when the game is.
#if defined(__SANITIZE_ADDRESS__)
#define KLAV_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KLAV_SOAK_ASAN 1
#endif
#endif
#ifndef KLAV_SOAK_ASAN
#define KLAV_SOAK_ASAN 0
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Lines typed into the console cannot hold a quote: the double quote is typed on the
// apostrophe key, which toggles the console. So the probes live in the start-up script.
const std::string probes = R"(
soakVersions = {}
soakDestroyed = 0
-- Counts every destruction since the last count by the slots' versions, then prints one line.
function census(tag)
    local size = registry:size()
    for i = 0, size - 1 do
        local v = registry:current(i)
        soakDestroyed = soakDestroyed + (v - (soakVersions[i] or 0)) % 4096
        soakVersions[i] = v
    end
    local fps = ''
    registry:runtime_view(HudComponent):each(function(e) fps = registry:get(e, HudComponent).fps end)
    print('SOAK ' .. tag .. ' alive=' .. registry:alive() .. ' destroyed=' .. soakDestroyed .. ' slots=' .. size
          .. ' fps=' .. fps)
end
-- Keeps the game going: the vessel takes no damage and one target can never be destroyed, so
-- neither a loss nor a win closes the window while the soak runs.
function keep()
    registry:runtime_view(PlayerComponent, HealthComponent):each(function(e)
        registry:get(e, HealthComponent).invincible = true
    end)
    registry:emplace(registry:create(), TargetComponent())
end
)";

// Console lines of every kind: results, errors of both sorts, entities made and left, garbage.
const std::vector<std::string> consoleLines = {
    "return 1+1",
    "print(registry:alive())",
    "error([[soak]])",
    "x = (",
    "registry:create()",
    "collectgarbage()",
    "return registry:size(), registry:alive()",
    "registry:runtime_view(NameComponent):each(function(e) local n = registry:get(e, NameComponent).name end)",
    "for i = 1, 100 do local e = registry:create() registry:destroy(e) end",
    "return HealthComponent.type_id",
};

struct Census {
    long alive = 0;
    long destroyed = 0;
    long slots = 0;
    long fps = 0;
};

struct Options {
    double seconds = 60;
    unsigned seed = 1;
    double reloadEvery = 60;
};

struct Resident {
    long all = 0;
    // Without the pages of files, which come and go as the kernel likes: what the game allocated.
    long own = 0;
};

Resident residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    Resident r;
    long file = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) r.all = std::strtol(line.c_str() + 6, nullptr, 10);
        if (line.rfind("RssFile:", 0) == 0) file = std::strtol(line.c_str() + 8, nullptr, 10);
    }
    r.own = r.all - file;
    return r;
}

class Soak {
public:
    explicit Soak(const Options& options) : options(options), random(options.seed) {}

    int run() {
        game.writeFile("assets/lua/functions.lua", e2e::readFile(game.assetsDir() / "lua/functions.lua") + probes);
        if (!game.start()) return fail("the game or its X server did not start");
        if (game.waitForWindow().empty()) return fail("no window");
        if (!game.waitForPicture(game.workDir() / "first.png")) return fail("no picture");
        if (!game.focus()) return fail("no focus");
        start = Clock::now();
        if (!reload(true)) return fail("no answer after the first reload");

        auto nextCensus = start + 10s;
        auto nextReload = start + seconds(options.reloadEvery);
        const auto end = start + seconds(options.seconds);
        while (Clock::now() < end) {
            if (!game.running()) return fail("the game ended by itself");
            if (Clock::now() >= nextReload) {
                if (!reload(false)) return fail("no answer after a reload");
                nextReload += seconds(options.reloadEvery);
                continue;
            }
            if (Clock::now() >= nextCensus) {
                if (!census()) return fail("no answer to a count");
                nextCensus = Clock::now() + 10s;
                continue;
            }
            randomInput();
        }
        // The reload at the very end, when the run is a whole number of intervals.
        if (Clock::now() >= nextReload - 2s && !reload(false)) return fail("no answer after the last reload");
        releaseAll();
        if (!census()) return fail("no answer to the last count");

        if (!game.key("Escape")) return fail("Escape could not be sent");
        const std::optional<int> status = game.waitForExit(e2e::patience);
        report();
        if (!status) return fail("the game did not answer Escape");
        if (*status != 0) return fail("the game ended with status " + std::to_string(*status));
        if (const std::string found = sanitizerReport(); !found.empty()) return fail("a sanitizer reported:\n" + found);
        if (const std::optional<double> rise = medianRiseMiB(); rise && *rise > maxMedianRiseMiB)
            return fail("resident memory not backed by files rose by a median of " + mib(*rise) +
                        " MiB from one reload to the next (limit " + mib(maxMedianRiseMiB) + " MiB)");
        std::cout << "PASS" << std::endl;
        return 0;
    }

private:
    static Clock::duration seconds(double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    }
    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

    int fail(const std::string& why) {
        std::cout << "FAIL: " << why << std::endl;
        const std::string err = game.stderrText();
        std::cout << "--- the game's standard error (last 4000 bytes):\n"
                  << err.substr(err.size() > 4000 ? err.size() - 4000 : 0) << std::endl;
        return 1;
    }

    std::string sanitizerReport() const {
        const std::string err = game.stderrText();
        for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: "}) {
            const std::size_t at = err.find(mark);
            if (at != std::string::npos) return err.substr(at > 200 ? at - 200 : 0, 3000);
        }
        return "";
    }

    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    // Held keys repeat into the console line, and a key typed while the console opens may
    // land there too: whatever the line holds is entered first (as Lua, which reports it).
    bool line(const std::string& code) {
        releaseAll();
        return game.key("Return") && game.consoleLine(code);
    }

    bool openConsole() {
        if (!game.key("apostrophe")) return false;
        // The overlay takes the switch at its next update; keys before that are not the console's.
        std::this_thread::sleep_for(1500ms);
        return true;
    }

    // Asks the console for a count and waits for its line; on no answer the console may have
    // been closed, so it is toggled and asked again.
    bool census() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string tag = std::to_string(++asked);
            const std::size_t before = game.stdoutText().size();
            if (!line("census(" + tag + ")")) return false;
            const auto deadline = Clock::now() + e2e::patience;
            while (Clock::now() < deadline && game.running()) {
                const std::string out = game.stdoutText().substr(before);
                const std::size_t at = out.find("SOAK " + tag + " ");
                if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
                    record(out.substr(at, out.find('\n', at) - at));
                    return true;
                }
                std::this_thread::sleep_for(100ms);
            }
            if (!game.running() || !openConsole()) return false;
        }
        return false;
    }

    void record(const std::string& line) {
        Census c;
        std::sscanf(line.c_str(), "SOAK %*s alive=%ld destroyed=%ld slots=%ld", &c.alive, &c.destroyed, &c.slots);
        // The overlay's text, such as "FPS: 12".
        const std::size_t fps = line.find("fps=");
        const std::size_t digit = line.find_first_of("0123456789", fps);
        if (fps != std::string::npos && digit != std::string::npos)
            c.fps = std::strtol(line.c_str() + digit, nullptr, 10);
        const double now = elapsed();
        frames += static_cast<double>(c.fps) * (now - lastCensusAt);
        lastCensusAt = now;
        last = c;
        ++counts;
    }

    // Reloads level1 from the console, keeps the game going, waits for the load to settle and
    // records the resident memory.
    bool reload(bool first) {
        releaseAll();
        if (first && !openConsole()) return false;
        if (!line("loadLevel([[level1]])")) return false;
        // The new level's overlay starts with its console hidden.
        std::this_thread::sleep_for(1000ms);
        if (!openConsole()) return false;
        if (!line("keep()")) return false;
        std::this_thread::sleep_for(3000ms);
        if (!census()) return false;
        const Resident rss = residentKiB(game.pid());
        reloadMemory.push_back(rss.own);
        reloadResident.push_back(rss.all);
        reloadTimes.push_back(elapsed());
        reloadCounts.push_back(last);
        std::cout << "reload " << reloadMemory.size() << " at " << static_cast<int>(elapsed()) << " s: resident "
                  << rss.all / 1024 << " MiB, not file-backed " << rss.own / 1024 << " MiB, alive " << last.alive
                  << ", destroyed so far " << last.destroyed << std::endl;
        return true;
    }

    void releaseAll() {
        for (int i = 0; i < 4; ++i)
            if (held[i]) {
                game.keyUp(std::string(1, "wasd"[i]));
                held[i] = false;
            }
        if (rightDown) {
            game.mouseUp(3);
            rightDown = false;
        }
    }

    void randomInput() {
        const int pick = uniform(0, 99);
        if (pick < 25) {
            game.mouseMoveRelative(uniform(-40, 40), uniform(-40, 40));
        } else if (pick < 35) {
            game.click(1);
        } else if (pick < 40) {
            rightDown ? game.mouseUp(3) : game.mouseDown(3);
            rightDown = !rightDown;
        } else if (pick < 48) {
            game.click(uniform(4, 5));
        } else if (pick < 68) {
            const int k = uniform(0, 3);
            const std::string name(1, "wasd"[k]);
            held[k] ? game.keyUp(name) : game.keyDown(name);
            held[k] = !held[k];
        } else if (pick < 73) {
            game.key(std::to_string(uniform(0, 9)));
        } else if (pick < 77) {
            static const char* const fkeys[] = {"F1", "F2", "F8", "F9", "F10"};
            game.key(fkeys[uniform(0, 4)]);
        } else if (pick < 80) {
            game.key("BackSpace");
        } else if (pick < 86) {
            line(consoleLines[static_cast<std::size_t>(uniform(0, static_cast<int>(consoleLines.size()) - 1))]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(uniform(30, 200)));
        ++inputs;
    }

    void report() const {
        std::cout << "seconds " << static_cast<int>(elapsed()) << ", seed " << options.seed << ", random inputs "
                  << inputs << ", counts " << counts << "\n"
                  << "frames (estimated from the frame rate) " << static_cast<long>(frames) << "\n"
                  << "reloads " << reloadMemory.size() << "\n"
                  << "entities made " << (last.destroyed + last.alive) << ", destroyed " << last.destroyed
                  << ", alive at the end " << last.alive << "\n";
        for (std::size_t i = 0; i < reloadMemory.size(); ++i)
            std::cout << "  reload " << i + 1 << " at " << static_cast<int>(reloadTimes[i]) << " s: resident "
                      << reloadResident[i] << " KiB, not file-backed " << reloadMemory[i] << " KiB, alive "
                      << reloadCounts[i].alive << "\n";
        const std::vector<double> rises = judgedRisesMiB();
        if (const std::optional<double> rise = medianRiseMiB()) {
            std::cout << "rises of the resident memory not backed by files from one reload to the next, reload 2 at "
                      << static_cast<int>(reloadTimes[1]) << " s to reload " << reloadMemory.size() << " at "
                      << static_cast<int>(reloadTimes.back()) << " s (MiB):";
            for (const double r : rises) std::cout << " " << mib(r);
            std::cout << "\nmedian rise " << mib(*rise) << " MiB a reload (limit " << mib(maxMedianRiseMiB)
                      << "): " << (*rise > maxMedianRiseMiB ? "too high, the memory keeps growing" : "no leak seen")
                      << "\n";
        } else if (KLAV_SOAK_ASAN) {
            std::cout << "memory trend not judged: in the sanitizer build freed memory waits in AddressSanitizer's "
                         "quarantine, so resident memory rises with what the game frees\n";
        } else {
            std::cout << "memory trend not judged: telling one-time steps from a leak needs a run of " << minSeconds
                      << " s or more, a reload every " << maxReloadEvery << " s or more often and " << minIntervals
                      << " intervals or more between reloads after the first; this one: "
                      << static_cast<int>(options.seconds) << " s, a reload every " << options.reloadEvery << " s, "
                      << rises.size() << " intervals\n";
        }
        std::cout << std::flush;
    }

    // The rise of the game's own resident memory from each reload to the next, from the second
    // reload on: the first interval holds the first play, which makes the most things at once.
    std::vector<double> judgedRisesMiB() const {
        std::vector<double> rises;
        for (std::size_t i = 1; i + 1 < reloadMemory.size(); ++i)
            rises.push_back(static_cast<double>(reloadMemory[i + 1] - reloadMemory[i]) / 1024);
        return rises;
    }

    // The typical rise from one reload to the next. A one-time step lifts one interval and a
    // leak every one, so the median lets steps in fewer than half of the intervals pass and
    // shows a leak in full.
    std::optional<double> medianRiseMiB() const {
        std::vector<double> rises = judgedRisesMiB();
        if (KLAV_SOAK_ASAN || options.seconds < minSeconds || options.reloadEvery > maxReloadEvery ||
            rises.size() < minIntervals)
            return std::nullopt;
        std::sort(rises.begin(), rises.end());
        const std::size_t n = rises.size();
        return n % 2 == 1 ? rises[n / 2] : (rises[n / 2 - 1] + rises[n / 2]) / 2;
    }

    static std::string mib(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", value);
        return text;
    }

    // A reload every 10 s: clean runs of 140 to 150 s had medians of 0 to 1.5 MiB, of 180 s 0.5
    // to 1.0, of 600 s 0 to 0.6. Held at every level load, 3 MiB made 3.5 to 4.1 and 4 MiB 4.8
    // to 7.5 (more than is held: the heap lays the next level out around the held blocks); 2 MiB
    // made 0.2 to 3.5, as two steps of 14 MiB in a 140 s run left room that hid it for most of
    // the run. The second half alone would be half as many intervals, all in the first minutes'
    // steps: in 150 s runs it reached 2.6 without a leak.
    static constexpr double maxMedianRiseMiB = 2;
    // Those first minutes lift most intervals: clean runs cut to their first 90 s had medians of
    // up to 1.8 MiB, cut to 120 s up to 1.6.
    static constexpr double minSeconds = 120;
    // With five intervals the median lets two steps pass.
    static constexpr std::size_t minIntervals = 5;
    // A longer interval gathers several steps: the ten-minute runs, taken a reload in six, had
    // medians of up to 6 MiB; taken a reload in two, up to 1.2.
    static constexpr double maxReloadEvery = 20;

    Options options;
    std::mt19937 random;
    e2e::Game game;
    Clock::time_point start;
    bool held[4] = {false, false, false, false};
    bool rightDown = false;
    long asked = 0;
    long inputs = 0;
    long counts = 0;
    double frames = 0;
    double lastCensusAt = 0;
    Census last;
    // The game's own resident memory (not backed by files) and all of it, in KiB.
    std::vector<long> reloadMemory;
    std::vector<long> reloadResident;
    std::vector<double> reloadTimes;
    std::vector<Census> reloadCounts;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--seconds") {
            options.seconds = std::atof(argv[i + 1]);
        } else if (flag == "--seed") {
            options.seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        } else if (flag == "--reload-every") {
            options.reloadEvery = std::atof(argv[i + 1]);
        } else {
            std::cerr << "usage: klav_soak [--seconds N] [--seed S] [--reload-every N]\n";
            return 2;
        }
    }
    if (options.seconds <= 0 || options.reloadEvery <= 0) {
        std::cerr << "klav_soak: --seconds and --reload-every must be positive\n";
        return 2;
    }
    Soak soak(options);
    return soak.run();
}
