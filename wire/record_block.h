// The RecordBlock: one record, or the changes of one, as it travels between client and
// server. A 10-byte head, a map of two bits per column, then the values of the columns
// whose code carries bytes, every value taking an even number of bytes.
#pragma once
#include "wire/column_type.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kel {

constexpr size_t kBlockHeadSize = 10;
constexpr size_t kMaxBlockLength = 65534;  // the length word is u16 and always even

namespace BlockFlags {
constexpr uint16_t Deleted = 0x0001;
constexpr uint16_t NewRecord = 0x0002;    // client to server: an appended record
constexpr uint16_t MemosFollow = 0x0004;  // client to server: memo texts follow the block
constexpr uint16_t EndOfData = 0x0008;
constexpr uint16_t BeginOfData = 0x0010;
constexpr uint16_t NoRecord = 0x0020;  // the end-of-data position; nothing else is read
}  // namespace BlockFlags

// The two-bit code of a column in the map.
enum class ChangeCode : uint8_t {
    Empty = 0,      // empty or zero, no bytes
    Short = 1,      // short form
    Long = 2,       // long form
    Unchanged = 3,  // no bytes; only in blocks that update the current record
};

struct BlockHead {
    int32_t recNo = 0;
    uint16_t columnCount = 0;
    uint16_t length = 0;
    uint16_t flags = 0;
};

// Bytes of the column map for n columns: one u16 word per eight columns.
constexpr size_t ColumnMapSize(size_t n) { return 2 * ((n + 7) / 8); }

// The map code of column i.
ChangeCode MapCode(std::span<const uint8_t> map, size_t i);
void SetMapCode(std::span<uint8_t> map, size_t i, ChangeCode code);

// A date text of eight digits (year, month, day) as four bytes: century + 100, year within
// the century + 100, month, day. False for any other text.
bool DateBytesFromText(std::string_view text, std::array<uint8_t, 4>& out);
// A date as a seek, scope or key value carries it: the four bytes of its digits, four zero
// bytes for the empty date (a text that is not eight digits).
std::array<uint8_t, 4> DateValueBytes(std::string_view text);
// The eight digits of a date from its four bytes, each byte two digits; four zero bytes are
// the empty date, eight blanks.
std::array<char, 8> DateTextFromBytes(std::span<const uint8_t, 4> bytes);

// Appends the values of one block. Columns are written in block order, one call each; every
// call chooses the code from the value as the encoder's rules say. Nothing is written past
// `out`: once a value does not fit, the writer fails and Finish returns 0.
class RecordBlockWriter {
public:
    RecordBlockWriter(std::span<uint8_t> out, uint16_t columnCount);

    void Empty();      // code 0
    void Unchanged();  // code 3
    // Trailing blanks are cut; all blanks is code 0. Returns the written text bytes so that
    // the caller can translate them in place (empty when nothing was written).
    std::span<uint8_t> Character(std::string_view text);
    void Int32(int32_t v);
    void Logical(bool v);
    // Eight digits; a text that begins with a blank (or is not a date) is the empty date.
    void Date(std::string_view text);
    void Memo(uint32_t length);
    // wholeNumberForm: the column has 0 decimals, so a small value may travel as i16.
    void Double(double v, bool wholeNumberForm);

    bool ok() const { return ok_; }
    size_t columnsWritten() const { return column_; }
    // Writes the head; returns the block length, or 0 when a value did not fit or the
    // number of columns written differs from the column count.
    size_t Finish(int32_t recNo, uint16_t flags);

private:
    uint8_t* Take(size_t n);  // n bytes for a value (rounded up to even), zeroed
    void Code(ChangeCode code);

    std::span<uint8_t> out_;
    uint16_t columnCount_;
    size_t column_ = 0;
    size_t end_;
    bool ok_;
};

enum class BlockError : uint8_t {
    None,
    TooShort,      // fewer bytes than the head and the map
    BadLength,     // the length word is odd, below head and map, or past the bytes given
    ValuePastEnd,  // a value reaches past the block's length
    UnknownType,   // a column of no known type has a code that carries bytes
    ColumnCount,   // the block describes another number of columns than the reader expects
    BytesLeft,     // the values end before the block's length: one is of another size than its column
};
const char* BlockErrorText(BlockError e);

// How a code 3 is read: as no bytes (changes), or in the form a whole record's decoder gives
// it (character, int32 and memo long form, date four bytes, double i16, logical false).
enum class UnchangedForm : uint8_t {
    NoBytes,
    AsRecord
};

// One column's value as the reader found it. `at` is the offset in the block of the
// value's first byte (its length byte or word for a text); `bytes` the value proper.
struct ColumnValue {
    ColumnType type = ColumnType::Character;
    ChangeCode code = ChangeCode::Empty;
    size_t at = 0;
    std::span<const uint8_t> bytes;

    bool HasBytes() const { return !bytes.empty(); }
    std::string_view Text() const;         // character: the text (no length, no pad)
    int32_t Int32() const;                 // int32: i16 or i32; 0 without bytes
    double Double() const;                 // double: i16 or the 8-byte double; 0.0 without bytes
    bool Logical() const;                  // logical: code 1 true
    uint32_t MemoLength() const;           // memo: u16 or u32; 0 without bytes
    std::array<char, 8> DateText() const;  // date with four bytes
};

// Walks a block: the head and map are checked when it is made, each value when it is read.
// No byte outside the given span, nor past the block's own length, is read.
class RecordBlockReader {
public:
    explicit RecordBlockReader(std::span<const uint8_t> bytes, UnchangedForm form = UnchangedForm::NoBytes);

    BlockError error() const { return error_; }
    bool ok() const { return error_ == BlockError::None; }
    const BlockHead& head() const { return head_; }
    std::span<const uint8_t> block() const { return block_; }  // the block's own bytes
    ChangeCode Code(size_t i) const;
    size_t index() const { return index_; }
    bool AtEnd() const { return index_ >= head_.columnCount; }

    // Reads the next column as `type`; false on an error (then error() tells which), and
    // ColumnCount when every column has been read.
    bool Next(ColumnType type, ColumnValue& out);
    // After the last column: false (BytesLeft) when the values end before the block's length.
    bool End();

private:
    bool Fail(BlockError e);

    std::span<const uint8_t> block_;
    BlockHead head_;
    UnchangedForm form_;
    BlockError error_ = BlockError::None;
    size_t index_ = 0;
    size_t offset_ = 0;
};

// Walks a whole block with the given column types, one per column; the first error, or
// None. A block with another column count than types.size() is ColumnCount; one whose
// values end before its length is BytesLeft.
BlockError CheckRecordBlock(std::span<const uint8_t> bytes, std::span<const ColumnType> types,
                            UnchangedForm form = UnchangedForm::NoBytes);

}  // namespace kel
