/*
 * Implements the DBFNTX driver on top of a super method table. ntxOpen checks and locks a local
 * table file, reads its header and field descriptors, and then hands on to the super open. The
 * order-list methods read each index file's header and keep its key, base name and condition flag
 * in a fixed array of up to 16 orders held in the area record after the runtime's Area. That
 * record is reached by casting the Area pointer, which works because Area is NtxArea's first
 * member and ntxStructSize reports NtxArea's size. ownTable fills only the driver's own slots;
 * fnGetFuncTable passes it with the super table to fillFuncTable.
 */
#include "platform/runtime/db/dbfntx.h"

#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/dbfuncs.h"
#include "platform/runtime/stdfuncs.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace rt::db {

namespace {

// Bounds the orders array; ntxOrderListAdd raises the limit error instead of adding a seventeenth
// order.
constexpr int kMaxOrders = 16;
// Generic and sub code pairs handed to openError for a failed open, a corrupt header and a full
// order list.
constexpr uint16_t kGenOpen = 21, kSubOpen = 1001;
constexpr uint16_t kGenCorrupt = 32, kSubCorrupt = 1012;
constexpr uint16_t kGenLimit = 1, kSubLimit = 1026;

// One open index: what ntxOrderInfo answers for it and what chosenOrder matches a bag name
// against.
struct NtxOrder {
    char bag[kNameSize];  // the file's base name, upper-cased
    // One byte beyond the key size so the copied key text can end with a zero.
    char key[kNtxKeySize + 1];
    bool hasCondition;
};

// The area record: the runtime's part first.
struct NtxArea {
    // Must stay first: ntx() casts the runtime's Area pointer straight to NtxArea.
    Area area;
    // The descriptor plus one, so a zero-filled record means no file while descriptor 0 is still
    // stored as 1.
    int fdPlusOne;  // 0: no file
    uint32_t recCount;
    uint16_t orderCount;
    uint16_t focus;  // 1-based; 0 natural order
    NtxOrder orders[kMaxOrders];
};

// Valid only for areas this driver sized through ntxStructSize.
NtxArea* ntx(Area* a) { return reinterpret_cast<NtxArea*>(a); }

// The table this driver defers to; fnGetFuncTable hands its address to fillFuncTable, and every
// superTable() call reads the same static.
MethodTable& superTable()
{
    static MethodTable t{};
    return t;
}

// Little-endian: bytes 0x34, 0x12 give 0x1234; u32 joins two such halves, low half first.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return u16(p) | static_cast<uint32_t>(u16(p + 2)) << 16; }

// A dot counts only after the last separator: "data.v/cust" has none, so ".dbf" or ".ntx" is
// appended; "cust.dbf" is left as is.
bool hasExtension(const std::string& path)
{
    size_t slash = path.find_last_of("\\/:");
    size_t dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// Reads up to n bytes from the start of the file.
std::vector<uint8_t> readHead(int fd, size_t n)
{
    std::vector<uint8_t> buf(n);
    size_t got = 0;
    while (got < n) {
        // pread at explicit offsets leaves the file position alone; the loop stops at end of file
        // or on error, and the shorter buffer it returns is what callers test.
        ssize_t r = pread(fd, buf.data() + got, n - got, static_cast<off_t>(got));
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    buf.resize(got);
    return buf;
}

// The area's error method chooses the answer; a zero answer still becomes kFailure, so an open
// that raised an error never reports success.
Result openError(Area* a, const std::string& file, uint16_t gen, uint16_t sub, const char* description)
{
    ErrorObject e;
    e.genCode = gen;
    e.subCode = sub;
    e.description = description;
    e.filename = file;
    Result r = a->table->error(a, &e);
    return r ? r : kFailure;
}

// 'F' reads as numeric like 'N'; any other letter gives kFieldNone, which defineFields rejects.
uint16_t fieldTypeOf(char letter)
{
    switch (letter) {
    case 'C': return kFieldString;
    case 'N':
    case 'F': return kFieldNumeric;
    case 'L': return kFieldLogical;
    case 'D': return kFieldDate;
    case 'M': return kFieldMemo;
    default: return kFieldNone;
    }
}

// Defines the fields from the descriptors, which end with 0x0D inside the header.
Result defineFields(Area* a, const std::vector<uint8_t>& head)
{
    // First pass counts descriptors up to the 0x0D terminator, and each one must fit whole. A
    // 97-byte header with descriptors at 32 and 64 and 0x0D at 96 gives count 2; a header with no
    // terminator fails.
    size_t count = 0;
    size_t off = kDbfHeaderSize;
    for (; off < head.size() && head[off] != 0x0D; off += kDbfFieldSize) {
        if (off + kDbfFieldSize > head.size())
            return kFailure;
        ++count;
    }
    if (off >= head.size())
        return kFailure;
    // The extent is set from the count before any field is added.
    if (Result r = a->table->setFieldExtent(a, static_cast<uint16_t>(count)))
        return r;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* d = head.data() + kDbfHeaderSize + i * kDbfFieldSize;
        // Twelve zeroed bytes so the 11-byte name always ends with a zero.
        char name[12] = {};
        std::memcpy(name, d, 11);
        // Byte 16 of the descriptor is the length and byte 17 the decimals.
        FieldInfo f{name, fieldTypeOf(static_cast<char>(d[11])), 0, d[16], d[17], 0};
        if (f.type == kFieldNone || !name[0])
            return kFailure;
        if (Result r = a->table->addField(a, &f))
            return r;
    }
    return kSuccess;
}

// The records the header counts lie within the file.
bool recordsFit(int fd, uint16_t headerLen, uint32_t recCount, uint16_t recordLen)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || recordLen == 0)
        return false;
    // 64-bit arithmetic so a large record count times the record length cannot wrap; a zero record
    // length is refused before it.
    return uint64_t{headerLen} + uint64_t{recCount} * recordLen <= static_cast<uint64_t>(st.st_size);
}

Result ntxOpen(Area* a, OpenInfo* info)
{
    if (!info || !info->path)
        return kFailure;
    NtxArea* n = ntx(a);
    std::string path = info->path;
    if (!hasExtension(path))
        path += ".dbf";
    int fd = ::open(path.c_str(), info->readOnly ? O_RDONLY : O_RDWR);
    if (fd < 0)
        return openError(a, path, kGenOpen, kSubOpen, "Open error");
    // Non-blocking: a lock held in the other mode fails at once, setting NETERR() and failing with
    // no error object.
    if (flock(fd, (info->shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        ::close(fd);
        setNetErr(true);
        return kFailure;
    }
    // Kept before the header checks, so a corrupt-file failure still leaves the descriptor for
    // close or release to close.
    n->fdPlusOne = fd + 1;
    std::vector<uint8_t> head = readHead(fd, kDbfHeaderSize);
    if (head.size() < kDbfHeaderSize)
        return openError(a, path, kGenCorrupt, kSubCorrupt, "Corruption detected");
    // Record count at offset 4, header length at 8, record length at 10.
    n->recCount = u32(head.data() + 4);
    uint16_t headerLen = u16(head.data() + 8);
    uint16_t recordLen = u16(head.data() + 10);
    // The second read takes the whole header, field descriptors included, by the length the first
    // read gave.
    head = readHead(fd, headerLen);
    if (head.size() != headerLen || !recordsFit(fd, headerLen, n->recCount, recordLen) ||
        defineFields(a, head) != kSuccess)
        return openError(a, path, kGenCorrupt, kSubCorrupt, "Corruption detected");
    // An empty table starts at both BOF and EOF.
    a->bof = a->eof = n->recCount == 0;
    return superTable().open(a, info);
}

Result ntxClose(Area* a)
{
    NtxArea* n = ntx(a);
    // The super close runs first; the descriptor and the order list go after it.
    Result r = superTable().close(a);
    if (n->fdPlusOne)
        ::close(n->fdPlusOne - 1);
    n->fdPlusOne = 0;
    n->orderCount = n->focus = 0;
    return r;
}

// Closes the file before the super release, without clearing the order counts.
Result ntxRelease(Area* a)
{
    NtxArea* n = ntx(a);
    if (n->fdPlusOne)
        ::close(n->fdPlusOne - 1);
    n->fdPlusOne = 0;
    return superTable().release(a);
}

Result ntxStructSize(Area*, uint16_t* size)
{
    *size = sizeof(NtxArea);
    return kSuccess;
}

Result ntxReccount(Area* a, int32_t* n)
{
    *n = static_cast<int32_t>(ntx(a)->recCount);
    return kSuccess;
}

// "c:\data\cust.ntx" gives "CUST"; ntxOrderListAdd stores this form and chosenOrder compares
// against it.
std::string bagBaseName(const std::string& path) { return upperText(aliasFromPath(path)); }

Result ntxOrderListAdd(Area* a, OrderInfo* oi)
{
    NtxArea* n = ntx(a);
    if (!oi || !oi->bag || !oi->bag->isString())
        return kFailure;
    std::string path = trimRight(oi->bag->asText());
    // A blank bag name adds nothing and still succeeds.
    if (path.empty())
        return kSuccess;
    if (!hasExtension(path))
        path += ".ntx";
    if (n->orderCount >= kMaxOrders)
        return openError(a, path, kGenLimit, kSubLimit, "Too many indexes");
    // The index is opened only to read its header and is closed at once.
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return openError(a, path, kGenOpen, kSubOpen, "Open error");
    std::vector<uint8_t> head = readHead(fd, kNtxHeaderSize);
    ::close(fd);
    const std::optional<NtxHeader> header = readNtxHeader(head);
    if (!header)
        return openError(a, path, kGenCorrupt, kSubCorrupt, "Corruption detected");
    NtxOrder& o = n->orders[n->orderCount++];
    // Zeroing first leaves key and bag terminated after the copies.
    std::memset(&o, 0, sizeof o);
    std::memcpy(o.key, header->key.data(), header->key.size());
    // Cut to kNameSize - 1 characters so the zero fits in bag.
    std::string bag = bagBaseName(path).substr(0, kNameSize - 1);
    std::memcpy(o.bag, bag.c_str(), bag.size() + 1);
    o.hasCondition = header->hasCondition;
    // The first order added becomes the controlling one.
    if (n->focus == 0)
        n->focus = n->orderCount;
    return kSuccess;
}

Result ntxOrderListClear(Area* a)
{
    // Only the counts are reset; the stored entries are overwritten by later adds.
    ntx(a)->orderCount = ntx(a)->focus = 0;
    return kSuccess;
}

// The order an order value names: a number (0 the controlling one) or a bag name;
// none given: the controlling order. 0 when there is none.
uint16_t chosenOrder(NtxArea* n, const Item* order)
{
    // With orders CUST and NAME: "name.ntx" gives 2, 3 gives 0, and 0 or NIL give focus.
    if (!order || order->isNil())
        return n->focus;
    if (order->isString()) {
        std::string name = bagBaseName(trimRight(order->asText()));
        for (uint16_t i = 0; i < n->orderCount; ++i)
            if (name == n->orders[i].bag)
                return i + 1;
        return 0;
    }
    int64_t k = order->asLong();
    if (k == 0)
        return n->focus;
    return k >= 1 && k <= n->orderCount ? static_cast<uint16_t>(k) : 0;
}

Result ntxOrderListFocus(Area* a, OrderInfo* oi)
{
    NtxArea* n = ntx(a);
    // Captured before any change, since the old focus's bag name is the answer.
    std::string previous = n->focus ? n->orders[n->focus - 1].bag : "";
    if (oi && oi->order && !oi->order->isNil()) {
        // Numeric 0 selects natural order here, whereas chosenOrder reads 0 as the controlling
        // order; a name or number that matches nothing leaves the focus unchanged.
        if (oi->order->isNumeric() && oi->order->asLong() == 0)
            n->focus = 0;
        else if (uint16_t k = chosenOrder(n, oi->order))
            n->focus = k;
    }
    if (oi && oi->result)
        *oi->result = Item::text(previous);
    return kSuccess;
}

Result ntxOrderInfo(Area* a, uint16_t code, OrderInfo* oi)
{
    NtxArea* n = ntx(a);
    // Without a result slot there is nothing to answer.
    if (!oi || !oi->result)
        return kSuccess;
    uint16_t k = chosenOrder(n, oi->order);
    const NtxOrder* o = k ? &n->orders[k - 1] : nullptr;
    switch (code) {
    case kOrdExpression: *oi->result = Item::text(o ? o->key : ""); return kSuccess;
    case kOrdName:
    case kOrdBagName: *oi->result = Item::text(o ? o->bag : ""); return kSuccess;
    // 0 when the order value matched nothing.
    case kOrdNumber: *oi->result = Item::integer(k); return kSuccess;
    case kOrdOrderCount: *oi->result = Item::integer(n->orderCount); return kSuccess;
    case kOrdBagExt: *oi->result = Item::text(".ntx"); return kSuccess;
    case kOrdIsCond: *oi->result = Item::logical(o && o->hasCondition); return kSuccess;
    // Codes the driver does not keep go to the super table.
    default: return superTable().orderInfo(a, code, oi);
    }
}

MethodTable ownTable()
{
    MethodTable t{};
    t.open = ntxOpen;
    t.close = ntxClose;
    t.release = ntxRelease;
    t.structSize = ntxStructSize;
    t.reccount = ntxReccount;
    t.orderListAdd = ntxOrderListAdd;
    t.orderListClear = ntxOrderListClear;
    t.orderListFocus = ntxOrderListFocus;
    t.orderInfo = ntxOrderInfo;
    return t;
}

// An empty function, there so the DBFNTX name resolves as a symbol.
void fnDbfNtx() {}

void fnGetFuncTable() { retInt(fillFuncTable(ownTable(), &superTable())); }

const Symbol kSymbols[] = {{"DBFNTX", kScopePublic, fnDbfNtx}, {"DBFNTX_GETFUNCTABLE", kScopePublic, fnGetFuncTable}};

}  // namespace

const Module& dbfntxModule()
{
    static const Module m{"dbfntx", kSymbols, static_cast<uint16_t>(kPcodeVersion)};
    return m;
}

Result registerDbfNtx()
{
    // The module is registered only when its table function is not already known.
    if (!findFunction("DBFNTX_GETFUNCTABLE"))
        registerModule(dbfntxModule());
    Result r = registerDriver("DBFNTX");
    // Results above 1 are returned as they are; 0 and 1 both go on.
    if (r > 1)
        return r;
    // DBFNTX becomes the default only when the default driver name is empty.
    if (!*defaultDriverName())
        setDefaultDriver("DBFNTX");
    return kSuccess;
}

}  // namespace rt::db
