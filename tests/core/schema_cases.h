#pragma once
// Schemas and levels that make RapidJSON's compiler or validator work hardest, shared by the
// level check's tests and its benchmark: each check case is stopped by one of the charges of
// the check's budget alone (or by its memory cap), and each compile case is refused by one of
// the bounds of the schema's compile; the game's own levels are checked to their end.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace schemacases {

inline std::string repeat(const std::string& text, std::size_t times, const std::string& between = ",") {
    std::string result;
    for (std::size_t i = 0; i < times; ++i) {
        if (i > 0) result += between;
        result += text;
    }
    return result;
}

// n distinct names of the given length (at most 51 to the power of the length, up to three),
// all but their last three bytes an 'a', so that comparing two of them reads them whole.
// None holds a 'Z'.
inline std::vector<std::string> names(std::size_t n, std::size_t length) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXY";
    std::vector<std::string> result;
    for (std::size_t i = 0; i < n; ++i) {
        std::string name(length, 'a');
        for (std::size_t d = 0, v = i; d < 3 && d < length; ++d, v /= 51) name[length - 1 - d] = letters[v % 51];
        result.push_back(name);
    }
    return result;
}

inline std::string quotedList(const std::vector<std::string>& items) {
    std::string result;
    for (const std::string& item : items) result += (result.empty() ? "\"" : ",\"") + item + "\"";
    return result;
}

// An object of n members, each holding 0, named by distinct names of the given length that
// start with a 'Z' (so none is one of names()), as in a level, which names no member twice.
inline std::string zMembers(std::size_t n, std::size_t length) {
    std::string members;
    for (std::string name : names(n, length)) {
        name[0] = 'Z';
        members += (members.empty() ? "\"" : ",\"") + name + "\":0";
    }
    return "{" + members + "}";
}

inline std::string refs(const std::string& target, std::size_t times) {
    return repeat(R"({"$ref":"#/definitions/)" + target + R"("})", times);
}

// An array holding as many copies of element as fit in about bytes.
inline std::string arrayOf(const std::string& element, std::size_t bytes) {
    return "[" + repeat(element, bytes / (element.size() + 1)) + "]";
}

// [0,1,...,n-1]
inline std::string distinctNumbers(int n) {
    std::string list = "[0";
    for (int i = 1; i < n; ++i) list += "," + std::to_string(i);
    return list + "]";
}

// Empty alternatives: "anyOf", "oneOf" or "allOf" of n, (3) "anyOf" of n / 10 lists of 10
// "anyOf" alternatives each, or (4) n "anyOf" alternatives again for every element.
inline std::string deepAlternativesSchema(std::size_t keyword, std::size_t n) {
    static const char* const keywords[] = {"anyOf", "oneOf", "allOf"};
    if (keyword == 3) return R"({"anyOf":[)" + repeat(R"({"anyOf":[)" + repeat("{}", 10) + "]}", n / 10) + "]}";
    if (keyword == 4) return R"({"items":{"$ref":"#"},"anyOf":[)" + repeat("{}", n) + "]}";
    return std::string("{\"") + keywords[keyword] + "\":[" + repeat("{}", n) + "]}";
}

// About bytes of level: arrays nested depth deep (objects of one member "a" for inner 1),
// around numbers (0), distinct members (1, up to 1 MB) or strings of 1 KB (2).
inline std::string deepLevel(int depth, std::size_t inner, std::size_t bytes) {
    if (inner == 1) {
        std::string members;
        for (const std::string& name : names((bytes - 6 * depth) / 8, 3))
            members += (members.empty() ? "\"" : ",\"") + name + "\":0";
        return repeat(R"({"a":)", static_cast<std::size_t>(depth - 1), "") + "{" + members + "}" +
               std::string(depth - 1, '}');
    }
    const std::string element = inner == 2 ? "\"" + std::string(1024, 's') + "\"" : "0";
    return std::string(depth, '[') + repeat(element, (bytes - 2 * depth) / (element.size() + 1)) +
           std::string(depth, ']');
}

struct Check {
    const char* what;
    // The part of the check's budget that alone stops it.
    const char* stoppedBy;
    std::string schema;
    std::string level;
};

// Each case is stopped by one part of the check's charges alone: without it, the others stay
// within the allowance, and the check runs to its end.
inline std::vector<Check> heavyChecks() {
    std::vector<Check> checks;
    // 300 validators, each walking a stack 254 contexts deep for every number.
    checks.push_back({"alternatives deep in arrays", "depth", R"({"anyOf":[)" + repeat("{}", 300) + "]}",
                      std::string(254, '[') + repeat("0", 300) + std::string(254, ']')});
    // A hundred validators for every element of a long array.
    checks.push_back({"a hundred alternatives for a long array", "visits", R"({"anyOf":[)" + repeat("{}", 100) + "]}",
                      arrayOf("0", 1 << 20)});
    // 2,550 validators made and dropped again for every element.
    checks.push_back({"alternatives of alternatives for every element", "allocations",
                      R"({"items":{"$ref":"#/definitions/y"},"definitions":{"x":{"allOf":[)" + repeat("{}", 50) +
                          R"(]},"y":{"allOf":[)" + refs("x", 50) + "]}}}",
                      arrayOf("0", 200)});
    // 32,400 validators alive at once for one empty array.
    checks.push_back(
        {"alternatives of alternatives for one value", "memory",
         R"({"definitions":{"e":{},"a":{"allOf":[)" + refs("e", 180) + R"(]}},"allOf":[)" + refs("a", 180) + "]}",
         "[]"});
    // 14,400 validators made for one string, each counting its code points.
    checks.push_back({"a long string for alternatives of alternatives", "bytes",
                      R"({"definitions":{"m":{"minLength":1},"a":{"allOf":[)" + refs("m", 120) + R"(]}},"allOf":[)" +
                          refs("a", 120) + "]}",
                      "\"" + std::string(256 << 10, 's') + "\""});
    // Every name compared with 680 property names by 9 validators.
    checks.push_back(
        {"names against many property names", "names",
         R"({"definitions":{"r":{"required":[)" + quotedList(names(680, 2)) + R"(]}},"anyOf":[)" + refs("r", 8) + "]}",
         zMembers((1 << 20) / 10, 5)});
    // Every 1,000-byte name compared whole with 300 property names of its length.
    const std::vector<std::string> longNames = names(300 + (1 << 20) / 1005, 1000);
    std::string longMembers;
    for (std::size_t i = 300; i < longNames.size(); ++i)
        longMembers += (longMembers.empty() ? "\"" : ",\"") + longNames[i] + "\":0";
    checks.push_back({"long names against long property names", "name bytes",
                      R"({"definitions":{"r":{"required":[)" +
                          quotedList({longNames.begin(), longNames.begin() + 300}) + R"(]}},"anyOf":[)" + refs("r", 3) +
                          "]}",
                      "{" + longMembers + "}"});
    // Every empty object looked through for the 680 properties that have dependencies.
    std::string lists;
    for (const std::string& name : names(680, 2))
        lists += (lists.empty() ? "\"" : ",\"") + name + "\":[\"" + name + "\"]";
    checks.push_back({"empty objects against many dependencies", "property tables",
                      R"({"definitions":{"r":{"dependencies":{)" + lists + R"(}}},"anyOf":[)" +
                          repeat(R"({"items":{"$ref":"#/definitions/r"}})", 2) + "]}",
                      arrayOf("{}", 1 << 20)});
    // Every element compared with every earlier one by 2 validators.
    checks.push_back({"unique items", "unique items", R"({"allOf":[)" + repeat(R"({"uniqueItems":true})", 2) + "]}",
                      distinctNumbers(20000)});
    // Every element compared with all 1,000 values of an enum by 2 hashers.
    checks.push_back({"values against a long enum", "enum",
                      R"({"definitions":{"e":{"enum":[)" + distinctNumbers(1000).substr(1) + R"(}},"anyOf":[)" +
                          repeat(R"({"items":{"$ref":"#/definitions/e"}})", 2) + "]}",
                      arrayOf("999", 1 << 20)});
    return checks;
}

// Checks that took seconds before the check was charged for all of its work.
inline std::vector<Check> measuredChecks() {
    std::vector<Check> checks;
    checks.push_back({"300 alternatives against 254 arrays around 1,781 numbers", "depth",
                      R"({"anyOf":[)" + repeat("{}", 300) + "]}",
                      std::string(254, '[') + repeat("0", 1781) + std::string(254, ']')});
    checks.push_back({"16 x 16 references to 680 required names against 510 names in 254 arrays", "depth",
                      R"({"definitions":{"r":{"required":[)" + quotedList(names(680, 2)) + R"(]},"s":{"anyOf":[)" +
                          refs("r", 16) + R"(]}},"anyOf":[)" + refs("s", 16) + "]}",
                      std::string(254, '[') + zMembers(510, 5) + std::string(254, ']')});
    checks.push_back({"120 x 120 references to minLength against a 256 KB string", "bytes",
                      R"({"definitions":{"m":{"minLength":1},"a":{"allOf":[)" + refs("m", 120) + R"(]}},"allOf":[)" +
                          refs("a", 120) + "]}",
                      "\"" + std::string(256 << 10, 's') + "\""});
    checks.push_back({"16 x uniqueItems against 50,000 numbers", "unique items",
                      R"({"allOf":[)" + repeat(R"({"uniqueItems":true})", 16) + "]}", distinctNumbers(50000)});
    for (const std::size_t alternatives : {600, 780})
        checks.push_back({alternatives == 600 ? "600 alternatives against 254 arrays around 524,000 numbers (1 MB)"
                                              : "780 alternatives against 254 arrays around 524,000 numbers (1 MB)",
                          "depth", deepAlternativesSchema(0, alternatives), deepLevel(254, 0, std::size_t{1} << 20)});
    return checks;
}

// The heavy cases, then those measured before.
inline std::vector<Check> everyHeavyCheck() {
    std::vector<Check> checks = heavyChecks();
    for (Check& c : measuredChecks()) checks.push_back(std::move(c));
    return checks;
}

// Each alternative applies the schema again to every element: validators double with every
// level of depth.
inline std::string doublingSchema() {
    return R"({"items":{"$ref":"#"},"anyOf":[{"items":{"$ref":"#"}},{"items":{"$ref":"#"}}]})";
}
inline std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Compile {
    const char* what;
    std::string schema;
    // What the schema check says of it.
    std::string problem;
};

inline std::vector<Compile> heavyCompiles() {
    const std::string tooMuchWork = "compiling it would take too much work";
    std::vector<Compile> compiles;
    compiles.push_back({"50,000 objects in one list", R"({"x":[)" + repeat("{}", 50000) + "]}", tooMuchWork});
    compiles.push_back({"a 16 KB name holding 4,000 objects",
                        "{\"" + std::string(16 << 10, 'k') + "\":[" + repeat("{}", 4000) + "]}", tooMuchWork});
    std::string deep = "{\"" + std::string(1000000, 'k') + "\":";
    for (int i = 0; i < 250; ++i) deep += R"({"a":{},"b":{},"c":{},"d":{},"e":{},"f":{},"g":{},"h":)";
    deep += "{}" + std::string(251, '}');
    compiles.push_back({"a 1 MB name over 250 levels of 8 objects", deep, "compiling it would take more than 64 MB"});
    std::string chain = R"({"$ref":"#/definitions/d0","definitions":{)";
    for (int i = 0; i < 2000; ++i)
        chain += "\"d" + std::to_string(i) + R"(":{"$ref":"#/definitions/d)" + std::to_string(i + 1) + "\"},";
    chain += R"("d2000":{}}})";
    compiles.push_back({"a chain of 2,000 references", chain, "a chain of \"$ref\" has more than 32 links"});
    return compiles;
}

// Families of schemas that grow in one way each, for finding the largest that the schema
// check lets through: what the compiler's cost is made of, one part at a time.
struct CompileFamily {
    const char* what;
    std::function<std::string(std::size_t)> schema;
};

inline std::vector<CompileFamily> compileFamilies() {
    return {
        {"objects in one list", [](std::size_t n) { return R"({"x":[)" + repeat("{}", n) + "]}"; }},
        {"objects under a 16 KB name",
         [](std::size_t n) { return "{\"" + std::string(16000, 'k') + "\":[" + repeat("{}", n) + "]}"; }},
        {"a long name over 250 levels of 8 objects",
         [](std::size_t n) {
             std::string deep = "{\"" + std::string(n, 'k') + "\":";
             for (int i = 0; i < 250; ++i) deep += R"({"a":{},"b":{},"c":{},"d":{},"e":{},"f":{},"g":{},"h":)";
             return deep + "{}" + std::string(251, '}');
         }},
        {"references to one of 3,000 definitions",
         [](std::size_t n) {
             std::string definitions;
             for (int i = 0; i < 3000; ++i) definitions += "\"d" + std::to_string(i) + "\":{},";
             return R"({"definitions":{)" + definitions + R"("x":{}},"allOf":[)" + refs("x", n) + "]}";
         }},
        {"references along chains of 32",
         [](std::size_t n) {
             std::string chain;
             for (int i = 0; i < 31; ++i)
                 chain += "\"d" + std::to_string(i) + R"(":{"$ref":"#/definitions/d)" + std::to_string(i + 1) + "\"},";
             return R"({"definitions":{)" + chain + R"("d31":{}},"allOf":[)" + refs("d0", n) + "]}";
         }},
        {"required names", [](std::size_t n) { return R"({"required":[)" + quotedList(names(n, 3)) + "]}"; }},
        {"properties",
         [](std::size_t n) {
             std::string properties;
             for (const std::string& name : names(n, 3))
                 properties += (properties.empty() ? "\"" : ",\"") + name + "\":{}";
             return R"({"properties":{)" + properties + "}}";
         }},
        {"dependency lists",
         [](std::size_t n) {
             std::string lists;
             for (const std::string& name : names(n, 3))
                 lists += (lists.empty() ? "\"" : ",\"") + name + "\":[\"" + name + "\"]";
             return R"({"dependencies":{)" + lists + "}}";
         }},
    };
}

// Red blood cells, viruses, armed enemies and pick-ups in turn, on a grid above the floor.
inline std::string generatedLevel(int objects) {
    static const char* const kinds[][2] = {{"obstacles", "red_blood_cell"},
                                           {"enemies", "virus_small"},
                                           {"enemies", "virus_large"},
                                           {"enemies", "tinfoil_goon"},
                                           {"artifacts", "health_boost"}};
    std::string lists[3];
    for (int i = 0; i < objects; ++i) {
        const auto& kind = kinds[i % 5];
        std::string& list = lists[kind[0][0] == 'o' ? 0 : kind[0][0] == 'e' ? 1 : 2];
        if (!list.empty()) list += ",\n";
        list += R"({"id": "o)" + std::to_string(i) + R"(", "type": ")" + kind[1] + R"(", "transform": {"location": [)" +
                std::to_string(i % 100 * 3) + ", " + std::to_string(3 + i % 7) + ", " + std::to_string(i / 100 * 3) +
                R"(], "rotation": [0, )" + std::to_string(i % 360) + ", 0]}}";
    }
    return R"({"player_start": {"location": [0, 5, -10]}, "obstacles": [)" + lists[0] + R"(], "enemies": [)" +
           lists[1] + R"(], "artifacts": [)" + lists[2] +
           R"(], "lights": [{"id": "sun", "type": "directional", "color": [1, 1, 1], "transform": {"rotation": [0, -57, 0]}},
           {"id": "lamp", "type": "point", "color": [1, 1, 1], "attenuation": [1, 0.05, 0.01]}]})";
}

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// level1 with its obstacles repeated until it holds the given number of them.
inline std::string level1WithObstacles(const std::string& level1, std::size_t obstacles) {
    const std::size_t start = level1.find('[', level1.find("\"obstacles\""));
    std::size_t end = start;
    for (int depth = 0; end < level1.size(); ++end) {
        if (level1[end] == '[') ++depth;
        if (level1[end] == ']' && --depth == 0) break;
    }
    const std::string inner = level1.substr(start + 1, end - start - 1);
    std::size_t count = 0;
    for (int depth = 0; const char c : inner) {
        if (c == '{' && depth++ == 0) ++count;
        if (c == '}') --depth;
    }
    return level1.substr(0, start + 1) + repeat(inner, obstacles / count) + level1.substr(end);
}

} // namespace schemacases
