/*
 * Replaces the global operator new and delete so that each block freed through delete is first
 * searched for a secret. A FreedHeapScan publishes its secret and its thread while it lives, and
 * Check counts matching frees into a shared hit count that Hits reads.
 */
#include "freed_heap.h"

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace clienttest {

namespace {

std::atomic<const std::string*> g_secret{nullptr};
std::atomic<int> g_hits{0};
// Only frees on the thread that made the scan are counted.
std::thread::id g_thread;

void Check(void* block)
{
    const std::string* secret = g_secret.load();
    if (!block || !secret || std::this_thread::get_id() != g_thread)
        return;
    // The search covers the block's whole usable size, which may exceed the size asked for.
    if (::memmem(block, ::malloc_usable_size(block), secret->data(), secret->size()))
        ++g_hits;
}

}  // namespace

FreedHeapScan::FreedHeapScan(std::string secret) : secret_(std::move(secret))
{
    g_hits = 0;
    g_thread = std::this_thread::get_id();
    // Published last, so Check sees the reset count and the thread first.
    g_secret = &secret_;
}

FreedHeapScan::~FreedHeapScan() { g_secret = nullptr; }

int FreedHeapScan::Hits() const { return g_hits.load(); }

}  // namespace clienttest

void* operator new(std::size_t size)
{
    // A size of 0 becomes 1, so malloc still returns a block.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return ::operator new(size); }

void operator delete(void* block) noexcept
{
    clienttest::Check(block);
    std::free(block);
}

void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete(block); }
