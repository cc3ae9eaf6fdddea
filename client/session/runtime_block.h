// A block of the runtime's allocator with one owner. It goes back to the allocator,
// its bytes wiped first, when the owner is reset, assigned over or destroyed: the
// blocks of the session hold frames with passwords in them and the server's texts.
#pragma once

#include "client/session/wipe.h"
#include "platform/runtime/memory.h"

#include <cstddef>
#include <utility>

namespace kel {

template <class T>
class RuntimeBlock {
public:
    RuntimeBlock() = default;
    RuntimeBlock(RuntimeBlock&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
    {}
    RuntimeBlock& operator=(RuntimeBlock&& other) noexcept
    {
        if (this != &other) {
            reset();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~RuntimeBlock() { reset(); }

    // `count` elements, or an empty block when memory runs out.
    static RuntimeBlock AllocateOrNull(size_t count)
    {
        RuntimeBlock b;
        b.data_ = static_cast<T*>(rt::allocateOrNull(count * sizeof(T)));
        b.size_ = b.data_ ? count * sizeof(T) : 0;
        return b;
    }

    // `count` elements; without memory the program ends with the runtime's error.
    static RuntimeBlock Allocate(size_t count)
    {
        RuntimeBlock b;
        b.data_ = static_cast<T*>(rt::allocate(count * sizeof(T)));
        b.size_ = count * sizeof(T);
        return b;
    }

    T* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

    void reset()
    {
        Wipe(data_, size_);
        rt::release(data_);
        data_ = nullptr;
        size_ = 0;
    }

private:
    T* data_ = nullptr;
    size_t size_ = 0;  // bytes
};

}  // namespace kel
