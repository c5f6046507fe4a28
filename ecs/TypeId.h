#pragma once
// Compile-time component type ids: 32-bit FNV-1a of "struct " + the type's
// unqualified name. Scripts pass these numbers themselves, so they must not
// depend on the compiler's spelling of namespaces or on link order.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace ecs {

using TypeId = std::uint32_t;

inline constexpr std::uint32_t fnvOffsetBasis = 2166136261u;
inline constexpr std::uint32_t fnvPrime = 16777619u;

constexpr std::uint32_t hashString(std::string_view text, std::uint32_t hash = fnvOffsetBasis) {
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= fnvPrime;
    }
    return hash;
}

namespace detail {

template <typename T>
constexpr std::string_view prettyFunction() {
    return __PRETTY_FUNCTION__;
}

// GCC: "... [with T = ns::Name; std::string_view = ...]", Clang: "... [T = ns::Name]".
constexpr std::string_view templateArgument(std::string_view pretty) {
    constexpr std::string_view marker = "T = ";
    const std::size_t start = pretty.find(marker);
    if (start == std::string_view::npos) {
        return pretty;
    }
    const std::size_t first = start + marker.size();
    std::size_t last = pretty.find(';', first);
    if (last == std::string_view::npos) {
        last = pretty.rfind(']');
    }
    if (last == std::string_view::npos || last < first) {
        last = pretty.size();
    }
    return pretty.substr(first, last - first);
}

// Drops "struct "/"class " and every scope before the last top-level "::",
// so "{anonymous}::Foo", "ns::Foo" and "f()::Foo" all give "Foo".
constexpr std::string_view unqualified(std::string_view name) {
    for (const std::string_view prefix :
         {std::string_view{"struct "}, std::string_view{"class "}, std::string_view{"enum "}}) {
        if (name.substr(0, prefix.size()) == prefix) {
            name.remove_prefix(prefix.size());
        }
    }
    int depth = 0;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '(' || c == '[') {
            ++depth;
        } else if (c == '>' || c == ')' || c == ']') {
            --depth;
        } else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            begin = i + 2;
            ++i;
        }
    }
    return name.substr(begin);
}

template <typename T>
inline constexpr std::string_view typeNameValue = unqualified(templateArgument(prettyFunction<T>()));

template <typename T>
inline constexpr TypeId typeIdValue = hashString(typeNameValue<T>, hashString("struct "));

} // namespace detail

// The unqualified name the id is computed from.
template <typename T>
constexpr std::string_view typeName() {
    return detail::typeNameValue<std::remove_cv_t<T>>;
}

template <typename T>
constexpr TypeId typeId() {
    return detail::typeIdValue<std::remove_cv_t<T>>;
}

} // namespace ecs
