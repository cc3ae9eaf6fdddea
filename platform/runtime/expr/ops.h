// The operators of expressions on runtime values. A value of the wrong type or a
// zero divisor throws EvalError, which the evaluator raises as a runtime error.
#pragma once

#include "platform/runtime/item.h"

#include <cstdint>
#include <string>

namespace rt::expr {

enum class Op : uint8_t {
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Pow,
    Eq,
    ExactEq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Contains,
    And,
    Or,
    Not,
    Neg,
    Plus,
};

struct EvalError {
    uint16_t genCode;
    uint16_t subCode;
    std::string description;
    std::string operation;
};

Item applyBinary(Op op, const Item& a, const Item& b);
Item applyUnary(Op op, const Item& a);
bool truth(const Item& v, const char* operation);  // a logical, else EvalError

// Text comparison as = and < see it: with exact false, b only has to begin a.
int compareText(const std::string& a, const std::string& b, bool exact);

}  // namespace rt::expr
