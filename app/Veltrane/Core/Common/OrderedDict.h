#pragma once

#include <QList>

#include <algorithm>
#include <utility>

namespace veltrane {

// A small dictionary that keeps its keys in insertion order (replacing a
// value keeps its place), so that "the first online phone" and every walk
// over the coordinator's tables are the same from run to run. Linear: it
// holds a handful of phones.
template <typename K, typename V>
class OrderedDict {
public:
    using Entry = std::pair<K, V>;

    bool isEmpty() const { return entries_.isEmpty(); }
    qsizetype size() const { return entries_.size(); }
    bool contains(const K& key) const { return find(key) >= 0; }

    // The value under `key`, or a default-made one.
    V value(const K& key) const {
        const qsizetype i = find(key);
        return i >= 0 ? entries_[i].second : V{};
    }
    const V* get(const K& key) const {
        const qsizetype i = find(key);
        return i >= 0 ? &entries_[i].second : nullptr;
    }
    V* get(const K& key) {
        const qsizetype i = find(key);
        return i >= 0 ? &entries_[i].second : nullptr;
    }
    void insert(const K& key, V value) {
        const qsizetype i = find(key);
        if (i >= 0)
            entries_[i].second = std::move(value);
        else
            entries_.append({key, std::move(value)});
    }
    // Removes and returns whether there was an entry.
    bool remove(const K& key) {
        const qsizetype i = find(key);
        if (i < 0) return false;
        entries_.removeAt(i);
        return true;
    }
    // Removes and hands back the value (default-made when absent).
    V take(const K& key) {
        const qsizetype i = find(key);
        if (i < 0) return V{};
        V v = std::move(entries_[i].second);
        entries_.removeAt(i);
        return v;
    }
    void clear() { entries_.clear(); }

    QList<K> keys() const {
        QList<K> result;
        result.reserve(entries_.size());
        for (const auto& e : entries_) result.append(e.first);
        return result;
    }
    QList<V> values() const {
        QList<V> result;
        result.reserve(entries_.size());
        for (const auto& e : entries_) result.append(e.second);
        return result;
    }

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    bool operator==(const OrderedDict&) const = default;

private:
    qsizetype find(const K& key) const {
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
        return it == entries_.end() ? -1 : it - entries_.begin();
    }

    QList<Entry> entries_;
};

} // namespace veltrane
