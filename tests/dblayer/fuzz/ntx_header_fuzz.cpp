// Any bytes as the head of a local .ntx file: the reader answers nothing, or a key of
// at most 256 bytes without a NUL, and never reads past the bytes.
#include "platform/runtime/db/ntx_header.h"
#include "tests/support/poison.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy with the bytes after it poisoned, so that a read past them is caught.
    const kel::test::PoisonedCopy bytes({data, size});
    const auto h = rt::db::readNtxHeader(bytes.bytes());
    if (!h)
        return 0;
    if (size < rt::db::kNtxKeyOffset + rt::db::kNtxKeySize || h->key.size() > rt::db::kNtxKeySize ||
        std::find(h->key.begin(), h->key.end(), '\0') != h->key.end())
        std::abort();
    const uint16_t sig = uint16_t(data[0] | data[1] << 8);
    if (h->hasCondition != (sig == rt::db::kNtxSignatureCond))
        std::abort();
    return 0;
}
