/*
 * Writes and reads record blocks. A block is a head (record number, column count, block length,
 * flags), then a map with a 2-bit change code per column, then each column's value padded to an
 * even length. RecordBlockWriter needs one value call per column, in column order; each call sets
 * that column's code and appends its bytes. Finish then fills the head, and it fails unless every
 * column was coded and all values fit. RecordBlockReader walks the same layout with one Next per
 * column and its type, and End checks that the values used the whole length.
 */
#include "wire/record_block.h"

#include "wire/byte_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kel {

namespace {

// Integers in this range take two bytes; -32768 and 32767 fall outside it and go out in the
// four-byte form.
constexpr int32_t kShortIntMin = -32767;
constexpr int32_t kShortIntMax = 32766;
constexpr uint32_t kShortMemoLimit = 32767;  // memo lengths from here take four bytes

// Rounds up to even, as every value is padded: 5 becomes 6, and 6 stays 6.
size_t Even(size_t n) { return n + (n & 1); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes a value of this type and form takes, its length prefix included and its pad not;
// for texts the prefix alone (the text's length follows from it). -1 for an unknown type.
int FixedSize(ColumnType type, ChangeCode code)
{
    // A logical value takes no bytes; it lives in the change code alone.
    const bool longForm = code == ChangeCode::Long;
    switch (type) {
    case ColumnType::Character: return longForm ? 2 : 1;
    case ColumnType::Int32: return longForm ? 4 : 2;
    case ColumnType::Logical: return 0;
    case ColumnType::Date: return 4;
    case ColumnType::Memo: return longForm ? 4 : 2;
    case ColumnType::Double: return longForm ? 8 : 2;
    }
    return -1;
}

// The form in which a code 3 of a whole record is read.
ChangeCode RecordFormOfUnchanged(ColumnType type)
{
    // Used only when unchanged codes are read as a record: a Logical reads as false, a Double as a
    // two-byte whole number, and the rest in their long form.
    switch (type) {
    case ColumnType::Logical: return ChangeCode::Long;  // false, no bytes
    case ColumnType::Double: return ChangeCode::Short;  // i16
    default: return ChangeCode::Long;
    }
}

}  // namespace

ChangeCode MapCode(std::span<const uint8_t> map, size_t i)
{
    // Four codes per byte, lowest bits first: column 5 is bits 2-3 of byte 1. A column past the
    // map reads as Empty.
    const size_t byte = i / 4;
    if (byte >= map.size())
        return ChangeCode::Empty;
    return ChangeCode((map[byte] >> (2 * (i % 4))) & 3);
}

void SetMapCode(std::span<uint8_t> map, size_t i, ChangeCode code)
{
    const size_t byte = i / 4;
    if (byte >= map.size())
        return;
    const unsigned shift = 2 * (i % 4);
    // Clears the column's two bits before setting them, so a code can be overwritten. An index
    // past the map is ignored.
    map[byte] = uint8_t((map[byte] & ~(3u << shift)) | (unsigned(code) << shift));
}

bool DateBytesFromText(std::string_view text, std::array<uint8_t, 4>& out)
{
    if (text.size() < 8)
        return false;
    // Only the first eight characters count, and they must all be digits; their ranges are not
    // checked.
    for (size_t i = 0; i < 8; ++i) {
        if (!IsDigit(text[i]))
            return false;
    }
    auto two = [&](size_t at) { return uint8_t((text[at] - '0') * 10 + (text[at + 1] - '0')); };
    // Century and year in century are stored plus 100, so the digits 20 become byte 120.
    out = {uint8_t(two(0) + 100), uint8_t(two(2) + 100), two(4), two(6)};
    return true;
}

std::array<uint8_t, 4> DateValueBytes(std::string_view text)
{
    std::array<uint8_t, 4> bytes{};
    if (!DateBytesFromText(text, bytes))
        bytes = {};
    return bytes;
}

std::array<char, 8> DateTextFromBytes(std::span<const uint8_t, 4> bytes)
{
    std::array<char, 8> text;
    // Four zero bytes are the empty date and read as eight blanks.
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) {
        text.fill(' ');
        return text;
    }
    // Bytes below 100 wrap in the uint8_t subtraction, and % 100 keeps two digits: byte 50 gives
    // 206, which is written as 06.
    const uint8_t parts[4] = {uint8_t(bytes[0] - 100), uint8_t(bytes[1] - 100), bytes[2], bytes[3]};
    for (size_t i = 0; i < 4; ++i) {
        const unsigned v = parts[i] % 100u;
        text[2 * i] = char('0' + v / 10);
        text[2 * i + 1] = char('0' + v % 10);
    }
    return text;
}

RecordBlockWriter::RecordBlockWriter(std::span<uint8_t> out, uint16_t columnCount)
    : out_(out), columnCount_(columnCount), end_(kBlockHeadSize + ColumnMapSize(columnCount)), ok_(end_ <= out.size())
{
    // Head and map are zeroed up front, and values start right after the map. When head and map do
    // not fit, ok_ is false from the start and Finish returns 0.
    if (ok_)
        std::memset(out_.data(), 0, end_);
}

uint8_t* RecordBlockWriter::Take(size_t n)
{
    const size_t need = Even(n);
    // Every value takes an even number of bytes, with its pad byte zeroed. A value that does not
    // fit `out`, or would push the block past kMaxBlockLength, fails the writer, and the writer
    // stays failed.
    if (!ok_ || need > out_.size() - end_ || end_ + need > kMaxBlockLength) {
        ok_ = false;
        return nullptr;
    }
    uint8_t* p = out_.data() + end_;
    std::memset(p, 0, need);
    end_ += need;
    return p;
}

void RecordBlockWriter::Code(ChangeCode code)
{
    // More value calls than columns fail the writer.
    if (column_ >= columnCount_) {
        ok_ = false;
        return;
    }
    if (ok_)
        SetMapCode(out_.subspan(kBlockHeadSize, ColumnMapSize(columnCount_)), column_, code);
    // The column advances even on a failed writer, so each value call still counts once.
    ++column_;
}

void RecordBlockWriter::Empty() { Code(ChangeCode::Empty); }

void RecordBlockWriter::Unchanged() { Code(ChangeCode::Unchanged); }

std::span<uint8_t> RecordBlockWriter::Character(std::string_view text)
{
    // Trailing blanks are not sent. An empty or all-blank text is Empty, with no bytes.
    const size_t last = text.find_last_not_of(' ');
    if (last == std::string_view::npos) {
        Code(ChangeCode::Empty);
        return {};
    }
    const size_t n = last + 1;
    // Too long for either form, so the writer fails. The column is still coded, so the count stays
    // in step.
    if (n > kMaxBlockLength) {
        ok_ = false;
        Code(ChangeCode::Long);
        return {};
    }
    // Up to 255 bytes take a one-byte length, longer texts two bytes. "abc" takes 1 + 3 = 4 bytes,
    // and "ab" takes 1 + 2, padded to 4.
    const bool shortForm = n <= 255;
    Code(shortForm ? ChangeCode::Short : ChangeCode::Long);
    const size_t prefix = shortForm ? 1 : 2;
    uint8_t* p = Take(prefix + n);
    if (!p)
        return {};
    if (shortForm)
        p[0] = uint8_t(n);
    else
        PutU16(p, uint16_t(n));
    std::memcpy(p + prefix, text.data(), n);
    // The span points at the copied text inside `out`; it is empty when the space ran out.
    return {p + prefix, n};
}

void RecordBlockWriter::Int32(int32_t v)
{
    // Zero is Empty and takes no bytes; 100 takes two bytes and 40000 takes four.
    if (v == 0) {
        Code(ChangeCode::Empty);
    } else if (v >= kShortIntMin && v <= kShortIntMax) {
        Code(ChangeCode::Short);
        if (uint8_t* p = Take(2))
            PutU16(p, uint16_t(int16_t(v)));
    } else {
        Code(ChangeCode::Long);
        if (uint8_t* p = Take(4))
            PutU32(p, uint32_t(v));
    }
}

// True is the short code and false the long one, neither with bytes; ColumnValue::Logical reads
// them back the same way.
void RecordBlockWriter::Logical(bool v) { Code(v ? ChangeCode::Short : ChangeCode::Long); }

void RecordBlockWriter::Date(std::string_view text)
{
    std::array<uint8_t, 4> bytes;
    // An empty, blank-led or non-digit date is Empty. Otherwise its four bytes go out under the
    // short code.
    if (text.empty() || text[0] == ' ' || !DateBytesFromText(text, bytes)) {
        Code(ChangeCode::Empty);
        return;
    }
    Code(ChangeCode::Short);
    if (uint8_t* p = Take(4))
        std::memcpy(p, bytes.data(), 4);
}

void RecordBlockWriter::Memo(uint32_t length)
{
    if (length == 0) {
        Code(ChangeCode::Empty);
    } else if (length < kShortMemoLimit) {
        Code(ChangeCode::Short);
        if (uint8_t* p = Take(2))
            PutU16(p, uint16_t(length));
    } else {
        Code(ChangeCode::Long);
        if (uint8_t* p = Take(4))
            PutU32(p, length);
    }
}

void RecordBlockWriter::Double(double v, bool wholeNumberForm)
{
    if (v == 0.0) {
        Code(ChangeCode::Empty);
    } else if (wholeNumberForm && v > -32768.0 && v < 32767.0) {
        Code(ChangeCode::Short);
        if (uint8_t* p = Take(2))
            PutU16(p, uint16_t(int16_t(std::trunc(v))));
    } else {
        Code(ChangeCode::Long);
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        // The double's bits go out as two 32-bit words, low word first; ColumnValue::Double joins
        // them back in that order.
        if (uint8_t* p = Take(8)) {
            PutU32(p, uint32_t(bits));
            PutU32(p + 4, uint32_t(bits >> 32));
        }
    }
}

size_t RecordBlockWriter::Finish(int32_t recNo, uint16_t flags)
{
    // Fails unless every column got exactly one value and nothing overflowed. The head is written
    // last, once the length is known.
    if (!ok_ || column_ != columnCount_)
        return 0;
    uint8_t* p = out_.data();
    PutU32(p, uint32_t(recNo));
    PutU16(p + 4, columnCount_);
    PutU16(p + 6, uint16_t(end_));
    PutU16(p + 8, flags);
    return end_;
}

const char* BlockErrorText(BlockError e)
{
    switch (e) {
    case BlockError::None: return "no error";
    case BlockError::TooShort: return "record block shorter than its head and map";
    case BlockError::BadLength: return "record block length not valid";
    case BlockError::ValuePastEnd: return "record block value past the block's end";
    case BlockError::UnknownType: return "record block value of an unknown column type";
    case BlockError::ColumnCount: return "record block column count not valid";
    case BlockError::BytesLeft:
        return "record block values end before its length (a value of another size than its column)";
    }
    return "record block not valid";
}

std::string_view ColumnValue::Text() const
{
    // Only a Character value has text, and the view points into the block.
    if (type != ColumnType::Character || bytes.empty())
        return {};
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

int32_t ColumnValue::Int32() const
{
    // The value's size picks its form: two bytes are a sign-extended 16-bit number, four bytes a
    // 32-bit one. No bytes (Empty) reads as 0.
    if (bytes.size() == 2)
        return int16_t(GetU16(bytes.data()));
    if (bytes.size() == 4)
        return int32_t(GetU32(bytes.data()));
    return 0;
}

double ColumnValue::Double() const
{
    if (bytes.size() == 2)
        return double(int16_t(GetU16(bytes.data())));
    if (bytes.size() == 8) {
        const uint64_t bits = GetU32(bytes.data()) | (uint64_t(GetU32(bytes.data() + 4)) << 32);
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    return 0.0;
}

// Reads the raw map code, so an Unchanged Logical reads false even when the reader took it as the
// long form.
bool ColumnValue::Logical() const { return code == ChangeCode::Short; }

uint32_t ColumnValue::MemoLength() const
{
    if (bytes.size() == 2)
        return GetU16(bytes.data());
    if (bytes.size() == 4)
        return GetU32(bytes.data());
    return 0;
}

std::array<char, 8> ColumnValue::DateText() const
{
    // Anything but four bytes, an Empty value included, reads as eight blanks.
    if (bytes.size() != 4)
        return {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    return DateTextFromBytes(bytes.first<4>());
}

RecordBlockReader::RecordBlockReader(std::span<const uint8_t> bytes, UnchangedForm form) : form_(form)
{
    // Each failure records its error and leaves block_ empty, so Code then gives Empty for every
    // column.
    if (bytes.size() < kBlockHeadSize) {
        Fail(BlockError::TooShort);
        return;
    }
    head_.recNo = int32_t(GetU32(bytes.data()));
    head_.columnCount = GetU16(bytes.data() + 4);
    head_.length = GetU16(bytes.data() + 6);
    head_.flags = GetU16(bytes.data() + 8);
    offset_ = kBlockHeadSize + ColumnMapSize(head_.columnCount);
    if (bytes.size() < offset_) {
        Fail(BlockError::TooShort);
        return;
    }
    // The length must be even, cover head and map, and lie within the bytes given; bytes past it
    // are ignored.
    if ((head_.length & 1) || head_.length < offset_ || head_.length > bytes.size()) {
        Fail(BlockError::BadLength);
        return;
    }
    block_ = bytes.first(head_.length);
}

bool RecordBlockReader::Fail(BlockError e)
{
    // Only the first error is kept. Returning false lets callers write return Fail(...).
    if (error_ == BlockError::None)
        error_ = e;
    return false;
}

ChangeCode RecordBlockReader::Code(size_t i) const
{
    if (i >= head_.columnCount || block_.empty())
        return ChangeCode::Empty;
    return MapCode(block_.subspan(kBlockHeadSize, ColumnMapSize(head_.columnCount)), i);
}

bool RecordBlockReader::Next(ColumnType type, ColumnValue& out)
{
    if (!ok())
        return false;
    if (AtEnd())
        return Fail(BlockError::ColumnCount);
    const ChangeCode code = Code(index_);
    // The value's offset is recorded before any check, and the column advances even if its value
    // then fails.
    out = ColumnValue{type, code, offset_, {}};
    ++index_;
    ChangeCode form = code;
    // An Unchanged code reads either in the record form or as Empty with no bytes, depending on
    // the form the reader was built with.
    if (code == ChangeCode::Unchanged)
        form = form_ == UnchangedForm::AsRecord ? RecordFormOfUnchanged(type) : ChangeCode::Empty;
    if (form == ChangeCode::Empty)
        return true;
    const int fixed = FixedSize(type, form);
    if (fixed < 0)
        return Fail(BlockError::UnknownType);
    const size_t left = block_.size() - offset_;
    size_t prefix = 0, size = size_t(fixed);
    // For a text, the fixed size is its prefix, and the length is read from that prefix. A long
    // prefix holding 300 takes Even(302) = 302 bytes; a short prefix holding 3 takes 4.
    if (type == ColumnType::Character) {
        if (left < size_t(fixed))
            return Fail(BlockError::ValuePastEnd);
        prefix = size_t(fixed);
        size = form == ChangeCode::Long ? GetU16(block_.data() + offset_) : block_[offset_];
    }
    const size_t taken = Even(prefix + size);
    // Prefix, value and pad must all lie inside the block length.
    if (taken > left)
        return Fail(BlockError::ValuePastEnd);
    out.bytes = block_.subspan(offset_ + prefix, size);
    offset_ += taken;
    return true;
}

bool RecordBlockReader::End()
{
    if (!ok())
        return false;
    // Values that stop short of the length mean some column was read with a different size than it
    // was written, reported as BytesLeft.
    return offset_ == block_.size() || Fail(BlockError::BytesLeft);
}

BlockError CheckRecordBlock(std::span<const uint8_t> bytes, std::span<const ColumnType> types, UnchangedForm form)
{
    RecordBlockReader reader(bytes, form);
    if (!reader.ok())
        return reader.error();
    // The block's column count must match the types given before any value is read.
    if (reader.head().columnCount != types.size())
        return BlockError::ColumnCount;
    ColumnValue v;
    for (ColumnType t : types) {
        if (!reader.Next(t, v))
            return reader.error();
    }
    return reader.End() ? BlockError::None : reader.error();
}

}  // namespace kel
