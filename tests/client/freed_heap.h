// A scan of the C++ heap as it is freed: while a FreedHeapScan lives, every block that
// operator delete frees on the scanning thread is searched for a secret first. The
// test binary that links freed_heap.cpp replaces the global operator new and delete.
#pragma once

#include <string>

namespace clienttest {

class FreedHeapScan {
public:
    explicit FreedHeapScan(std::string secret);
    ~FreedHeapScan();
    FreedHeapScan(const FreedHeapScan&) = delete;
    FreedHeapScan& operator=(const FreedHeapScan&) = delete;

    int Hits() const;  // freed blocks that held the secret

private:
    std::string secret_;
};

}  // namespace clienttest
