// "#import" preprocessing: needs no OpenGL context. Each test works in a fresh folder
// of its own, since import names resolve against "assets/" under the working directory.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "render/ShaderProgram.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// SetUp deletes anything left in the folder by an earlier run before creating assets/ and entering
// it. TearDown returns to the saved directory first, so the folder being deleted is not the
// current one.
class Preprocess : public ::testing::Test {
protected:
    void SetUp() override {
        previous = fs::current_path();
        root = fs::temp_directory_path() /
               ("klav_preprocess_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root / "assets");
        fs::current_path(root);
    }
    void TearDown() override {
        fs::current_path(previous);
        fs::remove_all(root);
    }

    // Writes bytes exactly (no line-end translation).
    static void write(const std::string& path, const std::string& text) {
        // Parent folders are created first, so a case can write a nested name such as
        // assets/sub/a.glsl in one call.
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream flushes and closes at the end of the statement, so the file is
        // complete before preprocess reads it.
        std::ofstream(path, std::ios::binary) << text;
    }

    // Runs preprocess, expecting failure; returns what went to standard error.
    static std::string failure(const std::string& path, std::string* thrown = nullptr) {
        ::testing::internal::CaptureStderr();
        // A normal return is itself a test failure. Only ShaderSourceError is caught, so its
        // message can be compared with what was printed.
        try {
            ShaderProgram::preprocess(path);
            ADD_FAILURE() << "preprocess of " << path << " succeeded";
        } catch (const ShaderSourceError& e) {
            if (thrown != nullptr) {
                *thrown = e.what();
            }
        }
        return ::testing::internal::GetCapturedStderr();
    }

    fs::path previous;
    fs::path root;
};

struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // path, content
    std::string expected;                                   // of "assets/main.glsl"
};

TEST_F(Preprocess, ResolvesImportLinesLiterally) {
    // The expectations show the rule: an import line's text becomes the imported file's content
    // plus one "\n", and the line's own ending stays. So "first\n#import one.glsl\nthird" with
    // one.glsl holding "imported" gives "first\nimported\n\nthird". An import line starts with
    // exactly "#import " at column 0, and whatever follows that one space is the name.
    const std::vector<Case> cases = {
        {"no import", {{"assets/main.glsl", "a\nb\n"}}, "a\nb\n"},
        {"three lines",
         {{"assets/main.glsl", "first\n#import one.glsl\nthird"}, {"assets/one.glsl", "imported"}},
         "first\nimported\n\nthird"},
        {"import as the last line, no line end",
         {{"assets/main.glsl", "x\n#import one.glsl"}, {"assets/one.glsl", "I"}},
         "x\nI\n"},
        {"import as the only text", {{"assets/main.glsl", "#import one.glsl"}, {"assets/one.glsl", "I\n"}}, "I\n\n"},
        {"empty imported file", {{"assets/main.glsl", "a\n#import e.glsl\nb"}, {"assets/e.glsl", ""}}, "a\n\n\nb"},
        {"two spaces import a name starting with a space",
         {{"assets/main.glsl", "#import  sp.glsl\n"}, {"assets/ sp.glsl", "S"}},
         "S\n\n"},
        {"indented, after text, or without the space: no import",
         {{"assets/main.glsl", "  #import one.glsl\nx #import one.glsl\n#importone.glsl\n\t#import one.glsl"}},
         "  #import one.glsl\nx #import one.glsl\n#importone.glsl\n\t#import one.glsl"},
        {"the same line twice, both replaced",
         {{"assets/main.glsl", "#import one.glsl\nmid\n#import one.glsl\n"}, {"assets/one.glsl", "I"}},
         "I\n\nmid\nI\n\n"},
        {"the same text inside another line is replaced too",
         {{"assets/main.glsl", "// see #import one.glsl here\n#import one.glsl\n"}, {"assets/one.glsl", "I"}},
         "// see I\n here\nI\n\n"},
        {"nested imports resolve against assets/, not the importing file",
         {{"assets/main.glsl", "#import sub/a.glsl\n"},
          {"assets/sub/a.glsl", "A\n#import b.glsl"},
          {"assets/b.glsl", "top-level b"},
          {"assets/sub/b.glsl", "WRONG"}},
         "A\ntop-level b\n\n\n"},
        {"the same file through two import lines is inserted twice",
         {{"assets/main.glsl", "#import a.glsl\n#import b.glsl\n"},
          {"assets/a.glsl", "#import c.glsl"},
          {"assets/b.glsl", "#import c.glsl"},
          {"assets/c.glsl", "C"}},
         "C\n\n\nC\n\n\n"},
        {"CR LF reads as LF",
         {{"assets/main.glsl", "a\r\n#import w.glsl\r\nb\r\n"}, {"assets/w.glsl", "W\r\n"}},
         "a\nW\n\n\nb\n"},
        {"a lone CR keeps a line from being an import line",
         {{"assets/main.glsl", "#import one.glsl\rtail\n"}},
         "#import one.glsl\rtail\n"},
        {"the name is taken unchanged, extension and all",
         {{"assets/main.glsl", "#import lib.inc\n"}, {"assets/lib.inc", "L"}},
         "L\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's files are removed, so a file one case lacks cannot be supplied by
        // another case.
        fs::remove_all("assets");
        for (const auto& [path, text] : c.files) {
            write(path, text);
        }
        EXPECT_EQ(ShaderProgram::preprocess("assets/main.glsl"), c.expected);
    }
}

TEST_F(Preprocess, EveryShaderThePresetsNameExpandsCompletely) {
    // Switching to the source tree makes "assets/" name the real shaders; TearDown still returns
    // to the saved directory.
    fs::current_path(KLAV_SOURCE_DIR);
    for (const char* name :
         {"vertex_phong.glsl", "fragment_phong.glsl", "vertex_phong_no_textures.glsl",
          "fragment_phong_no_textures.glsl", "vertex_gouraud.glsl", "fragment_gouraud.glsl", "vertex_nop.glsl",
          "fragment_particle.glsl", "geometry_particle.glsl", "vertex_text.glsl", "fragment_text.glsl",
          "compute_explosion.glsl", "compute_pcannon.glsl", "vertex_hdr_quad.glsl", "fragment_gaussian_blur.glsl",
          "vertex_depth.glsl", "fragment_nop.glsl", "fragment_hdr_quad.glsl"}) {
        const std::string text = ShaderProgram::preprocess(std::string("assets/") + name);
        // rfind starting at position 0 can only match at the very start, so this checks that the
        // expanded text begins with the version line.
        EXPECT_EQ(text.rfind("#version 430 core\n", 0), 0u) << name;
        // Any "#import " left over would be an import the expansion did not resolve.
        EXPECT_EQ(text.find("#import "), std::string::npos) << name;
    }
}

TEST_F(Preprocess, MissingFilesAreReportedByPath) {
    std::string thrown;
    // Standard error gets the thrown message plus a newline. A missing import is named by its path
    // under assets/, the same form as the file given directly.
    EXPECT_EQ(failure("assets/nothing.glsl", &thrown), "Could not read assets/nothing.glsl\n");
    EXPECT_EQ(thrown, "Could not read assets/nothing.glsl");

    write("assets/main.glsl", "a\n#import gone.glsl\n");
    EXPECT_EQ(failure("assets/main.glsl", &thrown), "Could not read assets/gone.glsl\n");
    EXPECT_EQ(thrown, "Could not read assets/gone.glsl");

    // An empty name names the folder itself, which is no readable file.
    write("assets/main.glsl", "#import \n");
    EXPECT_EQ(failure("assets/main.glsl"), "Could not read assets/\n");
}

TEST_F(Preprocess, ImportCyclesAreErrorsNotEndlessLoops) {
    // A file that imports itself is reported with the chain from the first file to the repeated
    // one.
    write("assets/self.glsl", "x\n#import self.glsl\n");
    std::string thrown;
    EXPECT_THAT(failure("assets/self.glsl", &thrown), HasSubstr("Shader import cycle: "));
    EXPECT_THAT(thrown, HasSubstr("assets/self.glsl -> assets/self.glsl"));

    // The message names each file of a three-file cycle in import order, ending where it began.
    write("assets/a.glsl", "#import b.glsl\n");
    write("assets/b.glsl", "#import c.glsl\n");
    write("assets/c.glsl", "#import a.glsl\n");
    write("assets/main.glsl", "#import a.glsl\n");
    EXPECT_THAT(failure("assets/main.glsl", &thrown), HasSubstr("Shader import cycle: "));
    EXPECT_THAT(thrown, HasSubstr("assets/a.glsl -> assets/b.glsl -> assets/c.glsl -> assets/a.glsl"));
}

TEST_F(Preprocess, TextThatRecreatesImportLinesIsInsertedOnce) {
    // Neither file has an import line of its own, but each one's text holds the other's
    // import line behind "//": it is inserted as it is, once, and nothing loops.
    write("assets/b.glsl", "//#import c.glsl#import b.glsl");
    write("assets/c.glsl", "//#import b.glsl#import c.glsl");
    write("assets/main.glsl", "#import b.glsl\n#import c.glsl\n");
    EXPECT_EQ(ShaderProgram::preprocess("assets/main.glsl"),
              "//#import c.glsl#import b.glsl\n\n//#import b.glsl#import c.glsl\n\n");
}

TEST_F(Preprocess, SpellingsOfOnePathAreOneFile) {
    write("assets/a.glsl", "A");
    // The four spellings reach one file, and each line is replaced by its content: one file
    // repeated on separate lines is no cycle.
    write("assets/main.glsl", "#import a.glsl\n#import ./a.glsl\n#import .//a.glsl\n#import sub/../a.glsl\n");
    EXPECT_EQ(ShaderProgram::preprocess("assets/main.glsl"), "A\n\nA\n\nA\n\nA\n\n");

    // A file importing itself under another spelling is caught at once.
    write("assets/self.glsl", "#import ./self.glsl\n");
    std::string thrown;
    failure("assets/self.glsl", &thrown);
    // The cycle is found even though the second name differs, and the message keeps that name as
    // written under assets/.
    EXPECT_EQ(thrown, "Shader import cycle: assets/self.glsl -> assets/./self.glsl");
}

TEST_F(Preprocess, ManyImportLinesExpandInOnePass) {
    // Tens of thousands of import lines, as a hostile file may hold: each one is replaced
    // once, in order, whatever spelling it uses.
    write("assets/x.glsl", "x");
    write("assets/y.glsl", "#import x.glsl");
    // The four lines repeat 10000 times each. The second expands through y.glsl, whose own import
    // becomes "x\n"; y's insertion adds "\n" and the line keeps its own, giving "x\n\n\n".
    const char* lines[] = {"#import x.glsl\n", "#import ./y.glsl\n", "#import .//x.glsl\n", "plain\n"};
    const char* expanded[] = {"x\n\n", "x\n\n\n", "x\n\n", "plain\n"};
    std::string source, expected;
    for (int i = 0; i < 40000; ++i) {
        source += lines[i % 4];
        expected += expanded[i % 4];
    }
    write("assets/main.glsl", source);
    EXPECT_EQ(ShaderProgram::preprocess("assets/main.glsl"), expected);
}

TEST_F(Preprocess, NestingIsBoundedAndTheChainNamed) {
    // level0 imports level1, which imports level2, and so on: 64 levels below the first
    // file are allowed, 65 are not.
    auto chain = [&](int levels) {
        fs::remove_all("assets");
        for (int i = 0; i < levels; ++i) {
            write("assets/level" + std::to_string(i) + ".glsl", "#import level" + std::to_string(i + 1) + ".glsl\n");
        }
        write("assets/level" + std::to_string(levels) + ".glsl", "deep");
    };
    chain(64);
    // With 64 levels the innermost text comes first in the output, followed by one "\n" per level.
    EXPECT_EQ(ShaderProgram::preprocess("assets/level0.glsl").substr(0, 5), "deep\n");

    chain(65);
    std::string thrown;
    // The message names the whole chain from level0 to level65, the first file past the limit.
    const std::string printed = failure("assets/level0.glsl", &thrown);
    EXPECT_EQ(printed, thrown + "\n");
    EXPECT_THAT(thrown, ::testing::StartsWith("Shader imports nested too deeply: assets/level0.glsl -> "
                                              "assets/level1.glsl -> "));
    EXPECT_THAT(thrown, ::testing::EndsWith("assets/level64.glsl -> assets/level65.glsl"));

    // Far deeper chains, which once ran out of stack, end the same way.
    chain(5000);
    EXPECT_THAT(failure("assets/level0.glsl"), HasSubstr("Shader imports nested too deeply: "));
}

TEST_F(Preprocess, ExpansionBeyondTheSizeCapIsAnError) {
    // Each level imports the next one twice: the text doubles per level, far past any
    // shader's size long before the last level.
    for (int i = 0; i < 40; ++i) {
        const std::string next = "#import d" + std::to_string(i + 1) + ".glsl\n";
        write("assets/d" + std::to_string(i) + ".glsl", next + "//\n" + next);
    }
    write("assets/d40.glsl", "0123456789abcdef");
    EXPECT_THAT(failure("assets/d0.glsl"), HasSubstr("Shader source too large: assets/d0.glsl"));
}

} // namespace
