/*
 * Implements the runtime's standard text, number and date functions in two forms. Plain C++
 * helpers take and return strings or items. Language wrappers read their arguments with param(),
 * parText() and parNum(), check the types, and hand back a result through the ret...() calls. A
 * wrapper given a wrong argument calls argError(), which launches a generic error 1 with that
 * function's subcode and then sets NIL. Date text follows SET DATEFORMAT and SET EPOCH, read
 * afresh on every conversion. The wrappers are listed in kStdSymbols, which stdModule() wraps as
 * one module for registration.
 */
#include "platform/runtime/stdfuncs.h"

#include "platform/runtime/error.h"
#include "platform/runtime/line.h"
#include "platform/runtime/set.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

namespace rt {

// ---- plain functions ----

std::string upperText(std::string_view s)
{
    std::string u(s);
    // Only the ASCII letters a to z change; every other byte, including bytes above 127, is copied
    // as it is, whatever the locale.
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return u;
}

std::string lowerText(std::string_view s)
{
    std::string u(s);
    for (char& c : u)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return u;
}

std::string trimRight(std::string_view s)
{
    size_t n = s.size();
    // Only the blank character counts here; tabs and line ends stay.
    while (n > 0 && s[n - 1] == ' ')
        --n;
    return std::string(s.substr(0, n));
}

std::string trimLeft(std::string_view s)
{
    size_t b = 0;
    while (b < s.size() && s[b] == ' ')
        ++b;
    return std::string(s.substr(b));
}

std::string padText(std::string_view s, size_t n, char side, char fill)
{
    // A text at least n long is cut to its first n characters whatever the side, so PADL and PADC
    // also keep the left end.
    if (s.size() >= n)
        return std::string(s.substr(0, n));
    size_t gap = n - s.size();
    // The odd blank of a centred pad goes to the right: "ab" to 7 with 'C' gives a gap of 5, 2
    // blanks on the left and 3 on the right.
    size_t left = side == 'L' ? gap : side == 'C' ? gap / 2 : 0;
    std::string padded;  // built in one block: no temporary copy of the text is left
    padded.reserve(n);
    padded.append(left, fill).append(s).append(gap - left, fill);
    return padded;
}

double roundDecimals(double v, int decimals)
{
    if (!std::isfinite(v))
        return v;
    // std::round rounds halves away from zero, so 1.5 with 0 decimals gives 2 and -2.5 gives -3;
    // negative decimals round to tens, hundreds and so on.
    double p = std::pow(10.0, decimals);
    double r = std::round(v * p) / p;
    // A large decimals count can overflow v * p to infinity; the value then comes back unrounded.
    return std::isfinite(r) ? r : v;
}

namespace {

// The width a number shows in: a double's width counts the digits before its point.
int wholeWidth(const Item& n)
{
    // A width of 0 falls back to 10; a Double of width 10 with 2 decimals then shows in 13 places
    // (10 + point + 2).
    const int width = n.width() > 0 ? n.width() : 10;
    return n.type() == Type::Double && n.decimals() > 0 ? width + 1 + n.decimals() : width;
}

}  // namespace

std::string strNumber(const Item& n, int width, int decimals)
{
    bool integral = n.type() == Type::Integer || n.type() == Type::Long;
    // Decimals left open take 0 when a width was given or the value is integral, otherwise the
    // Double's own count.
    if (decimals < 0)
        decimals = width >= 0 ? 0 : (integral ? 0 : n.decimals());
    if (width < 0)
        width = wholeWidth(n);
    // The width is capped at 255 and decimals at width - 2, so at least one digit and the point
    // fit: width 5 with 4 decimals keeps 3.
    width = std::min(width, 255);
    decimals = std::min(decimals, std::max(width - 2, 0));
    char buf[400];
    // An integral value asked for decimals goes through the double branch instead, so STR(5, 6, 2)
    // gives "  5.00".
    if (integral && decimals == 0)
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n.asLong()));
    else
        std::snprintf(buf, sizeof buf, "%.*f", decimals, roundDecimals(n.asDouble(), decimals));
    std::string s = buf;
    // A number wider than the field becomes asterisks of the field's width, as with 12345 in 3
    // places giving "***"; otherwise the text is right-aligned, so 3.14159 at width 6 and 2
    // decimals gives "  3.14".
    if (s.size() > static_cast<size_t>(width))
        return std::string(width, '*');
    return std::string(width - s.size(), ' ') + s;
}

namespace {

// The date format's fields in order, with their positions.
struct DateLayout {
    // The positions of the first Y, M and D of the format and the length of the year run; month
    // and day are always taken as two characters wide.
    size_t yPos = 0, yLen = 0, mPos = 0, dPos = 0;
    std::string format;
};

DateLayout dateLayout()
{
    DateLayout l;
    // Read on each call, so a changed SET DATEFORMAT applies at the next conversion; it is
    // uppercased so lower-case formats match too.
    l.format = upperText(getSet(Set::DateFormat).asText());
    l.yPos = l.format.find('Y');
    l.mPos = l.format.find('M');
    l.dPos = l.format.find('D');
    // A format that lacks any of the three letters falls back to MM/DD/YY with its fixed
    // positions.
    if (l.yPos == std::string::npos || l.mPos == std::string::npos || l.dPos == std::string::npos) {
        l.format = "MM/DD/YY";
        l.yPos = 6, l.mPos = 0, l.dPos = 3;
    }
    // Counts the consecutive Y's from the first one, at most 4: "DD.MM.YYYY" gives yPos 6 and yLen
    // 4.
    while (l.yPos + l.yLen < l.format.size() && l.format[l.yPos + l.yLen] == 'Y' && l.yLen < 4)
        ++l.yLen;
    return l;
}

// Reads len digits from pos; it gives -1 when a character is past the end or is not a digit, and 0
// for a length of 0.
int digitsAt(std::string_view s, size_t pos, size_t len)
{
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i])))
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

}  // namespace

std::string dateToText(int32_t julian)
{
    // The empty date (julian 0 or below) gives the format with its letters blanked, "  /  /  " for
    // MM/DD/YY.
    DateLayout l = dateLayout();
    std::string out = l.format;
    for (char& c : out)
        if (c == 'Y' || c == 'M' || c == 'D')
            c = ' ';
    if (julian <= 0)
        return out;
    int y, m, d;
    ymdFromJulian(julian, y, m, d);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04d", y);
    // The year is printed with at least four digits and its last yLen digits are kept, so 2024
    // under a YY format shows "24".
    out.replace(l.yPos, l.yLen, buf + 4 - l.yLen);  // the last yLen digits of the year
    std::snprintf(buf, sizeof buf, "%02d", m);
    out.replace(l.mPos, 2, buf);
    std::snprintf(buf, sizeof buf, "%02d", d);
    out.replace(l.dPos, 2, buf);
    return out;
}

int32_t textToDate(std::string_view s)
{
    DateLayout l = dateLayout();
    // The text is read at the format's fixed positions; any non-digit there makes the result 0,
    // the empty date.
    int y = digitsAt(s, l.yPos, l.yLen), m = digitsAt(s, l.mPos, 2), d = digitsAt(s, l.dPos, 2);
    if (y < 0 || m < 0 || d < 0)
        return 0;
    // A year of at most two digits is placed by SET EPOCH: with epoch 1950, "24" becomes 1924,
    // which is below 1950 and so becomes 2024, while "60" stays 1960.
    if (l.yLen <= 2) {
        int epoch = setEpoch();
        y += epoch / 100 * 100;
        if (y < epoch)
            y += 100;
    }
    return julianFromYmd(y, m, d);
}

bool isEmpty(const Item& v)
{
    // A value is empty when it is NIL, .F., zero, the empty date, all-whitespace text (an empty
    // text included), an empty array or a null pointer; a block never is.
    switch (v.type()) {
    case Type::Nil: return true;
    case Type::Logical: return !v.asLogical();
    case Type::Integer:
    case Type::Long:
    case Type::Double: return v.asDouble() == 0;
    case Type::Date: return v.julian() == 0;
    case Type::String:
    case Type::Memo:
        return std::all_of(v.asText().begin(), v.asText().end(),
                           [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    case Type::Array: return v.len() == 0;
    case Type::Block: return false;
    case Type::Pointer: return v.asPointer() == nullptr;
    }
    return true;
}

Item descend(const Item& v)
{
    if (v.isString()) {
        std::string s = v.asText();
        for (char& c : s)
            c = c ? static_cast<char>(256 - static_cast<unsigned char>(c)) : '\0';
        return Item::text(s);
    }
    // Numbers are negated, a Double keeping its width and decimals; dates become the negated
    // julian number as a Long; types outside these give NIL.
    if (v.isNumeric())
        return v.type() == Type::Double ? Item::number(-v.asDouble(), v.width(), v.decimals())
                                        : Item::longNum(-v.asLong());
    if (v.isDate())
        return Item::longNum(-static_cast<int64_t>(v.julian()));
    if (v.isLogical())
        return Item::logical(!v.asLogical());
    return Item();
}

namespace {

// Any other template character is copied literally into the output.
bool isTemplateChar(char c) { return std::string_view("9#ANXL!Y").find(c) != std::string_view::npos; }

std::string transformText(std::string_view s, std::string_view tmpl, bool upper)
{
    std::string src = upper ? upperText(s) : std::string(s);
    if (tmpl.empty())
        return src;
    std::string out;
    size_t i = 0;
    // Each template place takes the next source character, or a blank once the source runs out;
    // extra source characters are dropped. "abc" with "!X-X" gives "Ab-c".
    for (char t : tmpl) {
        if (!isTemplateChar(t)) {
            out += t;
            continue;
        }
        char c = i < src.size() ? src[i++] : ' ';
        out += (t == '!') ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    }
    return out;
}

std::string transformNumber(const Item& v, std::string_view tmpl, bool european)
{
    if (tmpl.empty())
        return strNumber(v);
    size_t dot = tmpl.find('.');
    // Decimals equal the count of 9 and # after the template's point; a template with no point
    // shows no decimals.
    int decimals =
        dot == std::string_view::npos ? 0 : static_cast<int>(std::count_if(tmpl.begin() + dot, tmpl.end(), [](char c) {
            return c == '9' || c == '#';
        }));
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, roundDecimals(std::fabs(v.asDouble()), decimals));
    std::string num = buf;
    // The minus is kept only when the rounded value is non-zero, so -0.001 in "9.99" shows without
    // a sign.
    bool negative = v.asDouble() < 0 && roundDecimals(v.asDouble(), decimals) != 0;
    std::string intDigits = num.substr(0, num.find('.'));
    std::string decDigits = decimals ? num.substr(num.find('.') + 1) : "";
    // A zero integer part is left blank when the template has a point: 0.5 in "999.99" gives "
    // .50".
    if (intDigits == "0" && dot != std::string_view::npos)
        intDigits.clear();
    size_t intEnd = dot == std::string_view::npos ? tmpl.size() : dot;
    std::string out(tmpl);
    // Integer digits fill the digit places from the right; a comma shows only
    // when a digit stands left of it.
    int di = static_cast<int>(intDigits.size()) - 1;
    size_t places = 0;
    // Right to left: 1234.5 in "9,999.99" puts 4, 3, 2 into the digit places, keeps the comma
    // because the 1 remains, then places the 1, giving "1,234.50".
    for (int p = static_cast<int>(intEnd) - 1; p >= 0; --p) {
        char t = tmpl[p];
        if (t == '9' || t == '#') {
            ++places;
            out[p] = di >= 0 ? intDigits[di--] : ' ';
        } else if (t == ',') {
            out[p] = di >= 0 ? (european ? '.' : ',') : ' ';
        }
    }
    // Digits left over, or a negative number with no free place for its minus, turn the whole
    // template into asterisks: 1234 in "999" gives "***".
    if (di >= 0 || (negative && intDigits.size() >= places))
        return std::string(tmpl.size(), '*');
    if (dot != std::string_view::npos) {
        out[dot] = european ? ',' : '.';
        size_t k = 0;
        // The decimal places are filled from the formatted digits, with 0 for any that remain.
        for (size_t p = dot + 1; p < tmpl.size(); ++p)
            if (tmpl[p] == '9' || tmpl[p] == '#')
                out[p] = k < decDigits.size() ? decDigits[k++] : '0';
    }
    if (negative) {
        // The minus goes just left of the first non-blank character, or at position 0 when there
        // is none: -5 in "999" gives " -5".
        size_t first = out.find_first_not_of(' ');
        out[first == 0 || first == std::string::npos ? 0 : first - 1] = '-';
    }
    return out;
}

}  // namespace

std::string transform(const Item& v, std::string_view picture)
{
    std::string funcs, tmpl(picture);
    // A picture starting with '@' has function letters up to the first blank and the template
    // after it: "@! XXX" gives "!" and "XXX", and "@Z" alone has no template.
    if (!picture.empty() && picture[0] == '@') {
        size_t sp = picture.find(' ');
        funcs = upperText(picture.substr(1, sp == std::string_view::npos ? std::string_view::npos : sp - 1));
        tmpl = sp == std::string_view::npos ? "" : std::string(picture.substr(sp + 1));
    }
    auto has = [&](char c) { return funcs.find(c) != std::string::npos; };
    std::string out;
    if (v.isString())
        out = transformText(v.asText(), tmpl, has('!'));
    else if (v.isNumeric()) {
        // With @Z a zero shows as blanks, as wide as the template or, without one, as wide as
        // STR() would show it.
        if (has('Z') && v.asDouble() == 0)
            return std::string(tmpl.empty() ? strNumber(v).size() : tmpl.size(), ' ');
        out = transformNumber(v, tmpl, has('E'));
    } else if (v.isDate())
        out = dateToText(v.julian());
    else if (v.isLogical())
        out = tmpl.find('Y') != std::string::npos ? (v.asLogical() ? "Y" : "N") : (v.asLogical() ? "T" : "F");
    // @B moves the leading blanks to the right while keeping the width.
    if (has('B'))
        out = padText(trimLeft(out), out.size(), 'R');
    return out;
}

// ---- the language functions ----

namespace {

void argError(uint16_t subCode, const char* name)
{
    // Launches a generic error 1 with the caller's subcode and name, then sets NIL as the return
    // value.
    ErrorObject e;
    e.genCode = 1;
    e.subCode = subCode;
    e.description = "Argument error";
    e.operation = name;
    launch(e);
    retNil();
}

bool tooLong(size_t n, const char* name)
{
    // Only counts above kMaxText fail; they raise generic error 3 with subcode 1234, and a true
    // result tells the caller to return at once.
    if (n <= kMaxText)
        return false;
    ErrorObject e;
    e.genCode = 3;
    e.subCode = 1234;
    e.description = "String overflow";
    e.operation = name;
    launch(e);
    retNil();
    return true;
}

// A count argument: negative counts as 0.
size_t countParam(int n) { return static_cast<size_t>(std::max<int64_t>(parNum(n), 0)); }

void fnUpper() { isParamString(1) ? retText(upperText(parText(1))) : argError(1102, "UPPER"); }
void fnLower() { isParamString(1) ? retText(lowerText(parText(1))) : argError(1103, "LOWER"); }
void fnTrim() { isParamString(1) ? retText(trimRight(parText(1))) : argError(1100, "TRIM"); }
void fnLtrim() { isParamString(1) ? retText(trimLeft(parText(1))) : argError(1101, "LTRIM"); }
void fnAlltrim() { isParamString(1) ? retText(trimLeft(trimRight(parText(1)))) : argError(2022, "ALLTRIM"); }

// The first argument may be of any type but must be present. Numbers are shown trimmed of leading
// blanks, dates through dateToText(), and other types pad an empty text. Only the first character
// of a non-empty third argument fills, so PADL("7", 3, "0") gives "007".
void pad(char side, const char* name)
{
    Item* v = param(1);
    if (!v || !isParamNumeric(2))
        return argError(1106, name);
    size_t n = countParam(2);
    if (tooLong(n, name))
        return;
    std::string fill = isParamString(3) && !parText(3).empty() ? parText(3) : " ";
    std::string s = v->isString()    ? v->asText()
                    : v->isNumeric() ? trimLeft(strNumber(*v))
                    : v->isDate()    ? dateToText(v->julian())
                                     : std::string();
    retText(padText(s, n, side, fill[0]));
}
void fnPadr() { pad('R', "PADR"); }
void fnPadl() { pad('L', "PADL"); }
void fnPadc() { pad('C', "PADC"); }

void fnStr()
{
    if (!isParamNumeric(1))
        return argError(1099, "STR");
    // A width of 0 or below takes the value's own width, while a negative decimals argument counts
    // as 0 rather than as not given.
    int width = isParamNumeric(2) ? static_cast<int>(parNum(2)) : -1;
    int dec = isParamNumeric(3) ? static_cast<int>(std::max<int64_t>(parNum(3), 0)) : -1;
    if (width == 0 || width < -1)
        width = -1;
    retText(strNumber(*param(1), width, dec));
}

void fnStrZero()
{
    if (!isParamNumeric(1))
        return argError(1099, "STRZERO");
    int width = isParamNumeric(2) ? static_cast<int>(parNum(2)) : -1;
    int dec = isParamNumeric(3) ? static_cast<int>(std::max<int64_t>(parNum(3), 0)) : -1;
    // Blanks and the minus become zeros, then a minus, if there was one, takes the first place: -5
    // at width 4 goes "  -5", "0005", "-005".
    std::string s = strNumber(*param(1), width <= 0 ? -1 : width, dec);
    bool negative = s.find('-') != std::string::npos;
    for (char& c : s)
        if (c == ' ' || c == '-')
            c = '0';
    if (negative && !s.empty() && s[0] != '*')
        s[0] = '-';
    retText(s);
}

void fnVal()
{
    if (!isParamString(1))
        return argError(1098, "VAL");
    // Leading blanks and one sign are read, then digits with at most one point, stopping at the
    // first other character: "12.50abc" gives 12.5 with 2 decimals.
    std::string s = trimLeft(parText(1));
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        neg = s[i++] == '-';
    double v = 0;
    int dec = 0;
    bool dot = false;
    for (; i < s.size(); ++i) {
        if (s[i] == '.' && !dot) {
            dot = true;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            break;
        v = v * 10 + (s[i] - '0');
        if (dot)
            ++dec;
    }
    v /= std::pow(10.0, dec);
    if (neg)
        v = -v;
    // Text without a point gives a Long while its magnitude stays below 1e15; text with no digits
    // gives 0.
    if (!dot && std::fabs(v) < 1e15)
        retLong(static_cast<int64_t>(v));
    else
        retDouble(v, 0, dec);
}

void fnSubstr()
{
    if (!isParamString(1) || !isParamNumeric(2))
        return argError(1110, "SUBSTR");
    const std::string s = parText(1);
    int64_t start = parNum(2), size = static_cast<int64_t>(s.size());
    // A negative start counts from the end and is clamped to 1, and a start of 0 counts as 1.
    // SUBSTR("hello", -3, 2) starts at 3 and gives "ll". A length past the end is clamped by
    // substr().
    if (start < 0)
        start = std::max<int64_t>(size + start + 1, 1);
    if (start == 0)
        start = 1;
    if (start > size)
        return retText("");
    int64_t len = isParamNumeric(3) ? parNum(3) : size;
    if (len <= 0)
        return retText("");
    retText(std::string_view(s).substr(static_cast<size_t>(start - 1), static_cast<size_t>(len)));
}

void fnLeft()
{
    if (!isParamString(1) || !isParamNumeric(2))
        return argError(1124, "LEFT");
    // A count beyond the text's length returns the whole text, since substr() clamps it.
    retText(parText(1).substr(0, countParam(2)));
}

void fnRight()
{
    if (!isParamString(1) || !isParamNumeric(2))
        return argError(1125, "RIGHT");
    std::string s = parText(1);
    // The count is clamped to the text's length, so the subtraction below cannot pass the start.
    size_t n = std::min(countParam(2), s.size());
    retText(s.substr(s.size() - n));
}

void fnLen()
{
    Item* v = param(1);
    // Only texts and arrays have a length here; any other type raises error 1111.
    if (!v || (!v->isString() && !v->isArray()))
        return argError(1111, "LEN");
    retLong(static_cast<int64_t>(v->len()));
}

// A missing argument counts as empty.
void fnEmpty() { retLogical(param(1) ? isEmpty(*param(1)) : true); }
void fnDescend() { ret(param(1) ? descend(*param(1)) : Item()); }

void fnDtos()
{
    if (paramType(1) != Type::Date)
        return argError(1120, "DTOS");
    retText(param(1)->asDateText());
}
void fnDtoc()
{
    if (paramType(1) != Type::Date)
        return argError(1118, "DTOC");
    retText(dateToText(param(1)->julian()));
}
void fnCtod()
{
    if (!isParamString(1))
        return argError(1119, "CTOD");
    retDate(textToDate(parText(1)));
}
// A non-text argument is handled as an empty text.
void fnStod() { ret(Item::dateText(isParamString(1) ? parText(1) : "")); }

int32_t today()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r, from POSIX, gives the current date in the local time zone.
    localtime_r(&t, &tm);
    return julianFromYmd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}
void fnDate() { retDate(today()); }

void datePart(int which, uint16_t sub, const char* name)
{
    if (paramType(1) != Type::Date)
        return argError(sub, name);
    int32_t j = param(1)->julian();
    // The empty date gives 0 for year, month and day alike.
    if (!j)
        return retInt(0);
    int y, m, d;
    ymdFromJulian(j, y, m, d);
    retInt(which == 0 ? y : which == 1 ? m : d);
}
void fnYear() { datePart(0, 1112, "YEAR"); }
void fnMonth() { datePart(1, 1113, "MONTH"); }
void fnDay() { datePart(2, 1114, "DAY"); }

void fnAsc()
{
    if (!isParamString(1))
        return argError(1107, "ASC");
    std::string s = parText(1);
    // The first byte is read as unsigned, so the result lies in 0 to 255; an empty text gives 0.
    retInt(s.empty() ? 0 : static_cast<unsigned char>(s[0]));
}
void fnChr()
{
    if (!isParamNumeric(1))
        return argError(1104, "CHR");
    // Only the low 8 bits count: CHR(321) gives the same text as CHR(65).
    retText(std::string(1, static_cast<char>(parNum(1) & 0xFF)));
}

void fnAt()
{
    if (!isParamString(1) || !isParamString(2))
        return argError(1108, "AT");
    std::string n = parText(1), h = parText(2);
    // The first argument is searched for in the second; an empty search text gives 0, and a match
    // gives a 1-based position.
    size_t p = n.empty() ? std::string::npos : h.find(n);
    retInt(p == std::string::npos ? 0 : static_cast<int32_t>(p + 1));
}
void fnRat()
{
    if (!isParamString(1) || !isParamString(2))
        return argError(1108, "RAT");
    std::string n = parText(1), h = parText(2);
    // Same as AT() but finds the last occurrence.
    size_t p = n.empty() ? std::string::npos : h.rfind(n);
    retInt(p == std::string::npos ? 0 : static_cast<int32_t>(p + 1));
}

void fnReplicate()
{
    if (!isParamString(1) || !isParamNumeric(2))
        return argError(1106, "REPLICATE");
    std::string s = parText(1);
    size_t n = countParam(2);
    // The length is checked before any allocation; a count above kMaxText is passed on by itself,
    // so n * s.size() is not formed for it. An empty text gives "" with no error.
    if (!s.empty() && tooLong(n > kMaxText ? n : n * s.size(), "REPLICATE"))
        return;
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n && !s.empty(); ++i)
        out += s;
    retText(out);
}
void fnSpace()
{
    if (!isParamNumeric(1))
        return argError(1105, "SPACE");
    size_t n = countParam(1);
    if (tooLong(n, "SPACE"))
        return;
    retText(std::string(n, ' '));
}

void fnInt()
{
    if (!isParamNumeric(1))
        return argError(1090, "INT");
    Item* v = param(1);
    // Integer and Long values come back unchanged; a Double is truncated toward zero, so INT(-2.7)
    // gives -2.
    if (v->type() != Type::Double)
        return ret(*v);
    double t = std::trunc(v->asDouble());
    // A result beyond the Long range stays a Double.
    if (std::fabs(t) < 9.2e18)
        return retLong(static_cast<int64_t>(t));
    retDouble(t);
}
void fnRound()
{
    if (!isParamNumeric(1) || !isParamNumeric(2))
        return argError(1094, "ROUND");
    int d = static_cast<int>(parNum(2));
    // Negative decimals round left of the point but are shown with 0 decimals; ROUND(2.5, 0) gives
    // 3.
    retDouble(roundDecimals(parDouble(1), d), 0, std::max(d, 0));
}
void fnAbs()
{
    if (!isParamNumeric(1))
        return argError(1089, "ABS");
    Item* v = param(1);
    if (v->type() == Type::Double)
        return retDouble(std::fabs(v->asDouble()), v->width(), v->decimals());
    retLong(v->asLong() < 0 ? -v->asLong() : v->asLong());
}
void minMax(bool max, uint16_t sub, const char* name)
{
    Item *a = param(1), *b = param(2);
    // On a tie MAX returns the first argument and MIN the second. A number paired with a date, or
    // any other type, raises the error.
    if (a && b && a->isNumeric() && b->isNumeric())
        return ret((a->asDouble() >= b->asDouble()) == max ? *a : *b);
    if (a && b && a->isDate() && b->isDate())
        return ret((a->julian() >= b->julian()) == max ? *a : *b);
    argError(sub, name);
}
void fnMax() { minMax(true, 1093, "MAX"); }
void fnMin() { minMax(false, 1092, "MIN"); }

void fnIif()
{
    if (!isParamLogical(1))
        return argError(1066, "IIF");
    // Only the chosen branch's argument is returned; a missing one gives NIL.
    Item* v = param(parLogical(1) ? 2 : 3);
    ret(v ? *v : Item());
}

void fnTransform()
{
    Item* v = param(1);
    if (!v || !isParamString(2))
        return argError(1122, "TRANSFORM");
    retText(transform(*v, parText(2)));
}

void fnValtype() { retText(std::string(1, param(1) ? param(1)->typeLetter() : 'U')); }

// SET(nSet, [xNew]): the setting as it was before the call; NIL for an unknown number.
void fnSet()
{
    // A non-numeric argument, or a number outside 1 to 255, gives NIL without an error.
    int64_t n = isParamNumeric(1) ? parNum(1) : 0;
    std::optional<Set> s = n > 0 && n <= 255 ? setByNumber(static_cast<int>(n)) : std::nullopt;
    if (!s)
        return retNil();
    // With a second argument setSet() stores it, or ignores it when its type is wrong; in either
    // case the previous value comes back.
    ret(pcount() >= 2 ? setSet(*s, *param(2)) : getSet(*s));
}

// RTRIM, PAD and IF are aliases of TRIM, PADR and IIF; every entry is public, so findFunction()
// can reach it.
const Symbol kStdSymbols[] = {
    {"UPPER", kScopePublic, fnUpper},
    {"LOWER", kScopePublic, fnLower},
    {"TRIM", kScopePublic, fnTrim},
    {"RTRIM", kScopePublic, fnTrim},
    {"LTRIM", kScopePublic, fnLtrim},
    {"ALLTRIM", kScopePublic, fnAlltrim},
    {"PADR", kScopePublic, fnPadr},
    {"PAD", kScopePublic, fnPadr},
    {"PADL", kScopePublic, fnPadl},
    {"PADC", kScopePublic, fnPadc},
    {"STR", kScopePublic, fnStr},
    {"STRZERO", kScopePublic, fnStrZero},
    {"VAL", kScopePublic, fnVal},
    {"SUBSTR", kScopePublic, fnSubstr},
    {"LEFT", kScopePublic, fnLeft},
    {"RIGHT", kScopePublic, fnRight},
    {"LEN", kScopePublic, fnLen},
    {"EMPTY", kScopePublic, fnEmpty},
    {"DESCEND", kScopePublic, fnDescend},
    {"DTOS", kScopePublic, fnDtos},
    {"DTOC", kScopePublic, fnDtoc},
    {"CTOD", kScopePublic, fnCtod},
    {"STOD", kScopePublic, fnStod},
    {"DATE", kScopePublic, fnDate},
    {"YEAR", kScopePublic, fnYear},
    {"MONTH", kScopePublic, fnMonth},
    {"DAY", kScopePublic, fnDay},
    {"ASC", kScopePublic, fnAsc},
    {"CHR", kScopePublic, fnChr},
    {"AT", kScopePublic, fnAt},
    {"RAT", kScopePublic, fnRat},
    {"REPLICATE", kScopePublic, fnReplicate},
    {"SPACE", kScopePublic, fnSpace},
    {"INT", kScopePublic, fnInt},
    {"ROUND", kScopePublic, fnRound},
    {"ABS", kScopePublic, fnAbs},
    {"MAX", kScopePublic, fnMax},
    {"MIN", kScopePublic, fnMin},
    {"IIF", kScopePublic, fnIif},
    {"IF", kScopePublic, fnIif},
    {"TRANSFORM", kScopePublic, fnTransform},
    {"VALTYPE", kScopePublic, fnValtype},
    {"SET", kScopePublic, fnSet},
};

}  // namespace

const Module& stdModule()
{
    // Built once, carrying kPcodeVersion so that registerModule() accepts it.
    static const Module m{"stdfuncs", kStdSymbols, static_cast<uint16_t>(kPcodeVersion)};
    return m;
}

}  // namespace rt
