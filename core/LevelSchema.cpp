#include "core/LevelSchema.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>

#include "core/FileRead.h"

namespace {

using rapidjson::SizeType;
using rapidjson::Value;

// A plain constant: the schema is read while static objects are made, also those of other files.
constexpr const char* schemaFile = "assets/levels/level.schema.json";

// A level nests a few levels deep. Deeper documents are refused while they are parsed:
// the schema validator's work per value grows with the depth, and compiling a schema
// recurses through it.
constexpr unsigned nestingLimit = 256;

// The game's schema is under 3 KB; a schema larger than this would take more memory as a
// document than its compile is allowed.
constexpr std::size_t schemaFileLimit = std::size_t{1} << 20;

// Forwards the parser's events into a document, refusing nesting beyond the limit, and
// strings that hold a low surrogate without its high one: the parser lets an escape of one
// through, as three bytes that are no UTF-8, and the validator cannot count such a string.
class NestingLimit {
public:
    explicit NestingLimit(rapidjson::Document& document) : document(document) {}
    bool tooDeep = false;
    bool loneSurrogate = false;

    bool Null() { return document.Null(); }
    bool Bool(bool b) { return document.Bool(b); }
    bool Int(int i) { return document.Int(i); }
    bool Uint(unsigned u) { return document.Uint(u); }
    bool Int64(std::int64_t i) { return document.Int64(i); }
    bool Uint64(std::uint64_t u) { return document.Uint64(u); }
    bool Double(double d) { return document.Double(d); }
    bool RawNumber(const char* text, SizeType length, bool copy) { return document.RawNumber(text, length, copy); }
    bool String(const char* text, SizeType length, bool copy) {
        return utf8(text, length) && document.String(text, length, copy);
    }
    bool Key(const char* text, SizeType length, bool copy) {
        return utf8(text, length) && document.Key(text, length, copy);
    }
    bool StartObject() { return enter() && document.StartObject(); }
    bool EndObject(SizeType count) {
        --depth;
        return document.EndObject(count);
    }
    bool StartArray() { return enter() && document.StartArray(); }
    bool EndArray(SizeType count) {
        --depth;
        return document.EndArray(count);
    }

private:
    bool enter() {
        tooDeep = ++depth > nestingLimit;
        return !tooDeep;
    }
    // The text was validated as UTF-8, so only an escape can have made a surrogate's bytes.
    bool utf8(const char* text, SizeType length) {
        for (SizeType i = 0; i + 1 < length; ++i)
            if (static_cast<unsigned char>(text[i]) == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0)
                loneSurrogate = true;
        return !loneSurrogate;
    }
    rapidjson::Document& document;
    unsigned depth = 0;
};

} // namespace

const Value* findMember(const Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

bool parseLevelJson(const std::string& text, rapidjson::Document& document) {
    rapidjson::ParseResult result;
    bool tooDeep = false;
    bool loneSurrogate = false;
    auto parse = [&](rapidjson::Document& target) {
        // Straight from memory: the parser's encoded streams would skip a byte order mark,
        // which is no JSON whitespace.
        rapidjson::MemoryStream stream(text.data(), text.size());
        NestingLimit handler(target);
        rapidjson::Reader reader;
        // JSON text is UTF-8; the validator skips the length checks of a string it cannot decode.
        result = reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(stream, handler);
        tooDeep = handler.tooDeep;
        loneSurrogate = handler.loneSurrogate;
        return !result.IsError();
    };
    document.Populate(parse);
    if (!result.IsError()) return true;
    const rapidjson::ParseErrorCode code = loneSurrogate ? rapidjson::kParseErrorStringUnicodeSurrogateInvalid
                                                         : result.Code();
    std::cerr << "JSON parse error: "
              << (tooDeep ? "Nested deeper than " + std::to_string(nestingLimit) + " levels."
                          : std::string(rapidjson::GetParseError_En(code)))
              << " at " << result.Offset();
    document.SetNull();
    return false;
}

namespace {

// Sums and products of costs stop at the largest value instead of wrapping.
std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// Strings seen so far, for finding one named twice.
class StringSet {
public:
    bool addNew(const Value& string) { return seen.emplace(string.GetString(), string.GetStringLength()).second; }

private:
    std::unordered_set<std::string_view> seen;
};

// The name of the first member of an object that repeats an earlier one, or null. RapidJSON
// keeps both: its lookups find the first, while the validator checks both and its hashes,
// which combine members by XOR, let the two cancel out.
const Value* repeatedName(const Value& object) {
    StringSet names;
    for (const auto& member : object.GetObject())
        if (!names.addNew(member.name)) return &member.name;
    return nullptr;
}

bool repeatsAString(const Value& strings) {
    StringSet seen;
    for (const Value& string : strings.GetArray())
        if (!seen.addNew(string)) return true;
    return false;
}

// A number by its value, as JSON compares numbers: 1, 1.0 and 1e0 are one number, and so are
// 0 and -0.0.
struct NumberKey {
    enum Kind { NonNegativeInteger, NegativeInteger, OtherDouble } kind;
    std::uint64_t bits;
    bool operator==(const NumberKey&) const = default;
};
NumberKey numberKey(const Value& number) {
    if (number.IsUint64()) return {NumberKey::NonNegativeInteger, number.GetUint64()};
    if (number.IsInt64()) return {NumberKey::NegativeInteger, static_cast<std::uint64_t>(number.GetInt64())};
    const double d = number.GetDouble();
    constexpr double twoTo63 = 9223372036854775808.0;
    if (d == std::floor(d) && d >= 0 && d < 2 * twoTo63)
        return {NumberKey::NonNegativeInteger, static_cast<std::uint64_t>(d)};
    if (d == std::floor(d) && d < 0 && d >= -twoTo63)
        return {NumberKey::NegativeInteger, static_cast<std::uint64_t>(static_cast<std::int64_t>(d))};
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return {NumberKey::OtherDouble, bits};
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    std::uint64_t z = h ^ (v + 0x9e3779b97f4a7c15u + (h << 6) + (h >> 2));
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

std::uint64_t stringHash(const Value& string) {
    return std::hash<std::string_view>{}(std::string_view(string.GetString(), string.GetStringLength()));
}

// A hash that equal JSON values share, whatever the order of an object's members; without
// recursion, whatever the depth.
std::uint64_t jsonHash(const Value& root) {
    auto leaf = [](const Value& value) -> std::uint64_t {
        if (value.IsNumber()) {
            const NumberKey key = numberKey(value);
            return mix(key.kind, key.bits);
        }
        if (value.IsString()) return mix(rapidjson::kStringType, stringHash(value));
        return mix(value.GetType(), 0);
    };
    struct Frame {
        const Value* value;
        SizeType next;
        std::uint64_t hash;
    };
    std::vector<Frame> stack{{&root, 0, leaf(root)}};
    std::uint64_t done = 0;
    while (true) {
        Frame& frame = stack.back();
        const Value& value = *frame.value;
        const SizeType count = value.IsArray() ? value.Size() : value.IsObject() ? value.MemberCount() : 0;
        if (frame.next < count) {
            const Value& child = value.IsArray() ? value[frame.next] : (value.MemberBegin() + frame.next)->value;
            ++frame.next;
            stack.push_back({&child, 0, leaf(child)});
            continue;
        }
        done = frame.hash;
        stack.pop_back();
        if (stack.empty()) return done;
        Frame& parent = stack.back();
        if (parent.value->IsArray())
            parent.hash = mix(parent.hash, done);
        else
            parent.hash += mix(stringHash((parent.value->MemberBegin() + (parent.next - 1))->name), done);
    }
}

// Whether two values are equal as JSON values are: numbers by value, objects whatever the
// order of their members (neither names a member twice), without recursion.
bool jsonEqual(const Value& a, const Value& b) {
    std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
    std::unordered_map<std::string_view, const Value*> members;
    while (!work.empty()) {
        const auto [x, y] = work.back();
        work.pop_back();
        if (x->IsNumber() && y->IsNumber()) {
            if (!(numberKey(*x) == numberKey(*y))) return false;
            continue;
        }
        if (x->GetType() != y->GetType()) return false;
        if (x->IsString() && std::string_view(x->GetString(), x->GetStringLength()) !=
                                 std::string_view(y->GetString(), y->GetStringLength()))
            return false;
        if (x->IsArray()) {
            if (x->Size() != y->Size()) return false;
            for (SizeType i = 0; i < x->Size(); ++i) work.emplace_back(&(*x)[i], &(*y)[i]);
        }
        if (x->IsObject()) {
            if (x->MemberCount() != y->MemberCount()) return false;
            members.clear();
            for (const auto& member : y->GetObject())
                members.emplace(std::string_view(member.name.GetString(), member.name.GetStringLength()),
                                &member.value);
            for (const auto& member : x->GetObject()) {
                const auto found =
                    members.find(std::string_view(member.name.GetString(), member.name.GetStringLength()));
                if (found == members.end()) return false;
                work.emplace_back(&member.value, found->second);
            }
        }
    }
    return true;
}

// Whether a list holds two equal values: each compared only with the earlier ones of its hash.
bool repeatsAValue(const Value& list) {
    std::unordered_map<std::uint64_t, std::vector<const Value*>> byHash;
    for (const Value& value : list.GetArray()) {
        std::vector<const Value*>& same = byHash[jsonHash(value)];
        for (const Value* earlier : same)
            if (jsonEqual(*earlier, value)) return true;
        same.push_back(&value);
    }
    return false;
}

// Every value and member name of a level, and the bytes of its strings and names.
struct LevelSize {
    std::uint64_t events = 0;
    std::uint64_t bytes = 0;
};

// What keeps a level from the validator ("" when nothing): an object that names a member
// twice, which the loader and the validator would read differently, and the one integer
// whose check against an integer "multipleOf" RapidJSON cannot compute (it negates the
// level's value, and -2^63 has no negation) when the schema would make it; no other event
// stands for that number with the same verdict for "type", "minimum" and "enum" alike, so
// it is refused. The same walk, without recursion, measures the level for its allowance.
std::string levelProblem(const Value& level, bool negatesSmallestInteger, LevelSize& size) {
    struct Frame {
        const Value* value;
        SizeType next;
    };
    std::vector<Frame> path{{&level, 0}};
    auto here = [&path] {
        rapidjson::Pointer pointer;
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            const Value& parent = *path[i].value;
            const SizeType at = path[i].next - 1;
            pointer = parent.IsArray() ? pointer.Append(at)
                                       : pointer.Append((parent.MemberBegin() + at)->name.GetString(),
                                                        (parent.MemberBegin() + at)->name.GetStringLength());
        }
        return uriFragment(pointer);
    };
    while (!path.empty()) {
        Frame& frame = path.back();
        const Value& value = *frame.value;
        if (frame.next == 0) {
            ++size.events;
            if (value.IsString()) size.bytes += value.GetStringLength();
            if (value.IsObject())
                for (const auto& member : value.GetObject()) {
                    ++size.events;
                    size.bytes += member.name.GetStringLength();
                }
            if (value.IsObject())
                if (const Value* name = repeatedName(value))
                    return "Invalid level: the object at " + here() + " names \"" +
                           std::string(name->GetString(), name->GetStringLength()) + "\" twice\n";
            if (negatesSmallestInteger && value.IsInt64() &&
                value.GetInt64() == std::numeric_limits<std::int64_t>::min())
                return "Invalid level: " + here() +
                       " holds -9223372036854775808, which cannot be checked against an integer \"multipleOf\"\n";
        }
        const SizeType count = value.IsArray() ? value.Size() : value.IsObject() ? value.MemberCount() : 0;
        if (frame.next == count) {
            path.pop_back();
            continue;
        }
        const Value& child = value.IsArray() ? value[frame.next] : (value.MemberBegin() + frame.next)->value;
        ++frame.next;
        path.push_back({&child, 0});
    }
    return "";
}

// Whether a schema object names any property, in "properties" or "required": the validator
// keeps no property table otherwise, yet "dependencies" makes it clear one.
bool namesAProperty(const Value& schema) {
    const Value* properties = findMember(schema, "properties");
    if (properties && properties->IsObject() && properties->MemberCount() > 0) return true;
    const Value* required = findMember(schema, "required");
    if (required && required->IsArray())
        for (const Value& name : required->GetArray())
            if (name.IsString()) return true;
    return false;
}

// What JSON Schema draft 4 asks of a keyword's value.
enum class Expected {
    Schema,
    SchemaList,
    SchemaMap,
    SchemaOrList,
    BooleanOrSchema,
    Dependencies,
    TypeNames,
    Names,
    Array,
    Count,
    Number,
    PositiveNumber,
    Boolean,
    String,
};

struct Keyword {
    const char* name;
    Expected expected;
};

// Every keyword the schema compiler reads, "definitions", whose members it compiles as
// schemas like every other object, and the other keywords draft 4 gives a value rule.
constexpr Keyword keywords[] = {
    {"$ref", Expected::String},
    {"id", Expected::String},
    {"$schema", Expected::String},
    {"title", Expected::String},
    {"description", Expected::String},
    {"type", Expected::TypeNames},
    {"enum", Expected::Array},
    {"allOf", Expected::SchemaList},
    {"anyOf", Expected::SchemaList},
    {"oneOf", Expected::SchemaList},
    {"not", Expected::Schema},
    {"definitions", Expected::SchemaMap},
    {"properties", Expected::SchemaMap},
    {"patternProperties", Expected::SchemaMap},
    {"required", Expected::Names},
    {"dependencies", Expected::Dependencies},
    {"additionalProperties", Expected::BooleanOrSchema},
    {"minProperties", Expected::Count},
    {"maxProperties", Expected::Count},
    {"items", Expected::SchemaOrList},
    {"additionalItems", Expected::BooleanOrSchema},
    {"minItems", Expected::Count},
    {"maxItems", Expected::Count},
    {"uniqueItems", Expected::Boolean},
    {"minLength", Expected::Count},
    {"maxLength", Expected::Count},
    {"pattern", Expected::String},
    {"minimum", Expected::Number},
    {"maximum", Expected::Number},
    {"exclusiveMinimum", Expected::Boolean},
    {"exclusiveMaximum", Expected::Boolean},
    {"multipleOf", Expected::PositiveNumber},
};

// Whether RapidJSON's check of an integer against this schema negates -2^63: it does for an
// integer "multipleOf", unless "type", "minimum" or "maximum" refuse the number first (its
// CheckInt, in the order and with the comparisons it makes).
bool reachesTheNegation(const Value& schema) {
    const Value* multipleOf = findMember(schema, "multipleOf");
    if (!multipleOf || !multipleOf->IsUint64() || multipleOf->GetUint64() == 0) return false;
    if (const Value* type = findMember(schema, "type")) {
        bool number = false;
        auto take = [&number](const Value& name) {
            if (!name.IsString()) return;
            const std::string_view text(name.GetString(), name.GetStringLength());
            number = number || text == "integer" || text == "number";
        };
        if (type->IsArray())
            for (const Value& name : type->GetArray()) take(name);
        else
            take(*type);
        if (!number) return false;
    }
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    constexpr double smallest = -9223372036854775808.0;
    auto flag = [&schema](const char* key) {
        const Value* value = findMember(schema, key);
        return value && value->IsBool() && value->GetBool();
    };
    if (const Value* minimum = findMember(schema, "minimum"); minimum && minimum->IsNumber()) {
        const bool exclusive = flag("exclusiveMinimum");
        const bool refused = minimum->IsInt64()    ? exclusive || minimum->GetInt64() != least
                             : minimum->IsUint64() ? true
                             : exclusive           ? smallest <= minimum->GetDouble()
                                                   : smallest < minimum->GetDouble();
        if (refused) return false;
    }
    if (const Value* maximum = findMember(schema, "maximum"); maximum && maximum->IsNumber()) {
        const bool exclusive = flag("exclusiveMaximum");
        const bool refused = maximum->IsInt64()    ? exclusive && maximum->GetInt64() == least
                             : maximum->IsUint64() ? false
                             : exclusive           ? smallest >= maximum->GetDouble()
                                                   : smallest > maximum->GetDouble();
        if (refused) return false;
    }
    return true;
}

// The names "type" may give.
bool isTypeName(const Value& name) {
    static constexpr std::string_view types[] = {"array", "boolean", "integer", "null", "number", "object", "string"};
    const std::string_view text(name.GetString(), name.GetStringLength());
    return std::find(std::begin(types), std::end(types), text) != std::end(types);
}

bool allStrings(const Value& list) {
    for (const Value& element : list.GetArray())
        if (!element.IsString()) return false;
    return true;
}

// What is wrong with one keyword's value ("" when nothing); the schemas it holds are added
// to subschemas.
std::string keywordProblem(const Value& value, Expected expected, std::vector<const Value*>& subschemas) {
    const char* noSchema = "holds something that is no schema";
    switch (expected) {
    case Expected::Schema:
        if (!value.IsObject()) return "is no schema";
        subschemas.push_back(&value);
        return "";
    case Expected::SchemaList:
    case Expected::SchemaOrList:
        if (value.IsObject() && expected == Expected::SchemaOrList) {
            subschemas.push_back(&value);
            return "";
        }
        if (!value.IsArray())
            return expected == Expected::SchemaList ? "is no array of schemas"
                                                    : "is neither a schema nor an array of schemas";
        if (value.Empty()) return "is an empty array";
        for (const Value& element : value.GetArray()) {
            if (!element.IsObject()) return noSchema;
            subschemas.push_back(&element);
        }
        return "";
    case Expected::SchemaMap:
        if (!value.IsObject()) return "is no object of schemas";
        for (const auto& member : value.GetObject()) {
            if (!member.value.IsObject()) return noSchema;
            subschemas.push_back(&member.value);
        }
        return "";
    case Expected::BooleanOrSchema:
        if (value.IsObject()) subschemas.push_back(&value);
        return value.IsBool() || value.IsObject() ? "" : "is neither a boolean nor a schema";
    case Expected::Dependencies:
        if (!value.IsObject()) return "is no object";
        for (const auto& member : value.GetObject()) {
            if (member.value.IsObject())
                subschemas.push_back(&member.value);
            else if (!member.value.IsArray() || !allStrings(member.value))
                return "holds something that is neither a schema nor an array of strings";
            else if (member.value.Empty())
                return "holds an empty array";
            else if (repeatsAString(member.value))
                return "holds an array that names a property twice";
        }
        return "";
    case Expected::TypeNames:
        if (value.IsString()) return isTypeName(value) ? "" : "is no type name";
        if (!value.IsArray()) return "is neither a string nor an array of strings";
        if (!allStrings(value)) return "holds something that is no string";
        if (value.Empty()) return "is an empty array";
        for (const Value& name : value.GetArray())
            if (!isTypeName(name)) return "holds something that is no type name";
        return repeatsAString(value) ? "names a type twice" : "";
    case Expected::Names:
        if (!value.IsArray()) return "is no array of strings";
        if (!allStrings(value)) return "holds something that is no string";
        if (value.Empty()) return "is an empty array";
        return repeatsAString(value) ? "names a property twice" : "";
    case Expected::Array:
        if (!value.IsArray()) return "is no array";
        if (value.Empty()) return "is an empty array";
        return repeatsAValue(value) ? "holds a value twice" : "";
    case Expected::Count:
        if (!value.IsUint64()) return "is no non-negative integer";
        // The compiler keeps a count in a SizeType and drops one that does not fit.
        return value.GetUint64() > std::numeric_limits<SizeType>::max()
                   ? "is above " + std::to_string(std::numeric_limits<SizeType>::max())
                   : "";
    case Expected::Number:
        return value.IsNumber() ? "" : "is no number";
    case Expected::PositiveNumber:
        if (!value.IsNumber()) return "is no number";
        return value.GetDouble() > 0 ? "" : "is not above 0";
    case Expected::Boolean:
        return value.IsBool() ? "" : "is no boolean";
    case Expected::String:
        return value.IsString() ? "" : "is no string";
    }
    return "";
}

// The compiler keeps every schema under a pointer to it: one token per step down the
// document, a member's name or an array index, each token's text ended by a NUL.
constexpr std::uint64_t tokenBytes = sizeof(rapidjson::Pointer::Token);

// The size of the pointer to a value.
struct Place {
    std::uint64_t tokens = 0;
    std::uint64_t nameBytes = 0;
    std::uint64_t bytes() const { return tokens * tokenBytes + nameBytes; }
    Place child(std::uint64_t nameLength) const { return {tokens + 1, nameBytes + nameLength + 1}; }
};

std::uint64_t decimalLength(std::uint64_t index) {
    std::uint64_t length = 1;
    while (index >= 10) {
        index /= 10;
        ++length;
    }
    return length;
}

// What the compiler's work is counted in: about a nanosecond of it, on the machine these
// bounds were measured on.
// Making a pointer one token longer: an allocation and a copy of the shorter one.
constexpr std::uint64_t unitsPerAppend = 40;
constexpr std::uint64_t bytesPerUnitCopied = 8;
// Comparing two pointers: the token counts first, then token by token up to the first that
// differs, the names byte by byte.
constexpr std::uint64_t unitsPerComparison = 2;
constexpr std::uint64_t bytesPerUnitCompared = 16;
// Reading a keyword of an object: each keyword compared with every member before it.
constexpr std::uint64_t keywordsRead = 28;
// Allowed: about half a second of compiling, and this much memory beside the document.
constexpr std::uint64_t compileUnitLimit = 500'000'000;
constexpr std::uint64_t compileByteLimit = std::uint64_t{64} << 20;
// What one compiled schema object holds beside its pointer, and each property it knows.
constexpr std::uint64_t bytesPerSchema = sizeof(rapidjson::internal::Schema<rapidjson::SchemaDocument>) + 64;
constexpr std::uint64_t bytesPerProperty = 64;

// The compiler follows a chain of "$ref" by recursion; the validator recurses once for
// each schema that includes another for the same value, as deep as a schema's own text can
// nest them. Both stay far from the stack's end (1,024 inclusions took under 2 MB of it in
// the sanitizer build).
constexpr std::uint64_t chainLimit = 32;
constexpr std::uint64_t inclusionLimit = 256;

struct Inclusion {
    const char* keyword;
    const Value* schema;
};

// Everything about one schema document that decides whether RapidJSON can compile it and
// check levels against it, found in passes that each take time in proportion to its size.
class SchemaAnalysis {
public:
    explicit SchemaAnalysis(const Value& root) : root(root) {}

    SchemaCheck run() {
        SchemaCheck check;
        check.problem = shapeProblem();
        if (check.problem.empty()) check.problem = referenceProblem();
        if (check.problem.empty()) check.problem = keywordTypeProblem();
        if (check.problem.empty()) check.problem = inclusionProblem();
        if (check.problem.empty()) check.problem = compileProblem();
        check.costs = costs;
        check.negatesSmallestInteger = negatesSmallestInteger;
        check.compileUnits = compileUnits();
        check.compileBytes = bytes;
        return check;
    }

private:
    // The local "$ref" of an object as the compiler takes it: a string that starts with '#'
    // and parses as a pointer. Any other makes no reference (a remote one is ignored without
    // a provider), and the compiler compiles the object's own keywords instead.
    static const Value* localReference(const Value& object) {
        const Value* ref = findMember(object, "$ref");
        if (!ref || !ref->IsString() || ref->GetStringLength() == 0 || ref->GetString()[0] != '#') return nullptr;
        if (!rapidjson::Pointer(ref->GetString(), ref->GetStringLength()).IsValid()) return nullptr;
        return ref;
    }

    static std::string text(const Value& string) { return {string.GetString(), string.GetStringLength()}; }

    // What is wrong with one object, whether or not it is ever used as a schema: the compiler
    // compiles every object of the document.
    static std::string objectProblem(const Value& value) {
        if (const Value* name = repeatedName(value)) return "an object names \"" + text(*name) + "\" twice";
        if (const Value* pattern = findMember(value, "pattern"); pattern && pattern->IsString())
            return "\"pattern\" is not supported";
        if (const Value* patterns = findMember(value, "patternProperties"))
            return patterns->IsObject() ? "\"patternProperties\" is not supported"
                                        : "\"patternProperties\" is no object of schemas";
        if (const Value* sub = findMember(value, "not"); sub && !sub->IsObject()) return "\"not\" is no schema";
        if (const Value* dependencies = findMember(value, "dependencies");
            dependencies && dependencies->IsObject() && dependencies->MemberCount() == 0 && !namesAProperty(value))
            return "\"dependencies\" without any property";
        if (const Value* dependencies = findMember(value, "dependencies"); dependencies && dependencies->IsObject()) {
            if (repeatedName(*dependencies)) return "\"dependencies\" names a property twice";
            for (const auto& member : dependencies->GetObject()) {
                if (member.value.IsArray() && !allStrings(member.value))
                    return "\"dependencies\" holds something that is neither a schema nor an array of strings";
            }
        }
        for (const char* key : {"allOf", "anyOf", "oneOf", "items"}) {
            const Value* list = findMember(value, key);
            if (!list || !list->IsArray()) continue;
            for (const Value& sub : list->GetArray())
                if (!sub.IsObject()) return std::string("\"") + key + "\" holds something that is no schema";
        }
        return "";
    }

    // The property table the compiler builds for one object, and what validating against it
    // costs per member name and per object.
    void countProperties(const Value& value, Place place) {
        std::unordered_set<std::string_view> names;
        std::uint64_t mentions = 0;
        auto add = [&](const Value& name) {
            if (!name.IsString()) return;
            names.emplace(name.GetString(), name.GetStringLength());
            ++mentions;
        };
        if (const Value* properties = findMember(value, "properties"); properties && properties->IsObject())
            for (const auto& member : properties->GetObject()) add(member.name);
        if (const Value* required = findMember(value, "required"); required && required->IsArray())
            for (const Value& name : required->GetArray()) add(name);
        std::uint64_t lists = 0;
        if (const Value* dependencies = findMember(value, "dependencies"); dependencies && dependencies->IsObject())
            for (const auto& member : dependencies->GetObject()) {
                add(member.name);
                if (!member.value.IsArray()) continue;
                ++lists;
                for (const Value& name : member.value.GetArray()) add(name);
            }
        const std::uint64_t count = names.size();
        costs.names = std::max(costs.names, count);
        costs.nameLists = std::max(costs.nameLists, lists);
        if (const Value* values = findMember(value, "enum"); values && values->IsArray())
            costs.enumValues = std::max<std::uint64_t>(costs.enumValues, values->Size());
        if (const Value* unique = findMember(value, "uniqueItems"); unique && unique->IsBool() && unique->GetBool())
            costs.uniqueItems = true;

        // Each name is added to the table after a look through it, then looked up again for
        // what it stands for; each dependency list is a flag for every name.
        schemaUnits = plus(schemaUnits, times(4 * mentions, count));
        schemaUnits = plus(schemaUnits, times(keywordsRead, value.MemberCount()));
        // The schema object's own pointer is copied into the registry, and those of its
        // subschemas are built from it by its constructor.
        copyUnits = plus(copyUnits, 2 * (unitsPerAppend + place.bytes() / bytesPerUnitCopied));
        bytes = plus(bytes, bytesPerSchema + place.bytes() + times(count, bytesPerProperty) + times(lists, count));
    }

    // Every value of the document, depth first, with the size of its pointer: the objects' own
    // problems (the first met is the one reported), and what compiling them costs.
    std::string shapeProblem() {
        struct Entry {
            const Value* value;
            Place place;
        };
        std::vector<Entry> work{{&root, {}}};
        while (!work.empty()) {
            const Entry entry = work.back();
            work.pop_back();
            const Value& value = *entry.value;
            // The compiler visits every value with a pointer one token longer than its parent's.
            if (entry.value != &root)
                copyUnits = plus(copyUnits, unitsPerAppend + entry.place.bytes() / bytesPerUnitCopied);
            if (value.IsArray()) {
                std::uint64_t index = 0;
                for (const Value& element : value.GetArray())
                    work.push_back({&element, entry.place.child(decimalLength(index++))});
                continue;
            }
            if (!value.IsObject()) continue;
            if (std::string problem = objectProblem(value); !problem.empty()) return problem;
            places.emplace(&value, entry.place);
            sameLength(entry.place).objects += 1;
            sameLength(entry.place).comparisons = plus(sameLength(entry.place).comparisons,
                                                       entry.place.tokens + entry.place.bytes() / bytesPerUnitCompared);
            countProperties(value, entry.place);
            if (localReference(value)) {
                holders.push_back(&value);
                holderSet.insert(&value);
            }
            for (const auto& member : value.GetObject())
                work.push_back({&member.value, entry.place.child(member.name.GetStringLength())});
        }
        return "";
    }

    // Objects whose pointers have as many tokens: the compiler compares two pointers past their
    // token counts only when those are equal.
    struct Length {
        std::uint64_t objects = 0;
        std::uint64_t comparisons = 0;
    };
    Length& sameLength(Place place) { return byTokens[place.tokens]; }

    // The member of an object with this name, found through an index made once per object.
    const Value* memberNamed(const Value& object, std::string_view name) {
        auto [index, made] = memberIndex.try_emplace(&object);
        if (made)
            for (const auto& member : object.GetObject())
                index->second.emplace(std::string_view(member.name.GetString(), member.name.GetStringLength()),
                                      &member.value);
        const auto found = index->second.find(name);
        return found == index->second.end() ? nullptr : found->second;
    }

    // Where the compiler's reading of a reference leads: the value it finds in the document
    // (null for none) and whether its pointer equals the one the compiler registered that
    // value under. A token of digits only (without a leading zero, and without wrapping
    // past 32 bits to 0xFFFFFFFF) carries an array index beside its name, and the compiler
    // registers an object member's schema under a name alone, so such a token can name a
    // member that the document has but the compiler's registry lacks.
    struct Step {
        const Value* value = nullptr;
        bool registered = true;
        std::uint64_t cost = 0;
    };
    Step follow(const Value& ref) {
        const rapidjson::Pointer pointer(ref.GetString(), ref.GetStringLength());
        Step step{&root, true, ref.GetStringLength() + unitsPerAppend};
        for (std::size_t t = 0; t < pointer.GetTokenCount(); ++t) {
            const rapidjson::Pointer::Token& token = pointer.GetTokens()[t];
            const Value& at = *step.value;
            const std::string_view name(token.name, token.length);
            if (at.IsObject()) {
                // The compiler looks for the member by comparing it with each before it.
                step.cost = plus(step.cost, at.MemberCount());
                step.value = memberNamed(at, name);
                if (token.index != rapidjson::kPointerInvalidIndex) step.registered = false;
            } else if (at.IsArray() && token.index != rapidjson::kPointerInvalidIndex && token.index < at.Size()) {
                step.cost = plus(step.cost, 1);
                step.value = &at[token.index];
                if (name != std::to_string(token.index)) step.registered = false;
            } else {
                step.value = nullptr;
            }
            if (!step.value) return step;
        }
        return step;
    }

    // The schema a reference holder stands for, and the compiler's work to get there: it
    // follows the chain from each holder, once when the holder's parent compiles it as a
    // subschema and once more when it comes to the holder itself.
    struct Resolution {
        const Value* target = nullptr;
        std::uint64_t links = 0;
        std::uint64_t cost = 0;
    };

    std::string resolve(const Value* holder) {
        std::vector<std::pair<const Value*, std::uint64_t>> chain; // unresolved holders, each link's cost
        std::unordered_set<const Value*> onChain;
        const Value* at = holder;
        Resolution end;
        while (true) {
            if (const auto known = resolutions.find(at); known != resolutions.end()) {
                end = known->second;
                break;
            }
            const Value& ref = *findMember(*at, "$ref");
            const Step step = follow(ref);
            if (!step.value || !step.value->IsObject()) return "\"$ref\": \"" + text(ref) + "\" names no schema";
            chain.emplace_back(at, step.cost);
            onChain.insert(at);
            if (onChain.count(step.value)) return "\"$ref\": \"" + text(ref) + "\" refers to itself";
            if (holderSet.count(step.value)) {
                at = step.value;
                continue;
            }
            if (!step.registered)
                return "\"$ref\": \"" + text(ref) +
                       "\" names an object member by a number, which the schema compiler cannot follow";
            end.target = step.value;
            break;
        }
        while (!chain.empty()) {
            end.links += 1;
            end.cost = plus(end.cost, chain.back().second);
            resolutions[chain.back().first] = end;
            chain.pop_back();
        }
        if (end.links > chainLimit) return "a chain of \"$ref\" has more than " + std::to_string(chainLimit) + " links";
        return "";
    }

    // Every local reference must lead, as the compiler follows it, to an object: otherwise it
    // leaves the slot of its schema empty, and the validator reads the slot.
    std::string referenceProblem() {
        for (const Value* holder : holders)
            if (std::string problem = resolve(holder); !problem.empty()) return problem;
        const std::uint64_t registered = places.size();
        for (const Value* holder : holders) {
            const Resolution& resolution = resolutions.at(holder);
            const Place source = places.at(holder);
            const Place target = places.at(resolution.target);
            // Two reference entries a holder; each is resolved by a look through the registry
            // for its target and for its source, and keeps copies of both pointers meanwhile.
            const std::uint64_t lookups =
                plus(times(2 * registered, unitsPerComparison),
                     plus(times(sameLength(source).objects, source.tokens + source.bytes() / bytesPerUnitCompared),
                          times(sameLength(target).objects, target.tokens + target.bytes() / bytesPerUnitCompared)));
            referenceUnits = plus(referenceUnits, times(2, plus(resolution.cost, lookups)));
            bytes = plus(bytes, 2 * (source.bytes() + target.bytes() + 2 * unitsPerAppend));
        }
        return "";
    }

    const Value* targetOf(const Value& value) const {
        const auto found = resolutions.find(&value);
        return found == resolutions.end() ? nullptr : found->second.target;
    }

    // The first keyword of a schema, or of a schema it holds or names with a local "$ref", whose
    // value is not of the type draft 4 gives it ("" when there is none). Only schemas are
    // looked at: in "properties" and the like, a keyword's name is a property's.
    std::string keywordTypeProblem() {
        std::vector<const Value*> work{&root};
        std::unordered_set<const Value*> seen;
        while (!work.empty()) {
            const Value& value = *work.back();
            work.pop_back();
            if (!value.IsObject() || !seen.insert(&value).second) continue;
            if (reachesTheNegation(value)) negatesSmallestInteger = true;
            for (const Keyword& keyword : keywords) {
                const Value* member = findMember(value, keyword.name);
                if (!member) continue;
                if (const std::string problem = keywordProblem(*member, keyword.expected, work); !problem.empty())
                    return std::string("\"") + keyword.name + "\" " + problem;
            }
            static constexpr std::pair<const char*, const char*> bounds[] = {{"exclusiveMaximum", "maximum"},
                                                                             {"exclusiveMinimum", "minimum"}};
            for (const auto& [exclusive, bound] : bounds)
                if (findMember(value, exclusive) && !findMember(value, bound))
                    return std::string("\"") + exclusive + "\" needs \"" + bound + "\"";
            if (const Value* target = targetOf(value)) work.push_back(target);
        }
        return "";
    }

    // The schemas the validator applies to the very value a schema checks: those of "allOf",
    // "anyOf", "oneOf", "not" and "dependencies", or the target of its "$ref". The keywords
    // that go into the level ("properties", "items", "additionalItems" and the like) are not
    // among them.
    std::vector<Inclusion> inclusionsOf(const Value& value) const {
        std::vector<Inclusion> found;
        if (!value.IsObject()) return found;
        if (const Value* target = targetOf(value)) {
            found.push_back({"$ref", target});
            return found;
        }
        for (const char* key : {"allOf", "anyOf", "oneOf"})
            if (const Value* list = findMember(value, key); list && list->IsArray())
                for (const Value& sub : list->GetArray())
                    if (sub.IsObject()) found.push_back({key, &sub});
        if (const Value* sub = findMember(value, "not"); sub && sub->IsObject()) found.push_back({"not", sub});
        if (const Value* dependencies = findMember(value, "dependencies"); dependencies && dependencies->IsObject())
            for (const auto& member : dependencies->GetObject())
                if (member.value.IsObject()) found.push_back({"dependencies", &member.value});
        return found;
    }

    // A schema that includes itself through those keywords alone makes the validator start a
    // validator for the same value again and again, until the stack overflows; a long path of
    // inclusions makes it recurse as deep. Recursion through a keyword that goes into the
    // level ends with the level. Walked without recursion, from every object of the document
    // (each may be compiled as a schema and named by a reference), each object once.
    std::string inclusionProblem() const {
        enum class Mark { Unseen, OnPath, Done };
        std::unordered_map<const Value*, Mark> marks;
        // How many validators deep the validator goes for one value from each schema: a
        // reference stands for its target and starts none.
        std::unordered_map<const Value*, std::uint64_t> depths;
        struct Step {
            const Value* schema;
            std::vector<Inclusion> next;
            std::size_t at = 0;
        };
        std::vector<const Value*> objects{&root};
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const Value& value = *objects[i];
            if (value.IsArray())
                for (const Value& element : value.GetArray()) objects.push_back(&element);
            if (value.IsObject())
                for (const auto& member : value.GetObject()) objects.push_back(&member.value);
        }
        for (const Value* start : objects) {
            if (!start->IsObject() || marks[start] != Mark::Unseen) continue;
            std::vector<Step> path;
            marks[start] = Mark::OnPath;
            path.push_back({start, inclusionsOf(*start)});
            while (!path.empty()) {
                Step& step = path.back();
                if (step.at == step.next.size()) {
                    std::uint64_t depth = 0;
                    for (const Inclusion& inclusion : step.next)
                        depth = std::max(depth, depths[inclusion.schema] + (inclusion.keyword[0] == '$' ? 0 : 1));
                    if (depth > inclusionLimit)
                        return "schemas include one another more than " + std::to_string(inclusionLimit) + " deep";
                    depths[step.schema] = depth;
                    marks[step.schema] = Mark::Done;
                    path.pop_back();
                    continue;
                }
                const Inclusion inclusion = step.next[step.at++];
                Mark& mark = marks[inclusion.schema];
                if (mark == Mark::OnPath) {
                    // Name the first keyword of the circle that is not a "$ref".
                    auto first = path.begin();
                    while (first->schema != inclusion.schema) ++first;
                    for (auto s = first; s != path.end(); ++s)
                        if (const char* keyword = s->next[s->at - 1].keyword; std::string(keyword) != "$ref")
                            return std::string("a schema includes itself through \"") + keyword + "\"";
                    return "a schema includes itself through \"$ref\"";
                }
                if (mark == Mark::Done) continue;
                mark = Mark::OnPath;
                path.push_back({inclusion.schema, inclusionsOf(*inclusion.schema)});
            }
        }
        return "";
    }

    // The compiler looks for every object's pointer among those of the schemas made before
    // it: a short comparison with each, and a longer one with those of as many tokens.
    std::uint64_t compileUnits() const {
        const std::uint64_t objects = places.size();
        std::uint64_t units = times(times(objects, objects) / 2, unitsPerComparison);
        for (const auto& [tokens, length] : byTokens) units = plus(units, times(length.objects, length.comparisons));
        return plus(plus(units, copyUnits), plus(schemaUnits, referenceUnits));
    }

    std::string compileProblem() const {
        if (bytes > compileByteLimit)
            return "compiling it would take more than " + std::to_string(compileByteLimit >> 20) + " MB";
        if (compileUnits() > compileUnitLimit) return "compiling it would take too much work";
        return "";
    }

    const Value& root;
    SchemaCosts costs;
    bool negatesSmallestInteger = false;
    std::uint64_t copyUnits = 0;
    std::uint64_t schemaUnits = 0;
    std::uint64_t referenceUnits = 0;
    std::uint64_t bytes = 0;
    std::unordered_map<const Value*, Place> places; // every object
    std::unordered_map<std::uint64_t, Length> byTokens;
    std::vector<const Value*> holders; // objects with a local reference, in the order met
    std::unordered_set<const Value*> holderSet;
    std::unordered_map<const Value*, Resolution> resolutions;
    std::unordered_map<const Value*, std::unordered_map<std::string_view, const Value*>> memberIndex;
};

// Checking a level. The validator gives every event of the level to every validator alive,
// and each of those passes it down its stack of contexts, one per open value of the level;
// a schema with alternatives starts a validator for each of them for every value, each of
// which may start its own, and those get the event that started them too. Besides, each
// validator compares every member name with each property name of its schema, copies the
// name into its path and out again, counts a string's code points, looks through its
// property table for required names when an object ends, and in an array of unique items
// compares each element's hash with those of every earlier one; a hasher (for "enum" and
// unique items) reads each byte of each string and name of what it hashes, and compares the
// hash with every value of an "enum". Every validator of one check takes its memory from the
// check's budget, which counts allocations and the validators and hashers alive; before each
// event it is told what the event costs one validator and one hasher, and charges that for
// each alive and for each made during the event; a validator's pass costs more once the
// memory the check holds outgrows the caches. The budget also caps the memory held at
// once. A check that runs out is abandoned, all its memory freed at once. The allowance grows
// with the level's values and bytes, so long levels are checked as before; the bound also
// holds inside one event, where alternatives that name alternatives multiply without a
// value of the level.
class ValidationBudget {
public:
    static const bool kNeedFree = true;

    struct Exhausted {};

    ValidationBudget() = default;
    explicit ValidationBudget(std::uint64_t units) : units(units) {}
    ValidationBudget(const ValidationBudget&) = delete;
    ValidationBudget& operator=(const ValidationBudget&) = delete;
    ~ValidationBudget() {
        while (blocks.next != &blocks) release(blocks.next);
    }

    // The sizes of a validator and of a hasher: blocks of these sizes are counted as such.
    void watch(std::size_t validator, std::size_t hasher) {
        validatorSize = validator;
        hasherSize = hasher;
    }

    // What the next event costs each validator and each hasher, charged for those alive.
    void event(std::uint64_t perValidator, std::uint64_t perHasher) {
        validatorRate = perValidator;
        hasherRate = perHasher;
        charge(plus(times(liveValidators, perValidator), times(liveHashers, perHasher)));
    }

    void* Malloc(std::size_t size) {
        if (size == 0) return nullptr;
        charge(unitsPerAllocation + size / bytesPerUnit);
        // One made during an event takes that event too.
        if (size == validatorSize) charge(validatorRate);
        if (size == hasherSize) charge(hasherRate);
        if (size > liveLimit - liveBytes) throw Exhausted{};
        void* raw = std::malloc(sizeof(Block) + size);
        if (!raw) throw Exhausted{};
        auto* block = new (raw) Block{this, &blocks, blocks.next, size};
        blocks.next->prev = block;
        blocks.next = block;
        liveBytes += size;
        peakBytes = std::max(peakBytes, liveBytes);
        count(size, 1);
        return block + 1;
    }

    void* Realloc(void* original, std::size_t /*originalSize*/, std::size_t newSize) {
        if (!original) return Malloc(newSize);
        if (newSize == 0) {
            Free(original);
            return nullptr;
        }
        void* moved = Malloc(newSize);
        std::memcpy(moved, original, std::min(newSize, (static_cast<Block*>(original) - 1)->size));
        Free(original);
        return moved;
    }

    static void Free(void* pointer) {
        if (!pointer) return;
        Block* block = static_cast<Block*>(pointer) - 1;
        block->owner->release(block);
    }

    std::uint64_t spent() const { return used; }
    std::size_t peak() const { return peakBytes; }
    std::size_t held() const { return liveBytes; }

private:
    // Ahead of every block, linked with the others so that an abandoned check's go at once.
    struct alignas(std::max_align_t) Block {
        ValidationBudget* owner = nullptr;
        Block* prev = nullptr;
        Block* next = nullptr;
        std::size_t size = 0;
    };

    void charge(std::uint64_t work) {
        if (work > units) throw Exhausted{};
        units -= work;
        used += work;
    }

    void count(std::size_t size, int change) {
        if (size == validatorSize) liveValidators += change;
        if (size == hasherSize) liveHashers += change;
    }

    void release(Block* block) {
        block->prev->next = block->next;
        block->next->prev = block->prev;
        liveBytes -= block->size;
        count(block->size, -1);
        std::free(block);
    }

    // A check never holds more than this at once.
    static constexpr std::size_t liveLimit = std::size_t{32} << 20;
    // An allocation, and the bytes it takes (copied or cleared by the validator).
    static constexpr std::uint64_t unitsPerAllocation = 40;
    static constexpr std::uint64_t bytesPerUnit = 8;

    std::uint64_t units = 0;
    std::uint64_t used = 0;
    std::size_t liveBytes = 0;
    std::size_t peakBytes = 0;
    std::size_t validatorSize = 0;
    std::size_t hasherSize = 0;
    std::uint64_t liveValidators = 0;
    std::uint64_t liveHashers = 0;
    std::uint64_t validatorRate = 0;
    std::uint64_t hasherRate = 0;
    Block blocks{this, &blocks, &blocks, 0};
};

using BudgetedValidator =
    rapidjson::GenericSchemaValidator<rapidjson::SchemaDocument, rapidjson::BaseReaderHandler<rapidjson::UTF8<>, void>,
                                      ValidationBudget>;
using BudgetedHasher = rapidjson::internal::Hasher<rapidjson::UTF8<>, ValidationBudget>;
static_assert(sizeof(BudgetedValidator) != sizeof(BudgetedHasher));

// Passes the level's events to the validator, telling the budget first what each costs.
class ChargedEvents {
public:
    ChargedEvents(BudgetedValidator& validator, ValidationBudget& budget, const SchemaCosts& costs)
        : validator(validator), budget(budget), costs(costs) {}

    bool Null() { return value().Null(); }
    bool Bool(bool b) { return value().Bool(b); }
    bool Int(int i) { return value().Int(i); }
    bool Uint(unsigned u) { return value().Uint(u); }
    bool Int64(std::int64_t i) { return value().Int64(i); }
    bool Uint64(std::uint64_t u) { return value().Uint64(u); }
    bool Double(double d) { return value().Double(d); }
    bool RawNumber(const char* text, SizeType length, bool copy) { return value(length).RawNumber(text, length, copy); }
    bool String(const char* text, SizeType length, bool copy) { return value(length).String(text, length, copy); }
    bool Key(const char* text, SizeType length, bool copy) {
        // Copied into the path and out again, and compared with each property name, byte by
        // byte with those of its length.
        budget.event(plus(passing(keyVisit), plus(times(4, length), times(3 * costs.names, 1 + length / 16))),
                     plus(hasherVisit, times(2, length)));
        return validator.Key(text, length, copy);
    }
    bool StartObject() {
        budget.event(passing(), hasherVisit);
        open.push_back({false, 0});
        return validator.StartObject();
    }
    bool EndObject(SizeType members) {
        open.pop_back();
        // The property table is looked through for required names, and once more for each
        // member with a list of dependencies.
        const std::uint64_t table = times(costs.names, 1 + std::min<std::uint64_t>(members, costs.nameLists));
        budget.event(plus(plus(passing(), table), uniqueness()), ending());
        ended();
        return validator.EndObject(members);
    }
    bool StartArray() {
        budget.event(passing(), hasherVisit);
        open.push_back({true, 0});
        return validator.StartArray();
    }
    bool EndArray(SizeType elements) {
        open.pop_back();
        budget.event(plus(passing(), uniqueness()), ending());
        ended();
        return validator.EndArray(elements);
    }

private:
    // What an event costs each validator: its own handling (a context pushed or popped, the
    // path to the value grown or cut), then the pass down its stack of contexts, one per open
    // value and one for the event's own. A member name costs less, a hasher little.
    static constexpr std::uint64_t visit = 32;
    static constexpr std::uint64_t keyVisit = 16;
    static constexpr std::uint64_t hasherVisit = 4;
    std::uint64_t passing(std::uint64_t own = visit) const { return (own + open.size() + 2) * memoryFactor(); }
    // Every validator alive is visited at every event and walks all its contexts. Once what
    // the check holds (mostly those stacks) outgrows half the core's own cache, each visit
    // waits for the shared cache, and beyond 8 MB for memory: measured, a context takes 0.8 ns
    // within the core's cache, about 2 beyond it and 4 beyond 12 MB.
    std::uint64_t memoryFactor() const {
        const std::size_t held = budget.held();
        if (held <= (std::size_t{512} << 10)) return 1;
        if (held <= (std::size_t{2} << 20)) return 2;
        if (held <= (std::size_t{8} << 20)) return 3;
        return 6;
    }
    // A value ends in an array of unique items: compared with every element before it.
    std::uint64_t uniqueness() const {
        return costs.uniqueItems && !open.empty() && open.back().array ? open.back().elements : 0;
    }
    // A hasher's value ends: compared with every value of an "enum".
    std::uint64_t ending() const { return hasherVisit + costs.enumValues; }
    void ended() {
        if (!open.empty() && open.back().array) ++open.back().elements;
    }
    BudgetedValidator& value(std::uint64_t bytes = 0) {
        // Each validator counts the code points of a string, each hasher hashes its bytes.
        budget.event(plus(plus(passing(), times(2, bytes)), uniqueness()), plus(ending(), times(2, bytes)));
        ended();
        return validator;
    }

    struct Open {
        bool array;
        std::uint64_t elements;
    };
    BudgetedValidator& validator;
    ValidationBudget& budget;
    const SchemaCosts& costs;
    std::vector<Open> open;
};

// The allowance: a fixed part, for the validators a schema starts before the first value,
// and a part for each value and name of the level and for each byte of its strings and names.
constexpr std::uint64_t baseUnits = 20'000'000;
constexpr std::uint64_t unitsPerEvent = 250;
constexpr std::uint64_t unitsPerByte = 32;

template <typename Validator>
std::string failureReport(const Validator& validator) {
    const char* keyword = validator.GetInvalidSchemaKeyword();
    return "Invalid element: " + uriFragment(validator.GetInvalidDocumentPointer()) +
           "\nType of error:   " + (keyword ? keyword : "") +
           "\nSchema element:  " + uriFragment(validator.GetInvalidSchemaPointer()) + "\n";
}

} // namespace

SchemaCheck checkSchema(const Value& document) { return SchemaAnalysis(document).run(); }

std::unique_ptr<LevelSchema> loadLevelSchema() { return loadLevelSchema(schemaFile); }

std::unique_ptr<LevelSchema> loadLevelSchema(const std::string& path) {
    std::string text;
    if (!readRegularFile(path, text, schemaFileLimit) && errno == EFBIG) {
        std::cerr << "Level schema " << path << " cannot be used (it is larger than " << (schemaFileLimit >> 20)
                  << " MB); every level is accepted\n";
        return compileLevelSchema(Value(), path);
    }
    rapidjson::Document document;
    if (!parseLevelJson(text, document)) std::cerr << '\n';
    return compileLevelSchema(document, path);
}

std::unique_ptr<LevelSchema> compileLevelSchema(const Value& document, const std::string& source) {
    const SchemaCheck check = checkSchema(document);
    if (!check.problem.empty()) {
        std::cerr << "Level schema " << source << " cannot be used (" << check.problem
                  << "); every level is accepted\n";
        return std::unique_ptr<LevelSchema>(new LevelSchema(Value(), SchemaCosts{}, false));
    }
    return std::unique_ptr<LevelSchema>(new LevelSchema(document, check.costs, check.negatesSmallestInteger));
}

void printSchemaError(const rapidjson::SchemaValidator& validator) { std::cerr << failureReport(validator); }

LevelCheck checkLevel(const Value& level, const LevelSchema& schema) {
    LevelCheck check;
    LevelSize size;
    if (std::string problem = levelProblem(level, schema.negatesSmallestInteger(), size); !problem.empty()) {
        check.result = LevelCheck::Result::Invalid;
        check.report = std::move(problem);
        return check;
    }
    check.allowance = plus(baseUnits, plus(times(unitsPerEvent, size.events), times(unitsPerByte, size.bytes)));
    ValidationBudget budget(check.allowance);
    budget.watch(sizeof(BudgetedValidator), sizeof(BudgetedHasher));
    try {
        // The validator lives in the budget and is never destroyed: its memory, and that of
        // every validator it started, goes with the budget, also when the check is abandoned
        // halfway through an event.
        auto* validator = new (budget.Malloc(sizeof(BudgetedValidator))) BudgetedValidator(schema, &budget);
        ChargedEvents events(*validator, budget, schema.costs());
        if (level.Accept(events) && validator->IsValid()) {
            check.result = LevelCheck::Result::Valid;
        } else {
            check.result = LevelCheck::Result::Invalid;
            check.report = failureReport(*validator);
        }
    } catch (const ValidationBudget::Exhausted&) {
        check.result = LevelCheck::Result::Stopped;
    }
    check.units = budget.spent();
    check.peakBytes = budget.peak();
    return check;
}

bool validateLevel(const Value& level, const LevelSchema& schema) {
    const LevelCheck check = checkLevel(level, schema);
    if (check.result == LevelCheck::Result::Invalid) std::cerr << check.report;
    if (check.result == LevelCheck::Result::Stopped)
        std::cerr << "Level check stopped: checking this level against the level schema takes too much work\n";
    return check.result == LevelCheck::Result::Valid;
}

std::string uriFragment(const rapidjson::Pointer& pointer) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text = "#";
    if (!pointer.IsValid()) return text;
    for (std::size_t t = 0; t < pointer.GetTokenCount(); ++t) {
        const rapidjson::Pointer::Token& token = pointer.GetTokens()[t];
        text += '/';
        for (SizeType i = 0; i < token.length; ++i) {
            const auto c = static_cast<unsigned char>(token.name[i]);
            const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                               c == '.' || c == '_';
            if (plain) {
                text += static_cast<char>(c);
            } else if (c == '~') {
                text += "~0";
            } else if (c == '/') {
                text += "~1";
            } else {
                text += '%';
                text += hex[c >> 4];
                text += hex[c & 15];
            }
        }
    }
    return text;
}
