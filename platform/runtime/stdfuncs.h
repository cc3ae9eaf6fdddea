// The runtime's standard string, number and date functions: as plain C++
// functions, and as the public symbols of the module stdModule() (UPPER, STR,
// SUBSTR, PADR, DTOC, TRANSFORM, ...), which expressions, macros and callers by
// name find. Wrong arguments raise generic error 1 (subsystem "BASE") and give NIL.
#pragma once

#include "platform/runtime/item.h"
#include "platform/runtime/symbols.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

const Module& stdModule();

// A function of the standard or the database module by name (no registration
// needed); nullptr when neither has it.
Function builtinFunction(std::string_view name);

// Registers stdModule(), the database module and the DBFNTX module once, and
// adds the start-up step that registers the DBFNTX driver (the default driver
// until a program chooses another) before the INIT procedures run.
void registerRuntimeModules();

// Texts longer than this are refused (string overflow, generic 3).
inline constexpr size_t kMaxText = 16 * 1024 * 1024;

std::string upperText(std::string_view s);
std::string lowerText(std::string_view s);
std::string trimRight(std::string_view s);  // trailing blanks
std::string trimLeft(std::string_view s);   // leading blanks
// side 'L' pads on the left (PADL), 'C' on both (PADC), else on the right (PADR);
// a longer text is cut to n.
std::string padText(std::string_view s, size_t n, char side, char fill = ' ');

// STR(): width and decimals below 0 take the value's own; a number too wide for
// the width gives asterisks.
std::string strNumber(const Item& n, int width = -1, int decimals = -1);
// The runtime's rounding, half away from zero.
double roundDecimals(double v, int decimals);

// DTOC() and CTOD() under SET DATEFORMAT and SET EPOCH; 0 is the empty date.
std::string dateToText(int32_t julian);
int32_t textToDate(std::string_view s);

bool isEmpty(const Item& v);
Item descend(const Item& v);
std::string transform(const Item& v, std::string_view picture);

}  // namespace rt
