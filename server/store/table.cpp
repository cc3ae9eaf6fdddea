#include "server/store/table.h"

namespace kelsrv {

Value EmptyValue(const Column& c)
{
    Value v;
    if (c.type == kel::ColumnType::Date)
        v.text.assign(8, ' ');
    return v;
}

}  // namespace kelsrv
