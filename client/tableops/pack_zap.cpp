// Pack and zap: refused on a read-only or shared area; the record changes go first,
// and after the server's success the area forgets what it knew of the old records
// before it goes to the top.
#include "client/cache/record_cache.h"
#include "client/drivers/client_area.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/tableops/table_op_exchange.h"
#include "client/tableops/table_ops.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/frame.h"

namespace kel {

using rt::db::Area;
using rt::db::Result;

namespace {

struct WholeTableOp {
    uint16_t code;
    uint16_t operation;
    uint16_t sharedDetail;
};

constexpr WholeTableOp kPack{REQ_PACK, TextKey::DbPack, TextKey::CannotPackSharedTable};
constexpr WholeTableOp kZap{REQ_ZAP, TextKey::DbZap, TextKey::CannotZapSharedTable};

// The cached records, key number and key count, and the record count all describe the
// table before the operation: a zapped table has no records, a packed one has its count
// asked again when it is needed.
void ForgetOldRecords(ClientArea* c, bool zapped)
{
    CacheReset(c, false);
    c->areaState &= ~(kAreaStateKeyNoValid | kAreaStateKeyCountValid | kAreaStateRecCount);
    c->lastRecNo = 0;
    if (zapped) {
        c->areaState |= kAreaStateRecCount;
        c->atPhantom = 1;
        c->recNo = 1;
    }
}

Result Run(Area* a, const WholeTableOp& op)
{
    ClientArea* c = AsClient(a);
    if (c->areaFlags & kAreaFlagReadOnly)
        return NotDone(RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidReadonlyWorkareaOperation, 0, 0));
    if (c->areaFlags & kAreaFlagShared)
        return NotDone(
            RaiseClientError(c, ErrorKind::KEL, SubCode::ExclusiveOpenRequired, op.operation, op.sharedDetail));
    if (Result r = a->table->goCold(a))
        return r;
    PutRequestArgs(0, 0, 0, 0);
    if (Result r = ExecCmdDone(op.code, int16_t(a->areaNo - 1), uint16_t(kHeaderSize)))
        return r;
    ForgetOldRecords(c, op.code == REQ_ZAP);
    return a->table->goTop(a);
}

}  // namespace

Result Pack(Area* a) { return Run(a, kPack); }

Result Zap(Area* a) { return Run(a, kZap); }

}  // namespace kel
