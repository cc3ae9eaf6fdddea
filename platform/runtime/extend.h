// The extend interface: how a native function reads its parameters and sets its
// return value. Every call of a function pushes a frame; parameters are 1-based.
// A parameter is the caller's own item, so a function that writes it writes the
// caller's variable (passing by reference).
#pragma once

#include "platform/runtime/item.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rt {

using Function = void (*)();

// Calls fn with the given arguments in a new frame and returns what it returned.
Item call(Function fn, std::span<Item> args = {});

int pcount();
Item* param(int n);     // nullptr beyond the count
Type paramType(int n);  // Type::Nil beyond the count
bool isParamNumeric(int n);
bool isParamString(int n);
bool isParamLogical(int n);

std::string parText(int n);  // "" unless a string or memo
int64_t parNum(int n);       // 0 unless numeric
double parDouble(int n);
bool parLogical(int n);   // false unless logical
void* parPointer(int n);  // nullptr unless a pointer

void ret(Item v);
void retNil();
void retLogical(bool v);
void retInt(int32_t v);
void retLong(int64_t v);
void retDouble(double v, int width = 0, int decimals = 0);
void retText(std::string_view v);
void retDate(int32_t julian);

// Only the application's thread may enter the runtime: the first thread that
// calls into it owns it; any other thread aborts the program.
void checkAppThread();

}  // namespace rt
