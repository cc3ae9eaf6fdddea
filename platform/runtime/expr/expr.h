// Expressions of keys, filters, conditions, relations and macros: compiled once,
// run in the selected work area. A syntax error or an unknown name is raised as a
// runtime error and never ends in a crash; the run then gives NIL and reports
// failure.
#pragma once

#include "platform/runtime/item.h"

#include <memory>
#include <string_view>

namespace rt::expr {

struct Node;

class Compiled {
public:
    explicit Compiled(std::shared_ptr<const Node> root, std::string text);
    const std::string& text() const { return text_; }
    const Node* root() const { return root_.get(); }

private:
    std::shared_ptr<const Node> root_;
    std::string text_;
};

// Error codes the compiler and evaluator raise (subsystem "BASE").
inline constexpr uint16_t kGenSyntax = 7, kSubSyntax = 1449;     // "Syntax error"
inline constexpr uint16_t kGenNoFunc = 12, kSubNoFunc = 1001;    // "Undefined function"
inline constexpr uint16_t kGenNoVar = 14, kSubNoVar = 1003;      // "Variable does not exist"
inline constexpr uint16_t kGenNoAlias = 15, kSubNoAlias = 1002;  // "Alias does not exist"
inline constexpr uint16_t kGenArg = 1;                           // argument errors: 1070 up
inline constexpr uint16_t kGenZeroDiv = 5, kSubZeroDiv = 1340;   // "Zero divisor"

// Compiles a text; nullptr after raising a syntax error.
std::unique_ptr<Compiled> compile(std::string_view text);

// Runs a compiled expression in the current work area. ok (when given) tells
// whether it ran without an error; on an error the value is NIL.
Item run(const Compiled& c, bool* ok = nullptr);

// Compiles and runs at once (the macro operator).
Item evaluate(std::string_view text, bool* ok = nullptr);

// A block that compiles text once and runs it at each call.
Item blockFor(std::string_view text);

// Compiled expressions travel in runtime values as pointers: wrap hands one over,
// fromItem finds it (nullptr otherwise), release frees it.
Item wrap(std::unique_ptr<Compiled> c);
Compiled* fromItem(const Item& v);
void release(Item& v);

}  // namespace rt::expr
