#pragma once
// The level schema: its file read and parsed, checked for every shape that RapidJSON 1.1's
// schema compiler or validator cannot survive, compiled, and levels checked against it with
// a bound on the work and memory one check may take.
//
// Where RapidJSON (Debian 12's 1.1.0) is weak, and what stands in front of each:
// - The compiler follows a "$ref" only to an object registered under a pointer equal to the
//   reference's own, token by token: an all-digit token is also an array index, so it never
//   names an object member. A reference it cannot follow leaves an empty slot ("allOf",
//   "anyOf", "oneOf", "not", "dependencies", "items" lists) that the validator reads. Every
//   local reference is resolved here as the compiler resolves it and must reach an object.
// - Chains of "$ref" are followed by recursion, once for each holder, and circles of them
//   without end; "allOf", "anyOf", "oneOf", "not", "dependencies" and "$ref" may include a
//   schema in itself, and the validator then starts validators without end. Circles are
//   refused, and so are chains and inclusions too long for the machine stack.
// - Non-object subschemas, non-string dependency lists, empty "dependencies" without
//   properties and repeated dependency names leave slots unset or read strings that are not;
//   "pattern" and "patternProperties" go to a regular-expression engine that crashes on some
//   patterns. All are refused, as is every keyword of another type or value than draft 4's
//   meta-schema allows (the compiler drops such values without a word, and counts beyond
//   its SizeType) and every object that names a member twice (the compiler and the
//   validator then disagree about which one counts).
// - The validator skips the length checks of a string that is no UTF-8, counts a level's
//   member named twice in both (its hashes, which combine members by XOR, let the two
//   cancel), and negates an integer to check it against an integer "multipleOf". Levels and
//   the schema are parsed as UTF-8; a level that names a member twice, or holds -2^63 where
//   a schema would negate it, is refused before the validator sees it.
// - The compiler scans every schema made so far for each new one, copies every pointer whole
//   and compares property names one by one: its work grows with the square of the schema.
//   The schema file, the work of compiling it and the memory it takes are bounded.
// - The validator's work per value of a level grows with the level's depth, the validators
//   alive, the bytes of strings and names, property names, "enum" lists and earlier elements
//   of "uniqueItems" arrays. A check is charged for each of them and for each allocation, may
//   hold a bounded amount of memory, and is abandoned when it runs out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/schema.h>

// The schema objects' sizes that one event of a level can cost the validator: the property
// names a validator compares a member name with, the dependency lists it checks when an
// object ends, the hashes of an "enum" it compares, and whether any array asks for unique
// items (each element compared with every earlier one).
struct SchemaCosts {
    std::uint64_t names = 0;
    std::uint64_t nameLists = 0;
    std::uint64_t enumValues = 0;
    bool uniqueItems = false;
};

// A compiled level schema, with what checking a level against it costs.
class LevelSchema : public rapidjson::SchemaDocument {
public:
    const SchemaCosts& costs() const { return costs_; }
    // Whether checking -2^63 against some schema would reach RapidJSON's negation of it: an
    // integer "multipleOf" that the schema's type and bounds let the number reach.
    bool negatesSmallestInteger() const { return negatesSmallestInteger_; }

private:
    friend std::unique_ptr<LevelSchema> compileLevelSchema(const rapidjson::Value& document, const std::string& source);
    LevelSchema(const rapidjson::Value& document, const SchemaCosts& costs, bool negatesSmallestInteger)
        : rapidjson::SchemaDocument(document), costs_(costs), negatesSmallestInteger_(negatesSmallestInteger) {}
    SchemaCosts costs_;
    bool negatesSmallestInteger_;
};

// The member of an object with this key, or null, also when the value is no object.
const rapidjson::Value* findMember(const rapidjson::Value& object, const char* key);

// Parses JSON text as levels and the schema are parsed, as UTF-8: a parse error is written to
// standard error, without a line end, and leaves the document null. False on a parse error.
bool parseLevelJson(const std::string& text, rapidjson::Document& document);

// What the check of a parsed schema found: the reason it cannot be used ("" when it can), its
// costs, whether it would negate -2^63, and the work and memory its compile takes (in units
// and bytes, as estimated).
struct SchemaCheck {
    std::string problem;
    SchemaCosts costs;
    bool negatesSmallestInteger = false;
    std::uint64_t compileUnits = 0;
    std::uint64_t compileBytes = 0;
};
SchemaCheck checkSchema(const rapidjson::Value& document);

// Reads and compiles "assets/levels/level.schema.json", or another schema file. One that is
// missing, does not parse or cannot be used accepts every document.
std::unique_ptr<LevelSchema> loadLevelSchema();
std::unique_ptr<LevelSchema> loadLevelSchema(const std::string& path);
// Compiles a parsed schema; one that cannot be used is reported, naming source, and then
// accepts every document, as does a null one.
std::unique_ptr<LevelSchema> compileLevelSchema(const rapidjson::Value& document, const std::string& source);

// The three-line report of the first failure the validator met.
void printSchemaError(const rapidjson::SchemaValidator& validator);

// The outcome of checking a level against a schema, with the three-line report of its first
// failure, and the work it was charged against its allowance.
struct LevelCheck {
    enum class Result { Valid, Invalid, Stopped };
    Result result = Result::Stopped;
    std::string report;
    std::uint64_t units = 0;
    std::uint64_t allowance = 0;
    std::size_t peakBytes = 0;
};
LevelCheck checkLevel(const rapidjson::Value& level, const LevelSchema& schema);
// Checks a level against a schema; false after writing, to standard error, the report of
// the first failure (or the line saying why the level is not handed to the validator), or
// the line saying the check was stopped: a check may take work in
// proportion to the level's values and bytes, but no more, whatever the schema.
bool validateLevel(const rapidjson::Value& level, const LevelSchema& schema);

// "#" followed by the pointer's tokens, each after a "/": letters, digits, "-", "." and "_"
// as they are, "~" as "~0", "/" as "~1", every other byte as "%XX".
std::string uriFragment(const rapidjson::Pointer& pointer);
