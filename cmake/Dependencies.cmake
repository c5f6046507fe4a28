# Every dependency is a Debian package; nothing is vendored or downloaded.
find_package(PkgConfig REQUIRED)
find_package(OpenGL REQUIRED)
find_package(glfw3 REQUIRED)
find_package(GLEW REQUIRED)
find_package(assimp REQUIRED)
find_package(glm REQUIRED)
find_package(Freetype REQUIRED)
find_package(Threads REQUIRED)

# Single-precision Bullet to match glm's floats; Debian's BulletConfig.cmake has relative paths.
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
add_library(klav::bullet INTERFACE IMPORTED)
target_link_libraries(klav::bullet INTERFACE PkgConfig::BULLET)

pkg_check_modules(LUA53 REQUIRED IMPORTED_TARGET lua5.3)
add_library(klav::lua INTERFACE IMPORTED)
target_link_libraries(klav::lua INTERFACE PkgConfig::LUA53)

pkg_check_modules(INIH REQUIRED IMPORTED_TARGET inih INIReader)
add_library(klav::inih INTERFACE IMPORTED)
target_link_libraries(klav::inih INTERFACE PkgConfig::INIH)

find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
add_library(klav::rapidjson INTERFACE IMPORTED)
target_include_directories(klav::rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
