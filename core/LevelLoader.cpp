#include "core/LevelLoader.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/pointer.h>

#include "core/EntityBuilder.h"
#include "core/FileRead.h"
#include "core/PhysicsCore.h"
#include "core/PlayerControls.h"
#include "core/World.h"
#include "render/GlyphCache.h"
#include "render/Hud.h"
#include "render/Model.h"
#include "render/ModelCache.h"

namespace {

using rapidjson::SizeType;
using rapidjson::Value;

const std::string levelFolder = "assets/levels/";
const std::string schemaFile = "assets/levels/level.schema.json";

// A level nests a few levels deep. Deeper documents are refused while they are parsed:
// the schema validator's work per value grows with the depth, and compiling a schema
// recurses through it.
constexpr unsigned nestingLimit = 256;

// A file that cannot be opened or read, a folder or a FIFO among them, reads as empty.
std::string readWholeFile(const std::string& path) {
    std::string text;
    readRegularFile(path, text);
    return text;
}

// Forwards the parser's events into a document, refusing nesting beyond the limit.
class NestingLimit {
public:
    explicit NestingLimit(rapidjson::Document& document) : document(document) {}
    bool tooDeep = false;

    bool Null() { return document.Null(); }
    bool Bool(bool b) { return document.Bool(b); }
    bool Int(int i) { return document.Int(i); }
    bool Uint(unsigned u) { return document.Uint(u); }
    bool Int64(std::int64_t i) { return document.Int64(i); }
    bool Uint64(std::uint64_t u) { return document.Uint64(u); }
    bool Double(double d) { return document.Double(d); }
    bool RawNumber(const char* text, SizeType length, bool copy) { return document.RawNumber(text, length, copy); }
    bool String(const char* text, SizeType length, bool copy) { return document.String(text, length, copy); }
    bool Key(const char* text, SizeType length, bool copy) { return document.Key(text, length, copy); }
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
    rapidjson::Document& document;
    unsigned depth = 0;
};

} // namespace

bool parseLevelJson(const std::string& text, rapidjson::Document& document) {
    rapidjson::ParseResult result;
    bool tooDeep = false;
    auto parse = [&](rapidjson::Document& target) {
        // Straight from memory: the parser's encoded streams would skip a byte order mark,
        // which is no JSON whitespace.
        rapidjson::MemoryStream stream(text.data(), text.size());
        NestingLimit handler(target);
        rapidjson::Reader reader;
        result = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
        tooDeep = handler.tooDeep;
        return !result.IsError();
    };
    document.Populate(parse);
    if (!result.IsError()) return true;
    std::cerr << "JSON parse error: "
              << (tooDeep ? "Nested deeper than " + std::to_string(nestingLimit) + " levels."
                          : std::string(rapidjson::GetParseError_En(result.Code())))
              << " at " << result.Offset();
    document.SetNull();
    return false;
}

namespace {

const Value* findMember(const Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

const Value& memberOrNull(const Value& object, const char* key) {
    static const Value null;
    const Value* found = findMember(object, key);
    return found ? *found : null;
}

// An empty list when the value is no array.
std::vector<const Value*> elementsOf(const Value& list) {
    std::vector<const Value*> elements;
    if (!list.IsArray()) return elements;
    for (const Value& element : list.GetArray()) elements.push_back(&element);
    return elements;
}

float toFloat(double value) {
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(value);
}

// The first count numbers of an array member; 0 for whatever is missing or no number.
template <int count>
glm::vec<count, float> readNumbers(const Value& object, const char* key) {
    glm::vec<count, float> result(0.0f);
    const Value* list = findMember(object, key);
    if (!list || !list->IsArray()) return result;
    for (SizeType i = 0; i < static_cast<SizeType>(count) && i < list->Size(); ++i)
        if ((*list)[i].IsNumber()) result[static_cast<int>(i)] = toFloat((*list)[i].GetDouble());
    return result;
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
    Boolean,
    String,
};

struct Keyword {
    const char* name;
    Expected expected;
};

// Every keyword the schema compiler reads, and "definitions", whose members it compiles
// as schemas like every other object.
constexpr Keyword keywords[] = {
    {"$ref", Expected::String},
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
    {"multipleOf", Expected::Number},
};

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
        }
        return "";
    case Expected::TypeNames:
        if (value.IsString()) return "";
        if (!value.IsArray()) return "is neither a string nor an array of strings";
        return allStrings(value) ? "" : "holds something that is no string";
    case Expected::Names:
        if (!value.IsArray()) return "is no array of strings";
        return allStrings(value) ? "" : "holds something that is no string";
    case Expected::Array:
        return value.IsArray() ? "" : "is no array";
    case Expected::Count:
        return value.IsUint64() ? "" : "is no non-negative integer";
    case Expected::Number:
        return value.IsNumber() ? "" : "is no number";
    case Expected::Boolean:
        return value.IsBool() ? "" : "is no boolean";
    case Expected::String:
        return value.IsString() ? "" : "is no string";
    }
    return "";
}

// The target of a local "$ref" that the compiler follows, or null. Such a reference stands
// for its holder entirely: the compiler passes over the other keywords beside it.
const Value* localTarget(const rapidjson::Document& schema, const Value& holder) {
    const Value* ref = findMember(holder, "$ref");
    if (!ref || !ref->IsString() || ref->GetStringLength() == 0 || ref->GetString()[0] != '#') return nullptr;
    const rapidjson::Pointer pointer(ref->GetString(), ref->GetStringLength());
    if (!pointer.IsValid()) return nullptr;
    return pointer.Get(schema);
}

// The first keyword of a schema, or of a schema it holds or names with a local "$ref", whose
// value is not of the type draft 4 gives it ("" when there is none). Only schemas are
// looked at: in "properties" and the like, a keyword's name is a property's.
std::string keywordTypeProblem(const rapidjson::Document& schema) {
    std::vector<const Value*> work{&schema};
    std::unordered_set<const Value*> seen;
    while (!work.empty()) {
        const Value& value = *work.back();
        work.pop_back();
        if (!value.IsObject() || !seen.insert(&value).second) continue;
        for (const Keyword& keyword : keywords) {
            const Value* member = findMember(value, keyword.name);
            if (!member) continue;
            if (const std::string problem = keywordProblem(*member, keyword.expected, work); !problem.empty())
                return std::string("\"") + keyword.name + "\" " + problem;
        }
        // A remote "$ref" is ignored without a provider.
        if (const Value* target = localTarget(schema, value)) work.push_back(target);
    }
    return "";
}

struct Inclusion {
    const char* keyword;
    const Value* schema;
};

// The schemas the validator applies to the very value a schema checks: those of "allOf",
// "anyOf", "oneOf", "not" and "dependencies", or the target of its "$ref". The keywords
// that go into the level ("properties", "items" and the like) are not among them.
std::vector<Inclusion> inclusionsOf(const rapidjson::Document& schema, const Value& value) {
    std::vector<Inclusion> found;
    if (!value.IsObject()) return found;
    if (const Value* target = localTarget(schema, value)) {
        if (target->IsObject()) found.push_back({"$ref", target});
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
// validator for the same value again and again, until the stack overflows. Recursion
// through a keyword that goes into the level ends with the level. Walked without recursion,
// over every object of the document: each may be compiled as a schema.
std::string inclusionCycleProblem(const rapidjson::Document& schema) {
    enum class Mark { Unseen, OnPath, Done };
    std::unordered_map<const Value*, Mark> marks;
    struct Step {
        const Value* schema;
        std::vector<Inclusion> next;
        std::size_t at = 0;
    };
    std::vector<const Value*> objects{&schema};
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
        path.push_back({start, inclusionsOf(schema, *start)});
        while (!path.empty()) {
            Step& step = path.back();
            if (step.at == step.next.size()) {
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
            path.push_back({inclusion.schema, inclusionsOf(schema, *inclusion.schema)});
        }
    }
    return "";
}

// Why a parsed schema cannot be compiled safely, or "" when it can. The schema compiler
// compiles every object of the document as a schema, follows chains of "$ref" without
// end, reads a "$ref" target as an object whatever it is, reads "patternProperties" as an
// object and the lists of "dependencies" as strings whatever they are, leaves non-object
// subschemas of "not", "allOf", "anyOf", "oneOf" and "items" empty for the validator to
// trip over, clears a property table it never made for an empty "dependencies", counts a
// validator for each repeat of a name in "dependencies" but makes one, and has a
// regular-expression engine that crashes on some patterns; so all of those are refused,
// and so is every schema keyword whose value is not of the type draft 4 gives it, and every
// schema that includes itself without going into the level (the validator recurses on it
// until the stack overflows).
std::string schemaProblem(const rapidjson::Document& schema) {
    // Every object anywhere may be compiled as a schema, so every object is looked at.
    std::vector<const Value*> work{&schema};
    std::vector<const Value*> refHolders;
    while (!work.empty()) {
        const Value& value = *work.back();
        work.pop_back();
        if (value.IsArray()) {
            for (const Value& element : value.GetArray()) work.push_back(&element);
            continue;
        }
        if (!value.IsObject()) continue;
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
            std::unordered_set<std::string> names;
            for (const auto& member : dependencies->GetObject()) {
                if (!names.emplace(member.name.GetString(), member.name.GetStringLength()).second)
                    return "\"dependencies\" names a property twice";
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
        if (const Value* ref = findMember(value, "$ref"); ref && ref->IsString()) refHolders.push_back(&value);
        for (const auto& member : value.GetObject()) work.push_back(&member.value);
    }
    // Local references: each must name an object, and no chain of them may come back.
    for (const Value* holder : refHolders) {
        std::unordered_set<const Value*> chain{holder};
        const Value* at = holder;
        while (true) {
            const Value& ref = (*at)["$ref"];
            const std::string text(ref.GetString(), ref.GetStringLength());
            if (text.empty() || text[0] != '#') break; // remote: ignored without a provider
            rapidjson::Pointer pointer(text.c_str(), text.size());
            if (!pointer.IsValid()) break;
            const Value* target = pointer.Get(schema);
            if (!target || !target->IsObject()) return "\"$ref\": \"" + text + "\" names no schema";
            if (!chain.insert(target).second) return "\"$ref\": \"" + text + "\" refers to itself";
            const Value* next = findMember(*target, "$ref");
            if (!next || !next->IsString()) break;
            at = target;
        }
    }
    if (std::string problem = keywordTypeProblem(schema); !problem.empty()) return problem;
    return inclusionCycleProblem(schema);
}

// The validator's work grows with the level's depth as fast as a schema's alternatives
// multiply: one validator per subschema of "allOf", "anyOf", "oneOf", "not" and
// "dependencies", for every value, each of them with its own for the values inside. Every
// validator of one check, the nested ones included, takes its memory from the check's
// budget, which counts the work: a few units for each allocation and, for each event of the
// level, one for each block alive, as each live validator gets the event; it also caps the
// memory held at once. A check that runs out is abandoned, all its memory freed at once.
// The allowance grows with the level's values, so long levels are checked as before; the
// bound also holds inside one event, where alternatives that name alternatives can multiply
// without a value of the level.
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

    void* Malloc(std::size_t size) {
        if (size == 0) return nullptr;
        charge(unitsPerAllocation);
        if (size > liveLimit - liveBytes) throw Exhausted{};
        void* raw = std::malloc(sizeof(Block) + size);
        if (!raw) throw Exhausted{};
        auto* block = new (raw) Block{this, &blocks, blocks.next, size};
        blocks.next->prev = block;
        blocks.next = block;
        liveBytes += size;
        ++liveBlocks;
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

    // Work that costs no allocation: one event passed to every live validator.
    void chargeEvent() { charge(liveBlocks + 1); }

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
    }

    void release(Block* block) {
        block->prev->next = block->next;
        block->next->prev = block->prev;
        liveBytes -= block->size;
        --liveBlocks;
        std::free(block);
    }

    // A check never holds more than this at once.
    static constexpr std::size_t liveLimit = std::size_t{32} << 20;
    // Making a validator costs more than passing it an event.
    static constexpr std::uint64_t unitsPerAllocation = 4;

    std::uint64_t units = 0;
    std::size_t liveBytes = 0;
    std::uint64_t liveBlocks = 0;
    Block blocks{this, &blocks, &blocks, 0};
};

using BudgetedValidator =
    rapidjson::GenericSchemaValidator<rapidjson::SchemaDocument, rapidjson::BaseReaderHandler<rapidjson::UTF8<>, void>,
                                      ValidationBudget>;

// Passes the level's events to the validator, charging each to the budget first.
class ChargedEvents {
public:
    ChargedEvents(BudgetedValidator& validator, ValidationBudget& budget) : validator(validator), budget(budget) {}

    bool Null() { return charged().Null(); }
    bool Bool(bool b) { return charged().Bool(b); }
    bool Int(int i) { return charged().Int(i); }
    bool Uint(unsigned u) { return charged().Uint(u); }
    bool Int64(std::int64_t i) { return charged().Int64(i); }
    bool Uint64(std::uint64_t u) { return charged().Uint64(u); }
    bool Double(double d) { return charged().Double(d); }
    bool RawNumber(const char* text, SizeType length, bool copy) { return charged().RawNumber(text, length, copy); }
    bool String(const char* text, SizeType length, bool copy) { return charged().String(text, length, copy); }
    bool Key(const char* text, SizeType length, bool copy) { return charged().Key(text, length, copy); }
    bool StartObject() { return charged().StartObject(); }
    bool EndObject(SizeType count) { return charged().EndObject(count); }
    bool StartArray() { return charged().StartArray(); }
    bool EndArray(SizeType count) { return charged().EndArray(count); }

private:
    BudgetedValidator& charged() {
        budget.chargeEvent();
        return validator;
    }
    BudgetedValidator& validator;
    ValidationBudget& budget;
};

// Every value and member name of a document, counted without recursion.
std::uint64_t eventsOf(const Value& document) {
    std::uint64_t count = 0;
    std::vector<const Value*> work{&document};
    while (!work.empty()) {
        const Value& value = *work.back();
        work.pop_back();
        ++count;
        if (value.IsArray())
            for (const Value& element : value.GetArray()) work.push_back(&element);
        if (value.IsObject())
            for (const auto& member : value.GetObject()) {
                ++count;
                work.push_back(&member.value);
            }
    }
    return count;
}

// The allowance: a fixed part, for the validators a schema starts before the first value,
// and a part for each value and name of the level.
constexpr std::uint64_t baseUnits = 500'000;
constexpr std::uint64_t unitsPerEvent = 500;

template <typename Validator>
void reportFailure(const Validator& validator) {
    const char* keyword = validator.GetInvalidSchemaKeyword();
    std::cerr << "Invalid element: " << uriFragment(validator.GetInvalidDocumentPointer()) << '\n'
              << "Type of error:   " << (keyword ? keyword : "") << '\n'
              << "Schema element:  " << uriFragment(validator.GetInvalidSchemaPointer()) << '\n';
}

struct PendingLoad {
    std::string name;
    const rapidjson::SchemaDocument* schema;
};
std::vector<PendingLoad> pendingLoads;
int deferralDepth = 0;

bool loadsMustWait() { return deferralDepth > 0 || PhysicsCore::instance().isDelivering(); }

std::mt19937& spinGenerator() {
    static std::mt19937 generator; // default seed 5489, never reseeded
    return generator;
}

// The object kinds each list knows.
struct ObjectKind {
    const char* type;
    Model* (ModelCache::*model)();
    int health;
    int damage;
    int score;
    bool armed; // enemies: a torpedo instead of counting as a target
};

const ObjectKind obstacleKinds[] = {
    {"red_blood_cell", &ModelCache::getRedBloodCell, 500, 100, -100, false},
};

const ObjectKind enemyKinds[] = {
    {"virus_small", &ModelCache::getSmallVirus, 100, 100, 100, false},
    {"virus_large", &ModelCache::getLargeVirus, 200, 200, 200, false},
    {"tinfoil_goon", &ModelCache::getTinfoilHat, 200, 100, 300, true},
    {"tinfoil_boss", &ModelCache::getTinfoilHat, 1000, 500, 1000, true},
};

struct ArtifactKind {
    const char* type;
    Model* (ModelCache::*model)();
    int damage;
    const char* luaEffect;
};
const ArtifactKind artifactKinds[] = {
    {"health_boost", &ModelCache::getHealthSphere, -500, ""},
    {"weapon_pcannon", &ModelCache::getBannerCube, 0, "addWeaponAmmoForEntity(2,10)"},
    {"invulnerability", &ModelCache::getTorus, 0, "godModeForEntity()"},
};

// Types are compared exactly; an unknown one gives null.
template <typename Kind, std::size_t count>
const Kind* findKind(const Kind (&kinds)[count], const std::string& type) {
    for (const Kind& kind : kinds)
        if (type == kind.type) return &kind;
    return nullptr;
}

const std::vector<CollisionClass> playerAndProjectile = {CollisionClass::Player, CollisionClass::Projectile};

void loadObstacles(const Value& level, World& world) {
    for (const Value* element : elementsOf(memberOrNull(level, "obstacles"))) {
        const std::string id = getString(*element, "id");
        const std::string type = getString(*element, "type");
        const glm::mat4 m = transformMatrix(readTransform(memberOrNull(*element, "transform")));
        const ObjectKind* kind = findKind(obstacleKinds, type);
        if (!kind) continue;
        const int health = readHealth(*element, kind->health);
        const ecs::Entity entity = world.createEntity((world.getModelCache().*kind->model)())
                                       ->location(m)
                                       .name(id)
                                       .physics()
                                       .health(health)
                                       .collision(kind->damage, CollisionClass::Obstacle, playerAndProjectile)
                                       .score(kind->score)
                                       .build();
        // Every red blood cell turns.
        const glm::vec3 spin = nextSpin();
        glm::vec3& torque = world.getRegistry().get<PhysicsComponent>(entity).accumulatedTorque;
        torque += spin;
    }
}

void loadArtifacts(const Value& level, World& world) {
    for (const Value* element : elementsOf(memberOrNull(level, "artifacts"))) {
        const std::string id = getString(*element, "id");
        const std::string type = getString(*element, "type");
        const glm::mat4 m = transformMatrix(readTransform(memberOrNull(*element, "transform")));
        const ArtifactKind* kind = findKind(artifactKinds, type);
        if (!kind) continue;
        world.createEntity((world.getModelCache().*kind->model)())
            ->artifact(std::string(kind->luaEffect))
            .location(m)
            .name(id)
            .physics()
            .collision(kind->damage, CollisionClass::Artifact, {CollisionClass::Player})
            .build();
    }
}

void loadEnemies(const Value& level, World& world) {
    for (const Value* element : elementsOf(memberOrNull(level, "enemies"))) {
        const std::string id = getString(*element, "id");
        const std::string type = getString(*element, "type");
        const glm::mat4 m = transformMatrix(readTransform(memberOrNull(*element, "transform")));
        const ObjectKind* kind = findKind(enemyKinds, type);
        if (!kind) continue;
        const int health = readHealth(*element, kind->health);
        std::unique_ptr<EntityBuilder> builder = world.createEntity((world.getModelCache().*kind->model)());
        builder->location(m)
            .name(id)
            .physics()
            .health(health)
            .collision(kind->damage, CollisionClass::Enemy, playerAndProjectile)
            .score(kind->score);
        if (kind->armed) {
            builder->weapons({Weapon{&weaponTemplates[0], -1, true}});
        } else {
            builder->target();
        }
        builder->build();
    }
}

void loadLights(const Value& level, World& world) {
    for (const Value* element : elementsOf(memberOrNull(level, "lights"))) {
        const std::string id = getString(*element, "id");
        const std::string type = getString(*element, "type");
        const glm::vec3 color = getVec3(*element, "color");
        const LevelTransform transform = readTransform(memberOrNull(*element, "transform"));
        if (type == "directional") {
            world.addDirectionalLight(DirectionalLight{transform.rotation, color});
            continue;
        }
        glm::vec3 attenuation(0.0f);
        if (findMember(*element, "attenuation")) {
            attenuation = getVec3(*element, "attenuation");
        } else {
            std::cerr << "Light " << id << "missing required property attenuation";
        }
        if (type == "point") {
            world.addPointLight(PointLight{color, transform.location, attenuation});
        } else if (type == "spot") {
            const glm::vec2 cone = readNumbers<2>(*element, "cone");
            SpotLight light;
            light.color = color;
            light.position = transform.location;
            light.direction = transform.rotation;
            light.innerConeAngle = cone[0];
            light.outerConeAngle = cone[1];
            light.attenuation = attenuation;
            world.addSpotLight(light);
        }
    }
    world.updateLights(true, true, true);
}

// The vessel's headlight with its depth-only shadow map of the window's size.
SpotLight makeHeadlight(glm::vec3 p, const SettingsComponent& settings) {
    SpotLight light;
    light.color = glm::vec3(20.0f);
    light.position = glm::vec3(p.x, p.y - 0.5f, p.z + 3.0f);
    light.direction = glm::vec3(0.0f, -0.1f, 1.0f);
    light.innerConeAngle = 0.5890486f;
    light.outerConeAngle = 1.1780972f;
    light.attenuation = glm::vec3(0.4f, 0.15f, 0.01f);

    // Without a context (tools, tests, fuzzers) the light has no shadow map to draw into.
    if (glfwGetCurrentContext() == nullptr) return light;
    GLuint framebuffer = 0;
    GLuint texture = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, settings.width, settings.height, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    const float border[] = {1.0f, 1.0f, 1.0f, 1.0f};
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    light.shadowFramebuffer = framebuffer;
    light.shadowDepthTexture = texture;
    light.castsShadow = true;
    return light;
}

void buildLevel(const std::string& name, const rapidjson::SchemaDocument& schema) {
    rapidjson::Document level;
    parseLevelJson(readWholeFile(levelFolder + name + ".json"), level);

    if (!validateLevel(level, schema)) return;
    // A schema that lets anything through still gives no level without an object to read.
    if (!level.IsObject()) {
        std::cerr << "Invalid element: #\nType of error:   type\nSchema element:  #\n";
        return;
    }

    World& world = World::instance();
    ecs::Registry& registry = world.getRegistry();
    const SettingsComponent settings = world.getSettings();

    world.clearLevel();
    registry.emplace<SettingsComponent>(registry.create(), settings);

    loadObstacles(level, world);
    loadArtifacts(level, world);
    loadEnemies(level, world);
    world.getModelCache().prepareParticleEffects();

    const glm::vec3 p = getVec3(memberOrNull(level, "player_start"), "location");
    Model* vessel = world.getModelCache().getVessel();
    world.createEntity(vessel)
        ->player()
        .name("Player")
        .location(p.x, p.y, p.z)
        .physics()
        .collision(1, CollisionClass::Player,
                   {CollisionClass::Artifact, CollisionClass::Enemy, CollisionClass::Obstacle,
                    CollisionClass::Projectile})
        .health(1000)
        .userInput(playerKeyCallback, playerMouseButtonCallback, playerScrollCallback, playerCursorCallback, nullptr)
        .weapons({Weapon{&weaponTemplates[0], -1, true}, Weapon{&weaponTemplates[1], 0, false}})
        .build();

    // The new vessel's headlight is the one that casts the shadow. An earlier level's stays
    // lit where that vessel was; its map would only take memory and, being first, the shadow.
    world.retireShadowMaps();
    SpotLight* headlight = world.addSpotLight(makeHeadlight(p, settings));
    // Without a vessel model the light stays where the vessel started.
    if (vessel) vessel->attachLight(headlight);

    GlyphCache::load();

    const ecs::Entity overlay = world.createEntity(world.getModelCache().getHud())
                                    ->location(0.0f, 0.0f, 0.0f)
                                    .hud(settings.height, settings.width)
                                    .userInput(consoleKeyCallback, nullptr, nullptr, nullptr, consoleCharCallback)
                                    .build();
    registry.get<HudComponent>(overlay).health = healthLabel + "1000";

    loadLights(level, world);

    PhysicsCore::instance().addGroundPlane();

    world.createEntity(world.getModelCache().getBannerCube())
        ->location(glm::scale(glm::mat4(1.0f), glm::vec3(1000.0f, 0.1f, 1000.0f)))
        .name("Floor")
        .build();
}

// Read before main runs, so that no level is ever checked against anything else.
[[maybe_unused]] const rapidjson::SchemaDocument& schemaAtStartUp = levelSchema();

} // namespace

void loadLevel(const std::string& name) { loadLevel(name, levelSchema()); }

void loadLevel(const std::string& name, const rapidjson::SchemaDocument& schema) {
    if (loadsMustWait()) {
        pendingLoads.push_back({name, &schema});
        return;
    }
    buildLevel(name, schema);
}

LevelLoadDeferral::LevelLoadDeferral() { ++deferralDepth; }

LevelLoadDeferral::~LevelLoadDeferral() { --deferralDepth; }

void runDeferredLevelLoad() {
    while (!pendingLoads.empty() && !loadsMustWait()) {
        const PendingLoad next = pendingLoads.front();
        pendingLoads.erase(pendingLoads.begin());
        buildLevel(next.name, *next.schema);
    }
}

bool levelLoadPending() { return !pendingLoads.empty(); }

const rapidjson::SchemaDocument& levelSchema() {
    static const std::unique_ptr<rapidjson::SchemaDocument> schema = loadLevelSchema();
    return *schema;
}

std::unique_ptr<rapidjson::SchemaDocument> loadLevelSchema() { return loadLevelSchema(schemaFile); }

std::unique_ptr<rapidjson::SchemaDocument> loadLevelSchema(const std::string& path) {
    rapidjson::Document document;
    if (!parseLevelJson(readWholeFile(path), document)) {
        std::cerr << '\n';
    } else if (const std::string problem = schemaProblem(document); !problem.empty()) {
        std::cerr << "Level schema " << path << " cannot be used (" << problem << "); every level is accepted\n";
        document.SetNull();
    }
    return std::make_unique<rapidjson::SchemaDocument>(document);
}

void printSchemaError(const rapidjson::SchemaValidator& validator) { reportFailure(validator); }

bool validateLevel(const rapidjson::Value& level, const rapidjson::SchemaDocument& schema) {
    ValidationBudget budget(baseUnits + unitsPerEvent * eventsOf(level));
    try {
        // The validator lives in the budget and is never destroyed: its memory, and that of
        // every validator it started, goes with the budget, also when the check is abandoned
        // halfway through an event.
        auto* validator = new (budget.Malloc(sizeof(BudgetedValidator))) BudgetedValidator(schema, &budget);
        ChargedEvents events(*validator, budget);
        if (level.Accept(events) && validator->IsValid()) return true;
        reportFailure(*validator);
    } catch (const ValidationBudget::Exhausted&) {
        std::cerr << "Level check stopped: checking this level against the level schema takes too much work\n";
    }
    return false;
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

std::string getString(const Value& object, const char* key) {
    const Value* value = findMember(object, key);
    if (!value || !value->IsString()) return "";
    return std::string(value->GetString());
}

glm::vec3 getVec3(const Value& object, const char* key) { return readNumbers<3>(object, key); }

LevelTransform readTransform(const Value& transform) {
    LevelTransform result;
    result.location = getVec3(transform, "location");
    result.rotation = getVec3(transform, "rotation") * 0.017453292f;
    if (findMember(transform, "scale")) result.scale = getVec3(transform, "scale");
    return result;
}

glm::mat4 transformMatrix(const LevelTransform& transform) {
    const glm::mat4 identity(1.0f);
    return glm::translate(identity, transform.location) *
           glm::rotate(identity, transform.rotation.z, glm::vec3(0.0f, 0.0f, 1.0f)) *
           glm::rotate(identity, transform.rotation.y, glm::vec3(0.0f, 1.0f, 0.0f)) *
           glm::rotate(identity, transform.rotation.x, glm::vec3(1.0f, 0.0f, 0.0f)) *
           glm::scale(identity, transform.scale);
}

int readHealth(const Value& object, int defaultHealth) {
    const Value* health = findMember(object, "health");
    if (health && health->IsInt() && health->GetInt() >= 1) return health->GetInt();
    return defaultHealth;
}

glm::vec3 nextSpin() {
    std::mt19937& generator = spinGenerator();
    auto draw = [&generator] {
        const double a = static_cast<double>(generator());
        const double b = static_cast<double>(generator());
        const double u = (a + b * 4294967296.0) / 18446744073709551616.0;
        return static_cast<float>(-5.0 + 10.0 * u);
    };
    glm::vec3 spin;
    spin.z = draw();
    spin.y = draw();
    spin.x = draw();
    return spin;
}
