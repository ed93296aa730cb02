#pragma once
// What a drain's batch keeps of its messages' gathered writes: one entry per message (the device it came from
// and its value), in the order the messages came, until the batch writes them.

#include <cstdint>
#include <utility>
#include <vector>

namespace kro {

template <class TValue> class TMessageRows {
public:
    using TRow = std::pair<std::int64_t, TValue>;

    void Add(std::int64_t DeviceID, TValue Value) { FRows.emplace_back(DeviceID, std::move(Value)); }
    bool Empty() const { return FRows.empty(); }
    int Size() const { return static_cast<int>(FRows.size()); }
    const std::vector<TRow>& Rows() const { return FRows; }
    // Forgets the first Count entries (they were written).
    void DropFirst(int Count) { FRows.erase(FRows.begin(), FRows.begin() + Count); }
    void Clear() { FRows.clear(); }

private:
    std::vector<TRow> FRows;
};

} // namespace kro
