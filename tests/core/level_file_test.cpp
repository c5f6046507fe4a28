// Level files that are not built: parse errors, schema failures with their three-line
// report and pointer escaping, the schema file itself, and the World left exactly as it was.
// Also the value readers, the transform matrix, the health rule and the spin sequence.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/matrix_transform.hpp>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include "core/EntityBuilder.h"
#include "core/LevelLoader.h"
#include "core/PhysicsCore.h"
#include "core/World.h"
#include "core/level_test_support.h"
#include "physics/shape_mesh.h"
#include "render/Model.h"

namespace {

using leveltest::LevelFiles;
using leveltest::loadCapturingErrors;
using leveltest::report;

// Every parse failure below is expected to be followed by this report of a root with the wrong
// type, so it is appended to each parse message.
const std::string rootTypeReport = report("#", "type", "#");
// The parser's message for an empty document, which also stands for a missing file.
const std::string emptyDocument = "JSON parse error: The document is empty. at 0";

// For JSON the tests write themselves: a parse error fails the test and names the text, and the
// document is returned either way.
rapidjson::Document parse(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

// what labels a case in failure output. expected is the whole error text the load writes, and is
// empty for a clean load.
struct ParseCase {
    const char* what;
    std::string text;
    std::string expected;
};

// Each test gets its own LevelFiles, which writes the texts that the cases then load.
class LevelFile : public ::testing::Test {
protected:
    LevelFiles files;
};

// Offsets are the byte positions where parsing stops. The valid level is 41 bytes long, so a
// second copy fails at 41 and " x" fails at 42. Four whitespace bytes put the empty-document error
// at 4. With a 9-byte prefix, the 256th bracket sits at 264 and nests one level too deep, since
// the outer object counts as a level. Texts that parse but are no object get only the root type
// report.
TEST_F(LevelFile, TextThatIsNoLevelGetsTheParseMessageThenTheReport) {
    const std::string valid = R"({"player_start": {"location": [0, 1, 0]}})";
    const std::vector<ParseCase> cases = {
        {"empty", "", emptyDocument + rootTypeReport},
        {"only whitespace", " \t\r\n", "JSON parse error: The document is empty. at 4" + rootTypeReport},
        {"not JSON", "level one", "JSON parse error: Invalid value. at 0" + rootTypeReport},
        {"trailing garbage", valid + " x",
         "JSON parse error: The document root must not be followed by other values. at 42" + rootTypeReport},
        {"a second value", valid + valid,
         "JSON parse error: The document root must not be followed by other values. at 41" + rootTypeReport},
        {"byte order mark", "\xEF\xBB\xBF" + valid, "JSON parse error: Invalid value. at 0" + rootTypeReport},
        {"number beyond double", R"({"player_start": {"location": [0, 1e999, 0]}})",
         "JSON parse error: Number too big to be stored in double. at 34" + rootTypeReport},
        {"NaN spelled out", R"({"player_start": {"location": [NaN, 1, 0]}})",
         "JSON parse error: Invalid value. at 31" + rootTypeReport},
        {"comment", "// level\n" + valid, "JSON parse error: Invalid value. at 0" + rootTypeReport},
        {"trailing comma", R"({"player_start": {"location": [0, 1, 0,]}})",
         "JSON parse error: Invalid value. at 39" + rootTypeReport},
        {"NUL in the text", std::string("{\"player_start\"\0: 1}", 20),
         "JSON parse error: Missing a colon after a name of object member. at 15" + rootTypeReport},
        // JSON text is UTF-8: else the validator could not count a string's characters.
        {"a byte that is no UTF-8, before 36 letters",
         R"({"player_start": {"location": [0, 1, 0]}, "id": ")" + std::string("\xFF") + std::string(36, 'a') + "\"}",
         "JSON parse error: Invalid encoding in string. at 49" + rootTypeReport},
        {"a name that is no UTF-8", "{\"player_\xC3(start\": {\"location\": [0, 1, 0]}}",
         "JSON parse error: Invalid encoding in string. at 9" + rootTypeReport},
        {"an overlong encoding", "{\"id\": \"\xC0\xAF\"}",
         "JSON parse error: Invalid encoding in string. at 8" + rootTypeReport},
        {"an encoded surrogate", "{\"id\": \"\xED\xA0\x80\"}",
         "JSON parse error: Invalid encoding in string. at 8" + rootTypeReport},
        {"an escaped low surrogate alone", R"({"id": "\uDC00aaaa"})",
         "JSON parse error: The surrogate pair in string is invalid. at 19" + rootTypeReport},
        {"an escaped low surrogate alone in a name", R"({"\uDFFF": 1})",
         "JSON parse error: The surrogate pair in string is invalid. at 9" + rootTypeReport},
        {"an escaped high surrogate alone", R"({"id": "\uD800a"})",
         "JSON parse error: The surrogate pair in string is invalid. at 8" + rootTypeReport},
        {"a sequence cut short", "{\"id\": \"\xE2\x82\"}",
         "JSON parse error: Invalid encoding in string. at 8" + rootTypeReport},
        {"cut short", R"({"player_start": {"location": [0, 1)",
         "JSON parse error: Missing a comma or ']' after an array element. at 35" + rootTypeReport},
        {"null", "null", rootTypeReport},
        {"true", "true", rootTypeReport},
        {"number", "42", rootTypeReport},
        {"string", "\"level\"", rootTypeReport},
        {"array", "[]", rootTypeReport},
        {"empty object", "{}", report("#", "required", "#")},
        {"256 levels deep", "{\"deep\": " + std::string(255, '[') + std::string(255, ']') + "}",
         report("#", "required", "#")},
        {"257 levels deep", "{\"deep\": " + std::string(256, '[') + std::string(256, ']') + "}",
         "JSON parse error: Nested deeper than 256 levels. at 264" + rootTypeReport},
        {"a hundred thousand levels deep", std::string(100000, '[') + std::string(100000, ']'),
         "JSON parse error: Nested deeper than 256 levels. at 256" + rootTypeReport},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(loadCapturingErrors(files.write(c.text)), c.expected) << c.what;
}

// The loader would build from one of the two members, the validator checks both: such a
// level is refused, wherever the object stands, before it is checked.
TEST_F(LevelFile, ALevelThatNamesAMemberTwiceIsRefused) {
    // The root object is left open, so each case appends its members and its own closing brace.
    const std::string start = R"({"player_start": {"location": [0, 1, 0]})";
    const std::vector<ParseCase> cases = {
        {"at the root", start + R"(, "player_start": {"location": [0, 1, 0]}})",
         "Invalid level: the object at # names \"player_start\" twice\n"},
        {"deep in a list",
         start + R"(, "obstacles": [{"id": "a"}, {"transform": {"scale": [1, 1, 1], "location": [], "scale": [2]}}]})",
         "Invalid level: the object at #/obstacles/1/transform names \"scale\" twice\n"},
        {"under a name that is escaped", start + R"(, "a/b c~": {"x": 1, "y": 2, "x": 1}})",
         "Invalid level: the object at #/a~1b%20c~0 names \"x\" twice\n"},
        {"the first of two", start + R"(, "o": {"b": 1, "a": 1, "b": 1, "a": 1}})",
         "Invalid level: the object at #/o names \"b\" twice\n"},
        {"names that differ after a NUL", start + R"(, "o": {"a\u0000b": 1, "a\u0000c": 1, "a\u0000b": 1}})",
         std::string("Invalid level: the object at #/o names \"a\0b\" twice\n", 51)},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(loadCapturingErrors(files.write(c.text)), c.expected) << c.what;
}

// A file that cannot be read gives the same messages as an empty one.
TEST_F(LevelFile, AMissingFileReadsAsEmpty) {
    EXPECT_EQ(loadCapturingErrors(files.missing()), emptyDocument + rootTypeReport);
}

// One document per rule the schema must enforce, each otherwise a valid level.
TEST_F(LevelFile, TheSchemaRefusesEveryDocumentTheLoaderCouldNotRead) {
    // Wraps extra members into an otherwise valid level, so only the rule under test can fail.
    auto level = [](const std::string& members) {
        return R"({"player_start": {"location": [0, 1, 0]})" + members + "}";
    };
    auto light = [&](const std::string& body) { return level(R"(, "lights": [)" + body + "]"); };
    const std::vector<ParseCase> cases = {
        {"player_start missing", R"({"obstacles": []})", report("#", "required", "#")},
        {"player_start no object", R"({"player_start": [0, 1, 0]})",
         report("#/player_start", "type", "#/properties/player_start")},
        {"location missing", R"({"player_start": {}})",
         report("#/player_start", "required", "#/properties/player_start")},
        {"location no array", R"({"player_start": {"location": "origin"}})",
         report("#/player_start/location", "type", "#/definitions/vector3")},
        {"location of two numbers", R"({"player_start": {"location": [0, 1]}})",
         report("#/player_start/location", "minItems", "#/definitions/vector3")},
        {"location holding text", R"({"player_start": {"location": [0, 1, "2"]}})",
         report("#/player_start/location/2", "type", "#/definitions/number")},
        {"number beyond float", R"({"player_start": {"location": [0, 1, 1e39]}})",
         report("#/player_start/location/2", "maximum", "#/definitions/number")},
        {"obstacles no array", level(R"(, "obstacles": {})"), report("#/obstacles", "type", "#/properties/obstacles")},
        {"artifacts no array", level(R"(, "artifacts": 1)"), report("#/artifacts", "type", "#/properties/artifacts")},
        {"enemies no array", level(R"(, "enemies": "virus")"), report("#/enemies", "type", "#/properties/enemies")},
        {"lights no array", level(R"(, "lights": null)"), report("#/lights", "type", "#/properties/lights")},
        {"element no object", level(R"(, "enemies": [{}, {}, 5])"),
         report("#/enemies/2", "type", "#/definitions/levelObject")},
        {"transform no object", level(R"(, "obstacles": [{"transform": [1, 2, 3]}])"),
         report("#/obstacles/0/transform", "type", "#/definitions/transform")},
        {"rotation of two numbers", level(R"(, "artifacts": [{"transform": {"rotation": [1, 2]}}])"),
         report("#/artifacts/0/transform/rotation", "minItems", "#/definitions/vector3")},
        {"scale no array", level(R"(, "artifacts": [{"transform": {"scale": 2}}])"),
         report("#/artifacts/0/transform/scale", "type", "#/definitions/vector3")},
        {"health as text", level(R"(, "obstacles": [{"type": "red_blood_cell", "health": "300"}])"),
         report("#/obstacles/0/health", "type", "#/definitions/number")},
        {"light element no object", light("[]"), report("#/lights/0", "type", "#/definitions/light")},
        {"light id missing", light(R"({"type": "point", "color": [1, 1, 1]})"),
         report("#/lights/0", "required", "#/definitions/light")},
        {"light id no string", light(R"({"id": 7, "type": "point", "color": [1, 1, 1]})"),
         report("#/lights/0/id", "type", "#/definitions/light/properties/id")},
        {"light type missing", light(R"({"id": "a", "color": [1, 1, 1]})"),
         report("#/lights/0", "required", "#/definitions/light")},
        {"light type no string", light(R"({"id": "a", "type": ["point"], "color": [1, 1, 1]})"),
         report("#/lights/0/type", "type", "#/definitions/light/properties/type")},
        {"color missing", light(R"({"id": "a", "type": "directional"})"),
         report("#/lights/0", "required", "#/definitions/light")},
        {"color of two numbers", light(R"({"id": "a", "type": "directional", "color": [1, 1]})"),
         report("#/lights/0/color", "minItems", "#/definitions/vector3")},
        {"attenuation of two numbers",
         light(R"({"id": "a", "type": "point", "color": [1, 1, 1], "attenuation": [1, 0]})"),
         report("#/lights/0/attenuation", "minItems", "#/definitions/vector3")},
        {"spot light without cone", light(R"({"id": "a", "type": "spot", "color": [1, 1, 1]})"),
         report("#/lights/0", "anyOf", "#/definitions/light")},
        {"cone of one number", light(R"({"id": "a", "type": "spot", "color": [1, 1, 1], "cone": [0.5]})"),
         report("#/lights/0/cone", "minItems", "#/definitions/vector2")},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(loadCapturingErrors(files.write(c.text)), c.expected) << c.what;
}

// The property name holds ~, /, %, a space, a non-ASCII letter and a NUL. The pointer first
// escapes ~ as ~0 and / as ~1, then percent-encodes every byte outside the kept set, one UTF-8
// byte at a time.
TEST_F(LevelFile, ThePointersOfTheReportAreEscapedAsUriFragments) {
    const std::string schemaText = R"({"properties": {"a~b/c%d \u00e9\u0000e": {"type": "string"}}})";
    std::unique_ptr<LevelSchema> schema;
    {
        // The document lives only in this block, so the compiled schema must remain usable after
        // the text it came from is gone.
        const rapidjson::Document document = parse(schemaText);
        schema = compileLevelSchema(document, "test");
    }
    const std::string name = files.write(R"({"a~b/c%d \u00e9\u0000e": 1})");
    const std::string escaped = "/a~0b~1c%25d%20%C3%A9%00e";
    EXPECT_EQ(loadCapturingErrors(name, *schema), report("#" + escaped, "type", "#/properties" + escaped));

    // Letters, digits and "-", "." and "_" stand as they are; array indices are decimal.
    rapidjson::Pointer plain("/Az09-._/12");
    EXPECT_EQ(uriFragment(plain), "#/Az09-._/12");
    EXPECT_EQ(uriFragment(rapidjson::Pointer()), "#");
    // DEL, bytes above 0x7F, and the reserved characters !, # and + all come out as %XX with
    // upper-case hex digits.
    const char bytes[] = {'/', '\x7f', '\x80', '\xff', '!', '#', '+'};
    EXPECT_EQ(uriFragment(rapidjson::Pointer(bytes, sizeof bytes)), "#/%7F%80%FF%21%23%2B");
}

// The loads fail at different stages: syntax, root type, member type, and a duplicated member.
// Each must leave everything as it was: the registry count, the kept entity's components and body,
// the three light lists, and the physics world's object count.
TEST_F(LevelFile, AFailedLoadLeavesTheWorldAsItWas) {
    PhysicsCore& physics = PhysicsCore::instance();
    physics.init(SettingsComponent{});
    World& world = World::instance();
    world.clearLevel();
    ecs::Registry& registry = world.getRegistry();
    // A model built on a sphere shape gives the entity a real physics body, which a failed load
    // must not free.
    auto ball = std::make_unique<Model>(new ShapeMesh(std::make_unique<btSphereShape>(1.0f)), glm::mat4(1.0f),
                                        std::vector<Material>{});
    const ecs::Entity cell =
        world.createEntity(ball.get())->location(1, 2, 3).physics().health(42).name("kept").build();
    // A settings entity and a point light are added, so the check also covers data that a level
    // load could replace.
    registry.emplace<SettingsComponent>(registry.create(), SettingsComponent{});
    world.addPointLight(PointLight{});
    const auto alive = registry.alive();
    const auto points = world.getPointLights().size();
    const auto spots = world.getSpotLights().size();
    const auto directionals = world.getDirectionalLights().size();
    const int bodies = physics.getDynamicsWorld()->getNumCollisionObjects();

    const std::string twice = R"({"player_start": {"location": [0, 1, 0]}, "obstacles": [], "obstacles": []})";
    for (const std::string& text :
         {std::string("{"), std::string("[]"), std::string(R"({"player_start": 1})"), twice}) {
        EXPECT_NE(loadCapturingErrors(files.write(text)), "") << text;
        EXPECT_EQ(registry.alive(), alive) << text;
        ASSERT_TRUE(registry.valid(cell)) << text;
        EXPECT_EQ(registry.get<HealthComponent>(cell).health, 42);
        EXPECT_EQ(registry.get<NameComponent>(cell).name, "kept");
        EXPECT_NE(registry.get<PhysicsComponent>(cell).actor, nullptr);
        EXPECT_EQ(world.getPointLights().size(), points);
        EXPECT_EQ(world.getSpotLights().size(), spots);
        EXPECT_EQ(world.getDirectionalLights().size(), directionals);
        EXPECT_EQ(physics.getDynamicsWorld()->getNumCollisionObjects(), bodies);
    }
    world.clearLevel();
    physics.release();
}

// A process without an OpenGL context (tools, fuzzers, a script's loadLevel in a test) still
// builds the level's entities and bodies' bookkeeping, but makes no GL object: no shadow map,
// no glyphs, no models.
TEST_F(LevelFile, AValidLevelWithoutAContextBuildsItsEntitiesAndNoGlObjects) {
    PhysicsCore& physics = PhysicsCore::instance();
    physics.init(SettingsComponent{});
    World& world = World::instance();
    world.clearLevel();
    // Counted before the load because a loaded level adds one spot light, whose shadow fields are
    // checked below.
    const auto spotsBefore = world.getSpotLights().size();
    const std::string name =
        files.write(R"({"player_start": {"location": [0, 1, 0]}, "enemies": [{"id": "v", "type": "virus_small"}]})");
    EXPECT_EQ(loadCapturingErrors(name), "");

    ecs::Registry& registry = world.getRegistry();
    int players = 0;
    for (ecs::Entity entity : registry.view<PlayerComponent>()) {
        ++players;
        // Without a context the player gets a RenderComponent whose model is null, and the one
        // enemy becomes the one target.
        EXPECT_EQ(registry.get<RenderComponent>(entity).model, nullptr);
    }
    EXPECT_EQ(players, 1);
    EXPECT_EQ(registry.size<TargetComponent>(), 1u);
    const std::vector<SpotLight> spots = world.getSpotLights();
    ASSERT_EQ(spots.size(), spotsBefore + 1);
    EXPECT_FALSE(spots.back().castsShadow);
    EXPECT_EQ(spots.back().shadowFramebuffer, 0u);
    world.clearLevel();
    physics.release();
}

// Loads asked for while handlers or a frame run wait for the end of the outermost one, and
// then run in the order asked.
TEST_F(LevelFile, LoadsAskedForInsideAHandlerRunAtItsEndInOrder) {
    const std::string first = files.write("x");
    const std::string second = files.write("[] x");
    testing::internal::CaptureStderr();
    {
        // The inner deferral closes while the outer one is open, so the loads still wait. Calling
        // runDeferredLevelLoad inside the frame does nothing, and nothing is written.
        LevelLoadDeferral frame;
        {
            LevelLoadDeferral handler;
            loadLevel(first);
            loadLevel(second);
        }
        runDeferredLevelLoad(); // still inside the frame: nothing yet
        EXPECT_TRUE(levelLoadPending());
    }
    const std::string before = testing::internal::GetCapturedStderr();
    EXPECT_EQ(before, "");
    testing::internal::CaptureStderr();
    // Once both are closed, one call runs both loads in the order asked. Each fails with its own
    // message: offset 0 for "x", and offset 3 for "[] x", where the x follows the array and a
    // space.
    runDeferredLevelLoad();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "JSON parse error: Invalid value. at 0" + rootTypeReport +
                  "JSON parse error: The document root must not be followed by other values. at 3" + rootTypeReport);
    EXPECT_FALSE(levelLoadPending());
}

// One schema file text and the exact stderr it must produce when loaded.
struct SchemaFileCase {
    const char* what;
    std::string text;
    std::string message; // "" when the schema is usable
};

// A schema file that cannot be used is said so once and then accepts every level, as a
// missing one does; none of them may crash the schema compiler or the validator.
TEST_F(LevelFile, ASchemaFileThatCannotBeUsedAcceptsEverything) {
    // The process id keeps the schema files of parallel runs apart. The file is removed at the end
    // of the test.
    const std::string path = "assets/levels/test_schema_" + std::to_string(getpid()) + ".json";
    const std::string unusable = "Level schema " + path + " cannot be used (";
    // A parse failure gives only the parse message, and an array or string root is accepted
    // silently. A schema that reaches itself through $ref, allOf, anyOf, oneOf, not or
    // dependencies is unusable, because each of these applies to the same value again. Self
    // reference through items or properties is accepted, since each step moves one level down the
    // document.
    const std::vector<SchemaFileCase> cases = {
        {"empty", "", emptyDocument + "\n"},
        {"not JSON", "{\"type\": ", "JSON parse error: Invalid value. at 9\n"},
        {"a byte that is no UTF-8", "{\"maxLength\": 2, \"description\": \"\xFF\"}",
         "JSON parse error: Invalid encoding in string. at 33\n"},
        {"an array", "[1, 2]", ""},
        {"a string", "\"schema\"", ""},
        {"a type that names nothing", R"({"type": 5})",
         unusable + "\"type\" is neither a string nor an array of strings); every level is accepted\n"},
        {"a reference to itself", R"({"$ref": "#"})",
         unusable + "\"$ref\": \"#\" refers to itself); every level is accepted\n"},
        {"references in a circle",
         R"({"definitions": {"a": {"$ref": "#/definitions/b"}, "b": {"$ref": "#/definitions/a"}}, "$ref": "#/definitions/a"})",
         unusable + "\"$ref\": \"#/definitions/a\" refers to itself); every level is accepted\n"},
        {"a reference to a number", R"({"definitions": {"x": 5}, "$ref": "#/definitions/x"})",
         unusable + "\"$ref\": \"#/definitions/x\" names no schema); every level is accepted\n"},
        {"a reference to nothing", R"({"anyOf": [{"$ref": "#/nowhere"}]})",
         unusable + "\"$ref\": \"#/nowhere\" names no schema); every level is accepted\n"},
        {"itself in allOf", R"({"allOf":[{"$ref":"#"}]})",
         unusable + "a schema includes itself through \"allOf\"); every level is accepted\n"},
        {"itself in anyOf", R"({"anyOf":[{"$ref":"#"}]})",
         unusable + "a schema includes itself through \"anyOf\"); every level is accepted\n"},
        {"itself in oneOf", R"({"oneOf":[{"$ref":"#"}]})",
         unusable + "a schema includes itself through \"oneOf\"); every level is accepted\n"},
        {"itself in not", R"({"not":{"$ref":"#"}})",
         unusable + "a schema includes itself through \"not\"); every level is accepted\n"},
        {"itself as a dependency", R"({"properties":{"player_start":{}},"dependencies":{"player_start":{"$ref":"#"}}})",
         unusable + "a schema includes itself through \"dependencies\"); every level is accepted\n"},
        {"a definition in its own allOf",
         R"({"definitions":{"a":{"allOf":[{"$ref":"#/definitions/a"}]}},"$ref":"#/definitions/a"})",
         unusable + "a schema includes itself through \"allOf\"); every level is accepted\n"},
        {"itself for every element", R"({"items":{"$ref":"#"}})", ""},
        {"itself for every property",
         R"({"properties":{"a":{"anyOf":[{"$ref":"#"}]}},"additionalProperties":{"$ref":"#"}})", ""},
        {"a pattern", R"({"properties": {"id": {"pattern": "a**"}}})",
         unusable + "\"pattern\" is not supported); every level is accepted\n"},
        {"pattern properties", R"({"patternProperties": {"(": {}}})",
         unusable + "\"patternProperties\" is not supported); every level is accepted\n"},
        {"not with no schema", R"({"not": 5})", unusable + "\"not\" is no schema); every level is accepted\n"},
        {"allOf with no schema", R"({"allOf": [5]})",
         unusable + "\"allOf\" holds something that is no schema); every level is accepted\n"},
        {"dependencies naming no property", R"({"dependencies": {}})",
         unusable + "\"dependencies\" without any property); every level is accepted\n"},
        {"a dependency named twice", R"({"properties": {"c": {}}, "dependencies": {"c": {}, "c": {}}})",
         unusable + "\"dependencies\" names a property twice); every level is accepted\n"},
        {"empty dependencies beside a property", R"({"properties": {"obstacles": {}}, "dependencies": {}})", ""},
        {"a schema dependency", R"({"dependencies": {"obstacles": {"required": ["player_start"]}}})", ""},
        {"properties named like keywords",
         R"({"properties": {"type": {"type": "string"}, "minimum": {}, "required": {"enum": [1]}, "not": {}}})", ""},
        {"every keyword of its own type",
         R"({"$ref": "http://example.com/remote#", "type": ["object", "null"], "enum": [{}, 1], "allOf": [{}],
             "anyOf": [{}], "oneOf": [{}], "not": {"type": "string"}, "definitions": {"d": {}},
             "properties": {"p": {"items": [{}], "additionalItems": {}}, "q": {"items": {}, "additionalItems": false}},
             "required": ["p"], "dependencies": {"p": ["q"], "q": {}}, "additionalProperties": {"minLength": 0},
             "minProperties": 0, "maxProperties": 5, "minItems": 1, "maxItems": 4294967295, "uniqueItems": true,
             "maxLength": 3, "minimum": -1.5, "maximum": 1e300, "exclusiveMinimum": false,
             "exclusiveMaximum": true, "multipleOf": 0.5})",
         ""},
        // Equal as JSON values are, not by their text; deep values are compared without recursion.
        {"enum values that only look alike",
         R"({"enum": [1, 1.5, "1", [1], [1, 2], [2, 1], {"a": 1}, {"a": 1, "b": 1}, {"a": "1"}, null, false, 0,
             9007199254740993, 9007199254740992.0, 18446744073709551615, 1.8446744073709552e19, -1, -1.5]})",
         ""},
        {"enum values deep down",
         R"({"enum": [)" + std::string(250, '[') + "1" + std::string(250, ']') + "," + std::string(250, '[') + "2" +
             std::string(250, ']') + "]}",
         ""},
        {"equal enum values deep down",
         R"({"enum": [)" + std::string(250, '[') + R"({"a": 1, "b": [2]})" + std::string(250, ']') + "," +
             std::string(250, '[') + R"({"b": [2.0], "a": 1e0})" + std::string(250, ']') + "]}",
         unusable + "\"enum\" holds a value twice); every level is accepted\n"},
        {"escaped surrogates in pairs", R"({"properties": {"\uD83D\uDE00": {"enum": ["\uDBFF\uDFFF"]}}})", ""},
        {"every type once", R"({"type": ["array", "boolean", "integer", "null", "number", "object", "string"]})", ""},
        {"the largest counts", R"({"maxLength": 4294967295, "minItems": 4294967295, "maxProperties": 4294967295})", ""},
        {"nested too deeply", std::string(100000, '[') + std::string(100000, ']'),
         "JSON parse error: Nested deeper than 256 levels. at 256\n"},
    };
    LevelFiles levels;
    // Written once: obstacles holding a string, which would break the game's own schema. The loop
    // rewrites only the schema file.
    const std::string name = levels.write(R"({"player_start": {"location": [0, 1, 0]}, "obstacles": "many"})");
    for (const SchemaFileCase& c : cases) {
        std::ofstream(path, std::ios::binary) << c.text;
        testing::internal::CaptureStderr();
        std::unique_ptr<LevelSchema> schema = loadLevelSchema(path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
        // Even an unusable schema must yield an object, so callers never handle a null schema.
        ASSERT_NE(schema, nullptr);
        // For every unusable schema, the fallback must accept an arbitrary nested document.
        if (!c.message.empty()) {
            rapidjson::SchemaValidator validator(*schema);
            const rapidjson::Document document = parse("[[{\"a\": [1, \"x\"]}]]");
            EXPECT_TRUE(document.Accept(validator)) << c.what;
        }
        // A level checked against it parses and validates without failure or report.
        rapidjson::Document level = parse(R"({"obstacles": "many"})");
        rapidjson::SchemaValidator validator(*schema);
        level.Accept(validator);
    }
    // Once the file is removed, loading reports the empty document message, the same as an empty
    // file does.
    std::filesystem::remove(path);
    testing::internal::CaptureStderr();
    loadLevelSchema(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), emptyDocument + "\n");
}

// One wrong value: the keyword, its JSON text, and the problem phrase expected in the report.
struct WrongType {
    const char* keyword;
    const char* value;
    const char* problem;
};

// Every keyword the schema compiler reads must have the type draft 4 gives it, wherever a
// schema may stand; otherwise the schema cannot be used, and then accepts every level.
TEST_F(LevelFile, ASchemaKeywordOfAnotherTypeMakesTheSchemaUnusable) {
    // Counts must be JSON integers from 0 to 4294967295. 2.0 is refused despite its whole value,
    // and 18446744073709551616 is beyond any integer type. Enum values count as equal by value, so
    // 0 and −0.0, or 1 and 1.0 inside objects with their members reordered, are duplicates.
    const std::vector<WrongType> cases = {
        {"type", "7", "is neither a string nor an array of strings"},
        {"type", R"(["object", 7])", "holds something that is no string"},
        {"enum", R"({"a": 1})", "is no array"},
        {"allOf", "{}", "is no array of schemas"},
        {"anyOf", R"("x")", "is no array of schemas"},
        {"oneOf", "[{}, []]", "holds something that is no schema"},
        {"not", "true", "is no schema"},
        {"definitions", "[{}]", "is no object of schemas"},
        {"definitions", R"({"d": 5})", "holds something that is no schema"},
        {"properties", "[]", "is no object of schemas"},
        {"properties", R"({"p": true})", "holds something that is no schema"},
        {"patternProperties", "7", "is no object of schemas"},
        {"patternProperties", "[]", "is no object of schemas"},
        {"required", R"("id")", "is no array of strings"},
        {"required", R"(["id", 1])", "holds something that is no string"},
        {"dependencies", R"(["p"])", "is no object"},
        {"dependencies", R"({"p": [1]})", "holds something that is neither a schema nor an array of strings"},
        {"dependencies", R"({"p": "q"})", "holds something that is neither a schema nor an array of strings"},
        {"additionalProperties", "7", "is neither a boolean nor a schema"},
        {"additionalItems", "null", "is neither a boolean nor a schema"},
        {"items", "7", "is neither a schema nor an array of schemas"},
        {"items", "[{}, 7]", "holds something that is no schema"},
        {"minProperties", "-1", "is no non-negative integer"},
        {"maxProperties", "1.5", "is no non-negative integer"},
        {"minItems", R"("2")", "is no non-negative integer"},
        {"maxItems", "null", "is no non-negative integer"},
        {"minLength", "2.0", "is no non-negative integer"},
        {"maxLength", "18446744073709551616", "is no non-negative integer"},
        {"uniqueItems", "1", "is no boolean"},
        {"exclusiveMinimum", R"("true")", "is no boolean"},
        {"exclusiveMaximum", "0", "is no boolean"},
        {"minimum", R"("0")", "is no number"},
        {"maximum", "[]", "is no number"},
        {"multipleOf", "{}", "is no number"},
        {"pattern", "7", "is no string"},
        {"$ref", "7", "is no string"},
        // The value rules draft 4 adds to the types, and the counts RapidJSON can hold.
        {"type", R"("text")", "is no type name"},
        {"type", "[]", "is an empty array"},
        {"type", R"(["object", "any"])", "holds something that is no type name"},
        {"type", R"(["string", "null", "string"])", "names a type twice"},
        {"enum", "[]", "is an empty array"},
        {"enum", R"([1, "x", 1.0])", "holds a value twice"},
        {"enum", "[0, -0.0]", "holds a value twice"},
        {"enum", R"([{"a": [1, {"b": null}], "c": 2}, {"c": 2, "a": [1e0, {"b": null}]}])", "holds a value twice"},
        {"allOf", "[]", "is an empty array"},
        {"anyOf", "[]", "is an empty array"},
        {"oneOf", "[]", "is an empty array"},
        {"items", "[]", "is an empty array"},
        {"required", "[]", "is an empty array"},
        {"required", R"(["id", "type", "id"])", "names a property twice"},
        {"dependencies", R"({"p": []})", "holds an empty array"},
        {"dependencies", R"({"p": ["q", "q"]})", "holds an array that names a property twice"},
        {"minLength", "4294967296", "is above 4294967295"},
        {"maxProperties", "18446744073709551615", "is above 4294967295"},
        {"multipleOf", "0", "is not above 0"},
        {"multipleOf", "-0.5", "is not above 0"},
        {"exclusiveMaximum", "true", "needs \"maximum\""},
        {"exclusiveMinimum", "false", "needs \"minimum\""},
        {"id", "7", "is no string"},
        {"$schema", "{}", "is no string"},
        {"title", "null", "is no string"},
        {"description", "[]", "is no string"},
    };
    // The places a schema may stand; % is the schema holding the keyword.
    const std::vector<std::string> places = {
        "%",
        R"({"properties": {"p": %}})",
        R"({"definitions": {"d": %}})",
        R"({"items": [{}, %]})",
        R"({"items": %})",
        R"({"additionalItems": %})",
        R"({"additionalProperties": %})",
        R"({"dependencies": {"p": %}})",
        R"({"allOf": [%]})",
        R"({"anyOf": [{}, %]})",
        R"({"oneOf": [%]})",
        R"({"not": %})",
        R"({"properties": {"p": {"$ref": "#/elsewhere/0"}}, "elsewhere": [%]})",
    };
    const std::string path = "assets/levels/test_schema_" + std::to_string(getpid()) + ".json";
    for (const WrongType& c : cases) {
        // The keyword's schema is built as text and put in place of the single % of each place,
        // giving one schema file per case and place.
        const std::string keywordSchema = std::string("{\"") + c.keyword + "\": " + c.value + "}";
        for (const std::string& place : places) {
            std::string text = place;
            text.replace(text.find('%'), 1, keywordSchema);
            std::ofstream(path, std::ios::binary) << text;
            testing::internal::CaptureStderr();
            std::unique_ptr<LevelSchema> schema = loadLevelSchema(path);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "Level schema " + path + " cannot be used (\"" +
                                                                  c.keyword + "\" " + c.problem +
                                                                  "); every level is accepted\n")
                << text;
            // A broken keyword anywhere must still give the accept-everything fallback, which the
            // next line checks on an arbitrary instance.
            ASSERT_NE(schema, nullptr);
            rapidjson::SchemaValidator validator(*schema);
            EXPECT_TRUE(parse(R"({"p": [1, "x"], "q": {}})").Accept(validator)) << text;
        }
    }
    std::filesystem::remove(path);
}

// Each alternative of this schema applies it again to every element, so a naive check of
// nested arrays doubles its validators with every level of depth: a check takes work in
// proportion to the level, and a level that needs more is not loaded.
TEST_F(LevelFile, ALevelTheSchemaWouldTakeTooLongToCheckIsNotLoaded) {
    // The schema refers to itself through items three times, once directly and once in each anyOf
    // branch. Every level of nested arrays therefore multiplies the validators started.
    const rapidjson::Document document =
        parse(R"({"items":{"$ref":"#"},"anyOf":[{"items":{"$ref":"#"}},{"items":{"$ref":"#"}}]})");
    const std::unique_ptr<LevelSchema> schema = compileLevelSchema(document, "test");
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string stopped =
        "Level check stopped: checking this level against the level schema takes too much work\n";

    World& world = World::instance();
    world.clearLevel();
    const auto alive = world.getRegistry().alive();
    // Shallow, the check runs to its end: the level is valid, only no object.
    EXPECT_EQ(loadCapturingErrors(files.write(nested(4)), *schema), rootTypeReport);
    // Deep, the validators alive at once pass the bound; side by side, shallower nests that
    // each finish pass it by the work of starting validators again and again.
    for (int depth : {16, 40, 256})
        EXPECT_EQ(loadCapturingErrors(files.write(nested(depth)), *schema), stopped) << depth;
    // Three hundred arrays, each six levels deep, inside one outer array.
    std::string sideBySide = "[" + nested(6);
    for (int i = 1; i < 300; ++i) sideBySide += "," + nested(6);
    EXPECT_EQ(loadCapturingErrors(files.write(sideBySide + "]"), *schema), stopped);
    // Neither a stopped check nor a failed one creates an entity.
    EXPECT_EQ(world.getRegistry().alive(), alive);
}

// The game's own schema file, from the default path, must compile with nothing written to stderr.
TEST_F(LevelFile, TheLevelSchemaOfTheGameCompilesWithoutAWord) {
    testing::internal::CaptureStderr();
    loadLevelSchema();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(LevelValues, StringsAndVectorsFallBackWhenAbsentOrOfAnotherType) {
    const rapidjson::Document d = parse(R"({"id": "cell\u0000seven", "n": 5, "v": [1, 2.5, -3, 99],
        "short": [1, 2], "mixed": [1, "2", null], "huge": [1e300, -1e300, 3.4e38], "text": "1 2 3"})");
    EXPECT_EQ(getString(d, "id"), "cell");
    EXPECT_EQ(getString(d, "n"), "");
    EXPECT_EQ(getString(d, "absent"), "");
    EXPECT_EQ(getString(d["v"], "id"), "") << "no object";
    EXPECT_EQ(getVec3(d, "v"), glm::vec3(1, 2.5f, -3));
    EXPECT_EQ(getVec3(d, "short"), glm::vec3(1, 2, 0));
    EXPECT_EQ(getVec3(d, "mixed"), glm::vec3(1, 0, 0));
    EXPECT_EQ(getVec3(d, "huge"), glm::vec3(FLT_MAX, -FLT_MAX, 3.4e38f));
    EXPECT_EQ(getVec3(d, "text"), glm::vec3(0));
    EXPECT_EQ(getVec3(d, "absent"), glm::vec3(0));
    EXPECT_EQ(getVec3(d["n"], "v"), glm::vec3(0)) << "no object";
}

// Only JSON integers from 1 to 2147483647 are taken. Zero, negatives, any number written with a
// fraction or exponent (even 3.0 or 3e2), values beyond int range, non-numbers, a missing member
// and a non-object all give the default passed in, here 500.
TEST(LevelValues, HealthIsAnIntegerOfAtLeastOneElseTheDefault) {
    const struct {
        const char* json;
        int expected;
    } cases[] = {
        {R"({"health": 300})", 300},
        {R"({"health": 1})", 1},
        {R"({"health": 2147483647})", 2147483647},
        {R"({"health": 0})", 500},
        {R"({"health": -5})", 500},
        {R"({"health": 2.5})", 500},
        {R"({"health": 3.0})", 500},
        {R"({"health": 3e2})", 500},
        {R"({"health": "300"})", 500},
        {R"({"health": 2147483648})", 500},
        {R"({"health": 4294967297})", 500},
        {R"({"health": 1e300})", 500},
        {R"({"health": null})", 500},
        {R"({})", 500},
        {R"([300])", 500},
    };
    for (const auto& c : cases) EXPECT_EQ(readHealth(parse(c.json), 500), c.expected) << c.json;
}

bool near(const glm::vec3& a, const glm::vec3& b) { return glm::length(a - b) < 1e-5f; }
// w = 0 applies only the linear part of the matrix, so directions are compared without the
// translation.
glm::vec3 apply(const glm::mat4& m, glm::vec3 v) { return glm::vec3(m * glm::vec4(v, 0.0f)); }

// An empty or non-object transform gives identity. A missing scale reads as 1, but a scale that is
// no array reads as 0, which collapses every point to the origin. Rotations are read in degrees
// and stored in radians, multiplied by 0.017453292.
TEST(LevelValues, TransformsScaleThenTurnAboutXThenYThenZThenMove) {
    const LevelTransform none = readTransform(rapidjson::Value());
    EXPECT_EQ(transformMatrix(none), glm::mat4(1.0f));
    EXPECT_EQ(transformMatrix(readTransform(parse("[1, 2, 3]"))), glm::mat4(1.0f)) << "not an object";

    const rapidjson::Document withoutScale = parse(R"({"location": [1, 2, 3]})");
    EXPECT_EQ(readTransform(withoutScale).scale, glm::vec3(1));
    const rapidjson::Document scaleNoArray = parse(R"({"scale": 2})");
    EXPECT_EQ(readTransform(scaleNoArray).scale, glm::vec3(0));
    EXPECT_EQ(transformMatrix(readTransform(scaleNoArray)),
              glm::mat4(glm::vec4(0), glm::vec4(0), glm::vec4(0), glm::vec4(0, 0, 0, 1)));

    const rapidjson::Document degrees = parse(R"({"rotation": [180, -90, 45]})");
    EXPECT_EQ(readTransform(degrees).rotation, glm::vec3(180, -90, 45) * 0.017453292f);

    // A quarter turn about +Y carries +X onto -Z.
    const glm::mat4 yaw = transformMatrix(readTransform(parse(R"({"rotation": [0, 90, 0]})")));
    EXPECT_TRUE(near(apply(yaw, {1, 0, 0}), {0, 0, -1}));
    EXPECT_TRUE(near(apply(yaw, {0, 0, 1}), {1, 0, 0}));
    // About X first: +Y goes to +Z, which the turn about Z leaves; +X goes to +Y.
    const glm::mat4 xThenZ = transformMatrix(readTransform(parse(R"({"rotation": [90, 0, 90]})")));
    EXPECT_TRUE(near(apply(xThenZ, {0, 1, 0}), {0, 0, 1}));
    EXPECT_TRUE(near(apply(xThenZ, {1, 0, 0}), {0, 1, 0}));
    EXPECT_TRUE(near(apply(xThenZ, {0, 0, 1}), {1, 0, 0}));

    // Scale before the turn, the move last.
    const glm::mat4 all = transformMatrix(
        readTransform(parse(R"({"location": [10, 0, 0], "rotation": [0, 0, 90], "scale": [2, 1, 1]})")));
    // (1,0,0) scaled by (2,1,1) is (2,0,0). A quarter turn about Z carries it to (0,2,0), and the
    // move adds (10,0,0), giving (10,2,0).
    EXPECT_TRUE(near(glm::vec3(all * glm::vec4(1, 0, 0, 1)), {10, 2, 0}));
}

// The spins continue one sequence: u = (a + b * 2^32) / 2^64 for two successive outputs.
TEST(LevelValues, SpinsFollowOneMersenneTwisterSequence) {
    // A default-seeded std::mt19937 rebuilds the sequence. 2^32 and 2^64 appear as decimals, and
    // each u in [0,1) maps to −5 + 10u.
    std::mt19937 reference;
    std::vector<float> reals;
    for (int i = 0; i < 3000; ++i) {
        const double a = reference();
        const double b = reference();
        reals.push_back(static_cast<float>(-5.0 + 10.0 * ((a + b * 4294967296.0) / 18446744073709551616.0)));
    }
    const glm::vec3 first = nextSpin();
    const glm::vec3 second = nextSpin();
    // Earlier tests of this process may have drawn some; find where the sequence stands.
    std::size_t at = 0;
    // nextSpin fills its components from the sequence in the order z, y, x, which this search and
    // the checks below follow.
    while (at + 3 < reals.size() && !(reals[at] == first.z && reals[at + 1] == first.y && reals[at + 2] == first.x))
        ++at;
    // The second spin needs three more values, so at + 5 must still lie inside reals.
    ASSERT_LT(at + 5, reals.size()) << "not from the expected sequence";
    EXPECT_EQ(second.z, reals[at + 3]);
    EXPECT_EQ(second.y, reals[at + 4]);
    EXPECT_EQ(second.x, reals[at + 5]);
    // Every value of the reference sequence stays within [−5, 5], the range the spins are drawn
    // from.
    for (float r : reals) {
        EXPECT_GE(r, -5.0f);
        EXPECT_LE(r, 5.0f);
    }
}

} // namespace
