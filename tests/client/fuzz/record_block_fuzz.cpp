// Fuzz target: any bytes as a record block, read with any column types in both forms of
// the unchanged code. The reader must not read outside the bytes it is given (the bytes
// after them are poisoned), and every
// value it yields must lie inside the block's own length.
#include "tests/support/poison.h"
#include "wire/record_block.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr kel::ColumnType kTypes[] = {kel::ColumnType::Character, kel::ColumnType::Int32, kel::ColumnType::Logical,
                                      kel::ColumnType::Date,      kel::ColumnType::Memo,  kel::ColumnType::Double,
                                      kel::ColumnType(0x802)};

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "record block fuzz: %s\n", what);
        std::abort();
    }
}

void Walk(std::span<const uint8_t> block, const std::vector<kel::ColumnType>& types, kel::UnchangedForm form)
{
    kel::RecordBlockReader reader(block, form);
    kel::ColumnValue v;
    for (kel::ColumnType t : types) {
        if (!reader.Next(t, v))
            break;
        const size_t end = v.bytes.empty() ? v.at : size_t(v.bytes.data() + v.bytes.size() - block.data());
        Check(end <= reader.head().length, "value past the block's length");
        (void)v.Text();
        (void)v.Int32();
        (void)v.Double();
        (void)v.MemoLength();
        (void)v.DateText();
    }
    const kel::BlockError e = kel::CheckRecordBlock(block, types, form);
    Check(reader.ok() || e != kel::BlockError::None, "reader and check disagree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t count = std::min<size_t>(data[0] % 24, size - 1);
    std::vector<kel::ColumnType> types;
    for (size_t i = 0; i < count; ++i)
        types.push_back(kTypes[data[1 + i] % std::size(kTypes)]);
    const kel::test::PoisonedCopy block({data + 1 + count, size - 1 - count});
    Walk(block.bytes(), types, kel::UnchangedForm::NoBytes);
    Walk(block.bytes(), types, kel::UnchangedForm::AsRecord);
    return 0;
}
