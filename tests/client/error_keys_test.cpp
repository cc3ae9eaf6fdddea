/*
 * Expands the X-macro lists KEL_ERROR_TEXT_KEYS and KEL_ERROR_SUB_CODES into checks that each
 * enumerator's number equals the key or code in its row and that ErrorText or ErrorDescription
 * returns that row's text.
 */
#include "wire/error_keys.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kel {
namespace {

TEST(ErrorKeys, EachNameStandsForTheTextTheTablesGiveIt)
{
    const ServerErrorText none;
#define KEL_EXPECT_TEXT_KEY(name, key, text)                                                                           \
    EXPECT_EQ(uint16_t(TextKey::name), key);                                                                           \
    EXPECT_EQ(ErrorText(TextKey::name, none), std::string_view(text)) << #name;
    // Two expectations per listed key, each failure labelled with the stringised enumerator name.
    KEL_ERROR_TEXT_KEYS(KEL_EXPECT_TEXT_KEY)
#undef KEL_EXPECT_TEXT_KEY

#define KEL_EXPECT_SUB_CODE(name, kind, code, text)                                                                    \
    EXPECT_EQ(uint16_t(SubCode::name), code);                                                                          \
    EXPECT_EQ(ErrorDescription(ErrorKind::kind, SubCode::name), std::string_view(text)) << #name;
    KEL_ERROR_SUB_CODES(KEL_EXPECT_SUB_CODE)
#undef KEL_EXPECT_SUB_CODE
}

}  // namespace
}  // namespace kel
