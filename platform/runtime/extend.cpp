/*
 * Keeps a stack of call frames so a native function can read the arguments and set the return
 * value of the call that runs it. call() pushes a frame, runs the function, takes the frame's
 * return value and pops the frame, and the pop happens even when the function throws. param, the
 * par* and the ret* functions all work on the top frame. call() enters through checkAppThread
 * first.
 */
#include "platform/runtime/extend.h"

#include "platform/runtime/vm.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace rt {

namespace {

// args views the caller's items, so a write through param() reaches them. ret starts as NIL.
struct Frame {
    std::span<Item> args;
    Item ret;
};

std::vector<Frame>& frames()
{
    static std::vector<Frame> f;
    return f;
}

Frame& top()
{
    auto& f = frames();
    if (f.empty()) {
        // Outside any call, readers see zero parameters and ret writes land in this scratch frame,
        // which is cleared on each use so nothing carries over.
        static Frame none;
        none = Frame{};
        return none;
    }
    return f.back();
}

}  // namespace

void checkAppThread()
{
    // The first caller's id is stored by compare-and-swap. A later caller passes only when the
    // stored id is its own.
    static std::atomic<std::thread::id> owner{};
    std::thread::id self = std::this_thread::get_id();
    std::thread::id expected{};
    if (owner.compare_exchange_strong(expected, self) || expected == self)
        return;
    std::fputs("runtime entered from a second thread\n", stderr);
    std::abort();
}

Item call(Function fn, std::span<Item> args)
{
    checkAppThread();
    frames().push_back(Frame{args, Item()});
    struct Pop {
        ~Pop() { frames().pop_back(); }
    };
    Item result;
    {
        Pop pop;
        fn();
        // The return value must be moved out before Pop's destructor removes the frame.
        result = std::move(frames().back().ret);
    }
    // Back in a procedure that the runtime started: between two of its statements.
    if (frames().size() == 1)
        atSafePoint();
    return result;
}

int pcount() { return static_cast<int>(top().args.size()); }

Item* param(int n)
{
    auto& a = top().args;
    // Parameters are 1-based, so param(1) is args[0]; 0 or a number past the count gives nullptr.
    if (n < 1 || static_cast<size_t>(n) > a.size())
        return nullptr;
    return &a[n - 1];
}

Type paramType(int n)
{
    Item* p = param(n);
    return p ? p->type() : Type::Nil;
}

bool isParamNumeric(int n)
{
    Item* p = param(n);
    return p && p->isNumeric();
}
bool isParamString(int n)
{
    Item* p = param(n);
    return p && p->isString();
}
bool isParamLogical(int n)
{
    Item* p = param(n);
    return p && p->isLogical();
}

std::string parText(int n)
{
    Item* p = param(n);
    return p ? p->asText() : std::string();
}
int64_t parNum(int n)
{
    Item* p = param(n);
    return p ? p->asLong() : 0;
}
double parDouble(int n)
{
    Item* p = param(n);
    return p ? p->asDouble() : 0;
}
bool parLogical(int n)
{
    Item* p = param(n);
    return p && p->asLogical();
}
void* parPointer(int n)
{
    Item* p = param(n);
    return p ? p->asPointer() : nullptr;
}

void ret(Item v) { top().ret = std::move(v); }
void retNil() { ret(Item()); }
void retLogical(bool v) { ret(Item::logical(v)); }
void retInt(int32_t v) { ret(Item::integer(v)); }
void retLong(int64_t v) { ret(Item::longNum(v)); }
void retDouble(double v, int width, int decimals) { ret(Item::number(v, width, decimals)); }
void retText(std::string_view v) { ret(Item::text(v)); }
void retDate(int32_t julian) { ret(Item::date(julian)); }

}  // namespace rt
