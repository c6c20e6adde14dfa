#pragma once
// An insertion-ordered map from a text key to a value, read by key or walked
// in stored order. The catalogue's tables are small and built once, so
// lookups scan; the first entry with a key wins.
#include "common/errors.h"
#include "common/quoting.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sq {

template <typename V>
class OrderedTextMap {
public:
    using Entry = std::pair<std::string, V>;
    using const_iterator = typename std::vector<Entry>::const_iterator;
    OrderedTextMap() = default;
    explicit OrderedTextMap(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    // The value stored under exactly `key`, or nullptr.
    const V *find(std::string_view key) const {
        for (const auto &e : entries_)
            if (e.first == key)
                return &e.second;
        return nullptr;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // The value under exactly `key`; util::KeyError when there is none.
    const V &at(std::string_view key) const {
        if (const V *v = find(key))
            return *v;
        throw util::KeyError(util::quoted(key));
    }
    const V &operator[](std::string_view key) const { return at(key); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.cbegin(); }
    const_iterator end() const { return entries_.cend(); }
    const Entry &entry(std::size_t i) const { return entries_.at(i); }
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        k.reserve(entries_.size());
        for (const auto &e : entries_)
            k.push_back(e.first);
        return k;
    }

private:
    std::vector<Entry> entries_;
};

}  // namespace sq
