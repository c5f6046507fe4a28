#pragma once
// A real LuaCore over a registry of the test's own, with the console's output captured.
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "components/Components.h"
#include "ecs/Registry.h"
#include "scripting/LuaCore.h"

namespace luatest {

inline const std::string startupScript = KLAV_SOURCE_DIR "/assets/lua/functions.lua";
inline const std::string errorPrefix = "LUA error: lua: error: ";

inline constexpr const char* noMatchingCall =
    "sol: no matching function call takes this number of arguments and the specified types";
inline constexpr const char* notConstructible = "sol: cannot call this constructor (tagged as non-constructible)";
inline constexpr const char* noNewIndex =
    "sol: cannot set (new_index) into this object: no defined new_index operation on usertype";

struct Output {
    std::string out;
    std::string err;
};

class LuaTest : public ::testing::Test {
protected:
    void SetUp() override { core = std::make_unique<LuaCore>(registry, startupScript); }

    Output run(const std::string& code) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        core->runScript(code);
        Output o;
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }

    Output runFor(const std::string& code, ecs::Entity entity) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        core->runScriptForEntity(code, entity);
        Output o;
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }

    // The printed results of a chunk that must not fail, without the last line end.
    std::string eval(const std::string& code) {
        Output o = run(code);
        EXPECT_EQ(o.err, "") << code;
        if (!o.out.empty() && o.out.back() == '\n') {
            o.out.pop_back();
        }
        return o.out;
    }

    // The message of a chunk that must fail with one error line, prefixes removed.
    std::string failure(const std::string& code) {
        Output o = run(code);
        EXPECT_EQ(o.out, "") << code;
        EXPECT_EQ(o.err.rfind(errorPrefix, 0), 0u) << code << " -> " << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << code << " -> " << o.err;
        if (o.err.size() < errorPrefix.size() + 1) {
            return o.err;
        }
        return o.err.substr(errorPrefix.size(), o.err.size() - errorPrefix.size() - 1);
    }

    // Declared first: the Lua state goes before the registry it refers to.
    ecs::Registry registry;
    std::unique_ptr<LuaCore> core;
};

// One line of Lua and what it must print.
struct Case {
    const char* code;
    const char* printed;
};

} // namespace luatest
