#include "client/records/column_values.h"

#include "client/drivers/client_area.h"
#include "platform/runtime/memory.h"

namespace kel {

namespace {

void TwoDigits(unsigned v, char* out)
{
    out[0] = char('0' + (v / 10) % 10);
    out[1] = char('0' + v % 10);
}

unsigned TwoDigitsAt(const char* text) { return unsigned(text[0] - '0') * 10 + unsigned(text[1] - '0'); }

}  // namespace

void DateTextFromWire(const uint8_t* bytes, char* text)
{
    TwoDigits(uint8_t(bytes[0] - 100) % 100, text);
    TwoDigits(uint8_t(bytes[1] - 100) % 100, text + 2);
    TwoDigits(bytes[2] % 100, text + 4);
    TwoDigits(bytes[3] % 100, text + 6);
    text[8] = '\0';
}

void DateTextToWire(const char* text, uint8_t* bytes)
{
    bytes[0] = uint8_t(TwoDigitsAt(text) + 100);
    bytes[1] = uint8_t(TwoDigitsAt(text + 2) + 100);
    bytes[2] = uint8_t(TwoDigitsAt(text + 4));
    bytes[3] = uint8_t(TwoDigitsAt(text + 6));
}

void FreeMemoText(ColumnSlot& col)
{
    if (col.flags & ColumnFlags::OwnsMemo)
        rt::release(col.ref);
    col.ref = nullptr;
    col.flags &= ~ColumnFlags::OwnsMemo;
}

}  // namespace kel
