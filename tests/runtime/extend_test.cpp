/*
 * Tests the interface native functions use. rt::call runs a function with a frame of parameters;
 * the function reads them through pcount, param and the typed par* accessors and answers through
 * ret*. Frames nest, a parameter is the caller's own item, registered public names are found
 * without regard to case, and only one thread may enter.
 */
#include "platform/runtime/extend.h"
#include "platform/runtime/line.h"
#include "platform/runtime/symbols.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

void echoSecond()
{
    // Parameters are numbered from 1; with fewer than two the result is NIL.
    if (rt::pcount() < 2)
        return rt::retNil();
    rt::ret(*rt::param(2));
}

void describe()
{
    // On a wrong type the typed accessors give neutral values: text from an integer is "", a
    // number from text is 0, a logical from an integer is false. param(4) is null past pcount.
    std::string s = std::to_string(rt::pcount()) + ":" + rt::parText(1) + ":" + std::to_string(rt::parNum(2)) + ":" +
                    (rt::parLogical(3) ? "T" : "F") + ":" + (rt::param(4) ? "p" : "-");
    rt::retText(s);
}

void setFirst() { *rt::param(1) = rt::Item::text("changed"); }

}  // namespace

TEST(Extend, ParametersAndReturns)
{
    rt::Item args[] = {rt::Item::text("ab"), rt::Item::integer(7), rt::Item::logical(true)};
    EXPECT_EQ(rt::call(describe, args).asText(), "3:ab:7:T:-");
    rt::Item wrong[] = {rt::Item::integer(1), rt::Item::text("7"), rt::Item::integer(1)};
    EXPECT_EQ(rt::call(describe, wrong).asText(), "3::0:F:-");
    EXPECT_TRUE(rt::call(echoSecond).isNil());
}

TEST(Extend, NestedCallsKeepTheirOwnFrames)
{
    rt::Item inner[] = {rt::Item::text("a"), rt::Item::integer(5)};
    rt::Item outer[] = {rt::Item::text("x"), rt::Item::text("y")};
    // Static so the lambda can reach it without a capture.
    static rt::Item* innerArgs;
    innerArgs = inner;
    auto nested = []() {
        rt::Item got = rt::call(echoSecond, std::span<rt::Item>(innerArgs, 2));
        // The outer frame must still be intact after the inner call returns, so parText(2) still
        // sees "y".
        rt::ret(rt::Item::text(got.asLong() == 5 && rt::parText(2) == "y" ? "ok" : "bad"));
    };
    EXPECT_EQ(rt::call(nested, outer).asText(), "ok");
}

TEST(Extend, AParameterIsTheCallersVariable)
{
    rt::Item var = rt::Item::text("before");
    rt::call(setFirst, std::span<rt::Item>(&var, 1));
    EXPECT_EQ(var.asText(), "changed");
}

TEST(Extend, FunctionsAreFoundByNameWithoutRegardToCase)
{
    static const rt::Symbol syms[] = {{"ECHO2", rt::kScopePublic, echoSecond},
                                      {"HIDDEN", rt::kScopeStatic, echoSecond}};
    rt::resetModules();
    rt::registerModule({"ext", syms, rt::kPcodeVersion});
    EXPECT_EQ(rt::findFunction("echo2"), &echoSecond);
    // A static symbol cannot be found by name.
    EXPECT_EQ(rt::findFunction("HIDDEN"), nullptr);
    rt::Item args[] = {rt::Item(), rt::Item::integer(9)};
    EXPECT_EQ(rt::callByName("Echo2", args).asLong(), 9);
    // An unknown name gives NIL.
    EXPECT_TRUE(rt::callByName("NOSUCH").isNil());
    rt::resetModules();
}

TEST(ExtendDeathTest, ASecondThreadMayNotEnter)
{
    // The threadsafe style runs the death test in a freshly started copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            rt::call(echoSecond);
            std::thread([] { rt::call(echoSecond); }).join();
        },
        "second thread");
}
