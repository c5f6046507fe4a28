// The level schema's guard against what RapidJSON's compiler and validator cannot survive:
// references resolved as the compiler resolves them, shapes and sizes that are refused, and
// the check of a level stopped by each part of its budget, while the game's levels are
// checked to their end.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/schema.h>

#include "core/LevelSchema.h"
#include "core/schema_cases.h"

namespace {

using schemacases::repeat;

const std::string unusable = "Level schema test cannot be used (";
const std::string everyLevel = "); every level is accepted\n";

rapidjson::Document parse(const std::string& text) {
    rapidjson::Document document;
    EXPECT_TRUE(parseLevelJson(text, document)) << text.substr(0, 200);
    return document;
}

std::unique_ptr<LevelSchema> compileCapturing(const std::string& text, std::string& messages) {
    const rapidjson::Document document = parse(text);
    testing::internal::CaptureStderr();
    std::unique_ptr<LevelSchema> schema = compileLevelSchema(document, "test");
    messages = testing::internal::GetCapturedStderr();
    return schema;
}

LevelCheck::Result check(const LevelSchema& schema, const std::string& level) {
    return checkLevel(parse(level), schema).result;
}

constexpr LevelCheck::Result valid = LevelCheck::Result::Valid;
constexpr LevelCheck::Result invalid = LevelCheck::Result::Invalid;

struct Reference {
    const char* what;
    std::string schema;
    // The reason the schema cannot be used, or "" when it can.
    std::string problem;
    // A usable schema applies what the reference names: it refuses this level.
    std::string refused;
};

const std::string byNumber = "\" names an object member by a number, which the schema compiler cannot follow";

// The compiler registers an object member's schema under a name token and finds a reference's
// target by comparing pointers token by token, index included: a token of digits carries an
// index, so it never names a member. Such a reference leaves its slot empty, which the
// validator reads ("allOf", "oneOf", "not", dependencies and "items" lists) or quietly skips
// (the root, a property): either way the schema cannot be used. The compiler follows the links
// of a chain through the document, where any token names a member, so only the last counts.
TEST(LevelSchemaReferences, AReferenceMustLeadWhereTheCompilerFindsASchema) {
    const std::vector<Reference> cases = {
        {"a member named by a number", R"({"definitions":{"0":{}},"allOf":[{"$ref":"#/definitions/0"}]})",
         "\"$ref\": \"#/definitions/0" + byNumber, ""},
        {"a number written with a percent escape", R"({"definitions":{"7":{}},"allOf":[{"$ref":"#/definitions/%37"}]})",
         "\"$ref\": \"#/definitions/%37" + byNumber, ""},
        {"eleven digits, whose index wraps past 32 bits",
         R"({"definitions":{"10000000000":{}},"allOf":[{"$ref":"#/definitions/10000000000"}]})",
         "\"$ref\": \"#/definitions/10000000000" + byNumber, ""},
        {"a property named by a number, from oneOf", R"({"properties":{"12":{}},"oneOf":[{"$ref":"#/properties/12"}]})",
         "\"$ref\": \"#/properties/12" + byNumber, ""},
        {"from not", R"({"definitions":{"3":{}},"not":{"$ref":"#/definitions/3"}})",
         "\"$ref\": \"#/definitions/3" + byNumber, ""},
        {"from a dependency", R"({"definitions":{"3":{}},"dependencies":{"a":{"$ref":"#/definitions/3"}}})",
         "\"$ref\": \"#/definitions/3" + byNumber, ""},
        {"from an items list", R"({"definitions":{"3":{}},"items":[{"$ref":"#/definitions/3"}]})",
         "\"$ref\": \"#/definitions/3" + byNumber, ""},
        {"at the root", R"({"$ref":"#/definitions/0","definitions":{"0":{"type":"string"}}})",
         "\"$ref\": \"#/definitions/0" + byNumber, ""},
        {"from a property", R"({"definitions":{"0":{"type":"string"}},"properties":{"a":{"$ref":"#/definitions/0"}}})",
         "\"$ref\": \"#/definitions/0" + byNumber, ""},
        {"at the end of a chain",
         R"({"definitions":{"a":{"$ref":"#/definitions/5"},"5":{}},"allOf":[{"$ref":"#/definitions/a"}]})",
         "\"$ref\": \"#/definitions/5" + byNumber, ""},
        // Usable: each applies its target.
        {"a number that wraps to no index at all",
         R"({"definitions":{"4294967295":{"type":"string"}},"allOf":[{"$ref":"#/definitions/4294967295"}]})", "", "5"},
        {"a number with a leading zero",
         R"({"definitions":{"01":{"type":"string"}},"allOf":[{"$ref":"#/definitions/01"}]})", "", "5"},
        {"an index into an array", R"({"allOf":[{"type":"string"}],"anyOf":[{"$ref":"#/allOf/0"}]})", "", "5"},
        {"an index into an items list", R"({"items":[{"type":"string"}],"allOf":[{"$ref":"#/items/0"}]})", "", "5"},
        {"escapes", R"({"definitions":{"~a/b%":{"type":"string"}},"allOf":[{"$ref":"#/definitions/~0a~1b%25"}]})", "",
         "5"},
        {"a number in the middle of a chain",
         R"({"definitions":{"0":{"$ref":"#/definitions/a"},"a":{"type":"string"}},"allOf":[{"$ref":"#/definitions/0"}]})",
         "", "5"},
        {"a remote reference, ignored", R"({"$ref":"other.json#/definitions/0","type":"string"})", "", "5"},
        {"no pointer at all, ignored", R"({"$ref":"#definitions","type":"string"})", "", "5"},
    };
    for (const Reference& c : cases) {
        std::string messages;
        const std::unique_ptr<LevelSchema> schema = compileCapturing(c.schema, messages);
        if (!c.problem.empty()) {
            EXPECT_EQ(messages, unusable + c.problem + everyLevel) << c.what;
            EXPECT_EQ(check(*schema, "[5, {\"a\": 1}]"), valid) << c.what;
            continue;
        }
        EXPECT_EQ(messages, "") << c.what;
        EXPECT_EQ(check(*schema, c.refused), invalid) << c.what;
        EXPECT_EQ(check(*schema, "\"text\""), valid) << c.what;
    }
}

struct Shape {
    const char* what;
    std::string schema;
    std::string problem; // "" when the schema can be used
};

std::string chainOf(int links) {
    std::string chain = R"({"allOf":[{"$ref":"#/definitions/d0"}],"definitions":{)";
    for (int i = 0; i < links - 1; ++i)
        chain += "\"d" + std::to_string(i) + R"(":{"$ref":"#/definitions/d)" + std::to_string(i + 1) + "\"},";
    return chain + "\"d" + std::to_string(links - 1) + R"(":{"type":"string"}}})";
}

// Each "not" holds the next: the validator starts a validator for the same value in each.
std::string notsInside(int depth) { return repeat(R"({"not":)", depth, "") + "{}" + std::string(depth, '}'); }
std::string notsThrough(int depth) {
    std::string definitions;
    for (int i = 0; i < depth; ++i)
        definitions += "\"d" + std::to_string(i) + R"(":{"not":{"$ref":"#/definitions/d)" + std::to_string(i + 1) +
                       "\"}},";
    return R"({"definitions":{)" + definitions + "\"d" + std::to_string(depth) + R"(":{}},"$ref":"#/definitions/d0"})";
}

// Shapes the validator cannot survive and sizes the compiler cannot bear are refused; what
// goes into the level may recur.
TEST(LevelSchemaShapes, CirclesLongChainsAndHeavyCompilesAreRefused) {
    std::vector<Shape> cases = {
        // The cycle check starts from every object, not from the root alone.
        {"a property that includes itself", R"({"properties":{"p":{"allOf":[{"$ref":"#/properties/p"}]}}})",
         "a schema includes itself through \"allOf\""},
        {"a definition that includes itself", R"({"definitions":{"d":{"anyOf":[{"$ref":"#/definitions/d"}]}}})",
         "a schema includes itself through \"anyOf\""},
        // Keywords that go into the level may lead back.
        {"itself for every further element", R"({"items":[{}],"additionalItems":{"$ref":"#"}})", ""},
        {"itself for every element", R"({"items":{"$ref":"#"}})", ""},
        {"a member named twice", R"({"properties":{"a":{},"a":{"type":"string"}}})", "an object names \"a\" twice"},
        {"two lists of one name, one with a cycle",
         R"({"d":{"0":{}},"d":[{"allOf":[{"$ref":"#/d/0"}]}],"allOf":[{"$ref":"#/d/0"}]})",
         "an object names \"d\" twice"},
        {"a chain of 32 links", chainOf(32), ""},
        {"a chain of 33 links", chainOf(33), "a chain of \"$ref\" has more than 32 links"},
        {"inclusions 255 deep, as deep as they nest", notsInside(255), ""},
        {"inclusions 256 deep through references", notsThrough(256), ""},
        {"inclusions 257 deep through references", notsThrough(257), "schemas include one another more than 256 deep"},
    };
    for (const schemacases::Compile& c : schemacases::heavyCompiles()) cases.push_back({c.what, c.schema, c.problem});
    for (const Shape& c : cases) {
        std::string messages;
        const std::unique_ptr<LevelSchema> schema = compileCapturing(c.schema, messages);
        EXPECT_EQ(messages, c.problem.empty() ? "" : unusable + c.problem + everyLevel) << c.what;
        // Whatever it became, it checks a level to its end, on top of its deepest recursion.
        const LevelCheck::Result result = check(*schema, std::string(40, '[') + "\"x\"" + std::string(40, ']'));
        EXPECT_NE(result, LevelCheck::Result::Stopped) << c.what;
    }
}

TEST(LevelSchemaShapes, ASchemaFileOverAMegabyteIsNotRead) {
    const std::string path = "assets/levels/test_large_schema_" + std::to_string(getpid()) + ".json";
    for (const std::size_t size : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
        // A valid schema of that size: {"description": "xxx..."}
        const std::string head = R"({"type":"string","description":")";
        std::ofstream(path, std::ios::binary) << head + std::string(size - head.size() - 2, 'x') + "\"}";
        ASSERT_EQ(std::filesystem::file_size(path), size);
        testing::internal::CaptureStderr();
        const std::unique_ptr<LevelSchema> schema = loadLevelSchema(path);
        const std::string messages = testing::internal::GetCapturedStderr();
        if (size == std::size_t{1} << 20) {
            EXPECT_EQ(messages, "");
            EXPECT_EQ(check(*schema, "5"), invalid);
        } else {
            EXPECT_EQ(messages,
                      "Level schema " + path + " cannot be used (it is larger than 1 MB); every level is accepted\n");
            EXPECT_EQ(check(*schema, "5"), valid);
        }
    }
    std::filesystem::remove(path);
}

// Each case needs one part of the budget to stop it: without that part, it would run to its
// end (the schema's validators and their memory are what they are, the level is up to 1 MB).
TEST(LevelCheckBudget, EachHeavyCheckIsStoppedByThePartOfTheBudgetItNeeds) {
    for (const schemacases::Check& c : schemacases::everyHeavyCheck()) {
        std::string messages;
        const std::unique_ptr<LevelSchema> schema = compileCapturing(c.schema, messages);
        ASSERT_EQ(messages, "") << c.what;
        const LevelCheck result = checkLevel(parse(c.level), *schema);
        EXPECT_EQ(result.result, LevelCheck::Result::Stopped) << c.what << " (" << c.stoppedBy << ")";
        EXPECT_LE(result.peakBytes, std::size_t{32} << 20) << c.what;
    }
}

// No check of a level of 1 MB may take more than half a second. Empty alternatives around
// 254 arrays: each validator passes every event down 255 contexts, which outgrow the caches,
// in about a microsecond (measured by BM_CheckDeepAlternatives). A number that breaks the
// schema follows as many values as half a second allows: the check must stop before it.
TEST(LevelCheckBudget, AMegabyteOfAlternativesDeepInArraysIsStoppedWithinHalfASecond) {
    const auto compile = [](std::size_t alternatives) {
        std::string messages;
        std::unique_ptr<LevelSchema> schema =
            compileCapturing(R"({"definitions":{"n":{"maximum":0,"items":{"$ref":"#/definitions/n"}}},)"
                             R"("items":{"$ref":"#/definitions/n"},"anyOf":[)" +
                                 repeat("{}", alternatives) + "]}",
                             messages);
        EXPECT_EQ(messages, "");
        return schema;
    };
    EXPECT_EQ(check(*compile(1), std::string(254, '[') + "0,1" + std::string(254, ']')), invalid);
    for (const std::size_t alternatives : {600, 780}) {
        const std::size_t values = 500'000 / (alternatives + 1);
        std::string level = schemacases::deepLevel(254, 0, std::size_t{1} << 20);
        level[254 + 2 * values] = '1';
        EXPECT_EQ(check(*compile(alternatives), level), LevelCheck::Result::Stopped) << alternatives << " alternatives";
    }
}

// The game's levels against the game's schema, up to 1.9 MB, use a small part of their
// allowance, level1 under 1%.
TEST(LevelCheckBudget, TheGamesLevelsAreCheckedToTheirEnd) {
    const std::unique_ptr<LevelSchema> schema = loadLevelSchema();
    const std::string level1 = schemacases::fileText("assets/levels/level1.json");
    const std::vector<std::pair<const char*, std::string>> levels = {
        {"level1", level1},
        {"10,000 objects (1 MB)", schemacases::generatedLevel(10000)},
        {"level1 with 15,360 obstacles (1.9 MB)", schemacases::level1WithObstacles(level1, 15360)},
    };
    for (const auto& [what, text] : levels) {
        const LevelCheck result = checkLevel(parse(text), *schema);
        EXPECT_EQ(result.result, valid) << what;
        EXPECT_LT(result.units, result.allowance / 4) << what;
    }
    // level1 itself, the level the game starts with, under 1%.
    const LevelCheck first = checkLevel(parse(level1), *schema);
    EXPECT_LT(first.units, first.allowance / 100);
}

struct LevelCase {
    const char* what;
    std::string schema;
    std::string level;
    LevelCheck::Result result;
    std::string report; // "" when valid
};

// Each level checked against its usable schema.
void expectVerdicts(const std::vector<LevelCase>& cases) {
    for (const LevelCase& c : cases) {
        std::string messages;
        const std::unique_ptr<LevelSchema> schema = compileCapturing(c.schema, messages);
        ASSERT_EQ(messages, "") << c.what;
        const LevelCheck result = checkLevel(parse(c.level), *schema);
        EXPECT_EQ(result.result, c.result) << c.what;
        EXPECT_EQ(result.report, c.report) << c.what;
    }
}

const std::string int64Min = "-9223372036854775808";
const std::string cannotBeChecked = " holds " + int64Min +
                                    ", which cannot be checked against an integer \"multipleOf\"\n";

// A level that names a member twice is refused before the validator sees it: RapidJSON's
// hashes of "enum" and "uniqueItems" combine members by XOR, so two equal ones cancel out.
// The validator negates an integer to check it against an integer "multipleOf", which the
// smallest integer has no negation for; no event RapidJSON takes stands for that number
// with the same verdict for "type", "minimum", "multipleOf" and "enum" alike, so where a
// schema's type and bounds would let it reach that check it is refused. Every other number,
// and this one against every other schema, is checked by the validator.
TEST(LevelCheckInput, MembersNamedTwiceAndTheSmallestIntegerNeverReachTheValidator) {
    const std::vector<LevelCase> cases = {
        {"an enum of one object", R"({"enum":[{"kind":"safe"}]})", R"({"kind":"safe","evil":1,"evil":1})", invalid,
         "Invalid level: the object at # names \"evil\" twice\n"},
        {"an enum of one object, met", R"({"enum":[{"kind":"safe"}]})", R"({"kind":"safe"})", valid, ""},
        {"unique items", R"({"uniqueItems":true})", R"([{"a":1,"a":1},{}])", invalid,
         "Invalid level: the object at #/0 names \"a\" twice\n"},
        {"unique items, met", R"({"uniqueItems":true})", R"([{"a":1},{}])", valid, ""},
        {"against an integer multipleOf", R"({"multipleOf":3})", int64Min, invalid,
         "Invalid level: #" + cannotBeChecked},
        {"that divides it", R"({"items":{"multipleOf":2}})", "[1, " + int64Min + "]", invalid,
         "Invalid level: #/1" + cannotBeChecked},
        {"a schema elsewhere", R"({"properties":{"n":{"multipleOf":5}}})", R"({"m":[)" + int64Min + "]}", invalid,
         "Invalid level: #/m/0" + cannotBeChecked},
        {"past the least minimum", R"({"type":["integer"],"minimum":-9223372036854775808,"multipleOf":3})", int64Min,
         invalid, "Invalid level: #" + cannotBeChecked},
        {"past a minimum below it", R"({"minimum":-1e300,"maximum":0,"multipleOf":2})", int64Min, invalid,
         "Invalid level: #" + cannotBeChecked},
        // Where the type or a bound refuses the number first, the validator says so.
        {"against a minimum first", R"({"minimum":0,"multipleOf":3})", int64Min, invalid,
         "Invalid element: #\nType of error:   minimum\nSchema element:  #\n"},
        {"against an exclusive least minimum first",
         R"({"minimum":-9223372036854775808,"exclusiveMinimum":true,"multipleOf":3})", int64Min, invalid,
         "Invalid element: #\nType of error:   minimum\nSchema element:  #\n"},
        {"against a maximum first", R"({"maximum":-9223372036854775808,"exclusiveMaximum":true,"multipleOf":2})",
         int64Min, invalid, "Invalid element: #\nType of error:   maximum\nSchema element:  #\n"},
        {"against a type first", R"({"type":"string","multipleOf":3})", int64Min, invalid,
         "Invalid element: #\nType of error:   type\nSchema element:  #\n"},
        {"against a multipleOf that is no integer", R"({"multipleOf":0.5})", int64Min, valid, ""},
        {"against the least minimum", R"({"type":"integer","minimum":-9223372036854775808})", int64Min, valid, ""},
        {"against a minimum", R"({"minimum":-9223372036854775807})", int64Min, invalid,
         "Invalid element: #\nType of error:   minimum\nSchema element:  #\n"},
        {"the next integer, a multiple", R"({"multipleOf":7})", "-9223372036854775807", valid, ""},
        {"the next integer, no multiple", R"({"multipleOf":3})", "-9223372036854775807", invalid,
         "Invalid element: #\nType of error:   multipleOf\nSchema element:  #\n"},
    };
    expectVerdicts(cases);
}

// An object of distinct members that RapidJSON hashes as it hashes {}: its hash of an object
// combines its members' by XOR, so members whose hashes XOR to zero vanish. Found among 65
// one-member objects, hashed by RapidJSON's own hasher, by elimination over the 64 bits.
std::string membersThatCancel() {
    using Hasher = rapidjson::internal::Hasher<rapidjson::UTF8<>, rapidjson::CrtAllocator>;
    auto hashOf = [](const std::string& text) {
        rapidjson::Document document;
        document.Parse(text.c_str());
        Hasher hasher;
        document.Accept(hasher);
        return hasher.GetHashCode();
    };
    const std::uint64_t empty = hashOf("{}");
    auto member = [](int i) { return "\"m" + std::to_string(i) + "\":0"; };
    struct Row {
        std::uint64_t bits;
        std::vector<bool> members;
    };
    std::map<int, Row, std::greater<>> basis; // by highest bit
    for (int i = 0; i < 65; ++i) {
        Row row{hashOf("{" + member(i) + "}") ^ empty, std::vector<bool>(65)};
        row.members[i] = true;
        for (const auto& [bit, earlier] : basis) {
            if (!(row.bits >> bit & 1)) continue;
            row.bits ^= earlier.bits;
            for (int m = 0; m < 65; ++m) row.members[m] = row.members[m] != earlier.members[m];
        }
        if (row.bits == 0) {
            std::string object;
            for (int m = 0; m < 65; ++m)
                if (row.members[m]) object += (object.empty() ? "{" : ",") + member(m);
            return object + "}";
        }
        int top = 63;
        while (!(row.bits >> top & 1)) --top;
        basis.emplace(top, row);
    }
    ADD_FAILURE() << "65 hashes of 64 bits are never independent";
    return "{}";
}

// What RapidJSON 1.1 still decides otherwise than draft 4 with a usable schema, pinned: each
// case gets the verdict shown, and draft 4 gives the other.
TEST(LevelCheckKnownDifferences, RapidJsonDecidesTheseOtherwiseThanDraft4) {
    const std::string cancelling = membersThatCancel();
    const std::vector<LevelCase> cases = {
        {"an object of distinct members in an enum of {}", R"({"enum":[{}]})", cancelling, valid, ""},
        {"beside {} in unique items", R"({"uniqueItems":true})", "[{}," + cancelling + "]", invalid,
         "Invalid element: #/1\nType of error:   uniqueItems\nSchema element:  #\n"},
        {"-0.0 in an enum of 0", R"({"enum":[0]})", "-0.0", invalid,
         "Invalid element: #\nType of error:   enum\nSchema element:  #\n"},
        {"-0.0 beside 0 in unique items", R"({"uniqueItems":true})", "[0, -0.0]", valid, ""},
        {"an integer beyond 64 bits", R"({"type":"integer"})", "18446744073709551616", invalid,
         "Invalid element: #\nType of error:   type\nSchema element:  #\n"},
        {"an integer beyond 64 bits is a number", R"({"type":"number"})", "18446744073709551616", valid, ""},
        {"a reference to an id", R"({"definitions":{"s":{"id":"#text","type":"string"}},"allOf":[{"$ref":"#text"}]})",
         "5", valid, ""},
        {"a quotient that overflows", R"({"multipleOf":3e-300})", "1e300", valid, ""},
    };
    expectVerdicts(cases);
}

} // namespace
