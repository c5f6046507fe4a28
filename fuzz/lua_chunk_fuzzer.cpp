// libFuzzer target: Lua chunks against a live registry (see LuaChunkTarget.h). Run it
// from a folder holding assets/, as the game runs, so modules are found as there.
#include <cstddef>
#include <cstdint>

#include "fuzz/LuaChunkTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::runChunk(data, size, KLAV_SOURCE_DIR "/assets/lua/functions.lua");
    return 0;
}
