// DBFNTX: local table headers, index key expressions, sharing conflicts.
#include "memdriver.h"

#include "dbf_fixture.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/dbfntx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace rt;
using namespace rt::db;
using memdrv::errors;
using memdrv::fn;
using namespace dbffixture;

namespace {

// Each test starts from a fresh runtime with DBFNTX registered, and gets its own temporary
// directory named after the process id and the test's name, so tests never share files on disk.
class Ntx : public testing::Test {
protected:
    void SetUp() override
    {
        memdrv::freshRuntime();
        // The test stops here unless registering the driver returns 0, because every later step
        // opens files through DBFNTX.
        ASSERT_EQ(registerDbfNtx(), 0);
        dir_ = std::filesystem::temp_directory_path() / ("dbfntx_" + std::to_string(getpid()) + "_" +
                                                         testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        // cust.dbf has a numeric CUSTNO of width 6, a character NAME of width 20 and a date SINCE
        // of width 8, with a header record count of 42. OpensTheTableFromItsHeader reads each of
        // these values back.
        writeDbf(path("cust.dbf"), {{"CUSTNO", 'N', 6, 0}, {"NAME", 'C', 20, 0}, {"SINCE", 'D', 8, 0}}, 42);
        writeNtx(path("cust.ntx"), "CUSTNO");
        // Only name.ntx is written with kNtxSignatureCond, so DBORDERINFO(kOrdIsCond) must be true
        // for it and false for cust.ntx.
        writeNtx(path("name.ntx"), "UPPER(NAME)+DTOS(SINCE)", kNtxSignatureCond);
    }
    void TearDown() override
    {
        // freshRuntime closes every area before remove_all runs, so no open table or index still
        // points into the directory when it is deleted.
        memdrv::freshRuntime();
        std::filesystem::remove_all(dir_);
    }
    // Callers pass names both with and without an extension ("cust", "cust.dbf"), and the driver
    // is left to resolve them.
    std::string path(const char* name) { return (dir_ / name).string(); }

    // DBUSEAREA(.T., "DBFNTX", file, alias, shared, .F., NIL) as the utility calls it.
    bool use(const std::string& file, const char* alias, Item shared = Item())
    {
        fn("DBUSEAREA", {Item::logical(true), Item::text("DBFNTX"), Item::text(file), Item::text(alias), shared,
                         Item::logical(false), Item()});
        // Success needs an area in use and NETERR off. In these tests a sharing conflict leaves
        // NETERR on with no area, while a missing or damaged file leaves NETERR off and raises an
        // error instead.
        return fn("USED").asLogical() && !fn("NETERR").asLogical();
    }

    std::filesystem::path dir_;
};

}  // namespace

TEST_F(Ntx, OpensTheTableFromItsHeader)
{
    // The bare name "cust" still finds cust.dbf.
    ASSERT_TRUE(use(path("cust"), "SOURCE"));
    EXPECT_EQ(fn("ALIAS").asText(), "SOURCE");
    EXPECT_EQ(fn("FCOUNT").asLong(), 3);
    EXPECT_EQ(fn("FIELDNAME", {Item::integer(2)}).asText(), "NAME");
    EXPECT_EQ(fn("RECCOUNT").asLong(), 42);
    // fieldInfo is called through the area's method table with 1-based field numbers. Field 3 is
    // SINCE, so its type is D; field 2 is NAME, so its length is 20.
    Area* a = currentArea();
    Item type, len;
    a->table->fieldInfo(a, 3, kFieldInfoType, &type);
    a->table->fieldInfo(a, 2, kFieldInfoLen, &len);
    EXPECT_EQ(type.asText(), "D");
    EXPECT_EQ(len.asLong(), 20);
    EXPECT_EQ(fn("DBINFO", {Item::integer(kInfoRddName)}).asText(), "DBFNTX");
    EXPECT_STREQ(defaultDriverName(), "DBFNTX");
}

TEST_F(Ntx, IndexKeysComeFromTheIndexHeaders)
{
    ASSERT_TRUE(use(path("cust.dbf"), "SOURCE"));
    // The alias is given in lower case here, yet it selects the area opened as SOURCE.
    fn("DBSELECTAREA", {Item::text("source")});
    // The order list is cleared first so that cust.ntx becomes order 1.
    fn("ORDLISTCLEAR");
    fn("ORDLISTADD", {Item::text(path("cust.ntx"))});
    EXPECT_EQ(fn("INDEXKEY").asText(), "CUSTNO");
    // name.ntx is added without its extension. Adding a second order leaves focus on the first.
    fn("ORDLISTADD", {Item::text(path("name"))});
    EXPECT_EQ(fn("INDEXKEY").asText(), "CUSTNO");  // the first order stays controlling
    EXPECT_EQ(fn("INDEXKEY", {Item::integer(2)}).asText(), "UPPER(NAME)+DTOS(SINCE)");
    EXPECT_EQ(fn("ORDKEY", {Item::text("name")}).asText(), "UPPER(NAME)+DTOS(SINCE)");
    // ORDNAME gives the bag's base name in upper case. ORDNUMBER accepts the file name with its
    // extension and answers 2.
    EXPECT_EQ(fn("ORDNAME", {Item::integer(2)}).asText(), "NAME");
    EXPECT_EQ(fn("ORDNUMBER", {Item::text("NAME.NTX")}).asLong(), 2);
    EXPECT_TRUE(fn("DBORDERINFO", {Item::integer(kOrdIsCond), Item(), Item::integer(2)}).asLogical());
    EXPECT_FALSE(fn("DBORDERINFO", {Item::integer(kOrdIsCond), Item(), Item::integer(1)}).asLogical());
    // ORDSETFOCUS returns the order that had focus before the switch, CUST, and INDEXKEY then
    // follows the new focus.
    EXPECT_EQ(fn("ORDSETFOCUS", {Item::integer(2)}).asText(), "CUST");
    EXPECT_EQ(fn("INDEXKEY").asText(), "UPPER(NAME)+DTOS(SINCE)");
    fn("ORDLISTCLEAR");
    // After ORDLISTCLEAR, INDEXKEY gives empty text and raises no error.
    EXPECT_EQ(fn("INDEXKEY").asText(), "");
    EXPECT_TRUE(errors().empty());
}

TEST_F(Ntx, KeyTextIsBoundedByItsField)
{
    ASSERT_TRUE(use(path("cust"), "SOURCE"));
    std::string longKey(300, 'K');
    // The 300-byte key cannot fit the key field, so INDEXKEY must stop at the field's end and give
    // exactly kNtxKeySize bytes of 'K' rather than search onward for a NUL.
    writeNtx(path("long.ntx"), longKey);  // 256 bytes without a NUL
    fn("ORDLISTADD", {Item::text(path("long.ntx"))});
    EXPECT_EQ(fn("INDEXKEY").asText(), std::string(kNtxKeySize, 'K'));
}

TEST_F(Ntx, BadIndexFilesRaiseErrors)
{
    ASSERT_TRUE(use(path("cust"), "SOURCE"));
    // badsig.ntx gets a signature that is neither of the known ones. short.ntx is written with a
    // length argument of 100, too short for a full header.
    writeNtx(path("badsig.ntx"), "CUSTNO", 0x1234);
    writeNtx(path("short.ntx"), "CUSTNO", kNtxSignature, 100);
    struct Case {
        std::string file;
        uint16_t gen, sub;
    };
    // Both damaged files must raise 32/1012 and a missing file 21/1001. Each case raises exactly
    // one error naming DBFNTX and the file, and adds no order.
    for (const Case& c :
         {Case{path("badsig.ntx"), 32, 1012}, Case{path("short.ntx"), 32, 1012}, Case{path("missing.ntx"), 21, 1001}}) {
        errors().clear();
        fn("ORDLISTADD", {Item::text(c.file)});
        ASSERT_EQ(errors().size(), 1u) << c.file;
        EXPECT_EQ(errors()[0].genCode, c.gen) << c.file;
        EXPECT_EQ(errors()[0].subCode, c.sub) << c.file;
        EXPECT_EQ(errors()[0].subsystem, "DBFNTX");
        EXPECT_EQ(errors()[0].filename, c.file);
        EXPECT_EQ(fn("INDEXKEY").asText(), "");
    }
}

TEST_F(Ntx, SharedAndExclusiveOpensExcludeEachOther)
{
    struct Case {
        bool firstShared, secondShared, conflict;
    };
    // Only the case where both opens are shared succeeds. An exclusive open on either side makes
    // the second open fail with NETERR set, no area in use and no error raised.
    for (Case c :
         {Case{true, false, true}, Case{false, true, true}, Case{false, false, true}, Case{true, true, false}}) {
        // Closing all areas makes each case start with cust not open anywhere.
        fn("DBCLOSEALL");
        ASSERT_TRUE(use(path("cust"), "FIRST", Item::logical(c.firstShared)));
        errors().clear();
        EXPECT_EQ(use(path("cust"), "SECOND", Item::logical(c.secondShared)), !c.conflict);
        EXPECT_EQ(fn("NETERR").asLogical(), c.conflict);
        EXPECT_EQ(fn("USED").asLogical(), !c.conflict);
        EXPECT_TRUE(errors().empty());
    }
    // SET EXCLUSIVE (on at start) decides when the open does not say.
    fn("DBCLOSEALL");
    ASSERT_TRUE(use(path("cust"), "FIRST"));
    EXPECT_FALSE(use(path("cust"), "SECOND", Item::logical(true)));
    EXPECT_TRUE(fn("NETERR").asLogical());
}

TEST_F(Ntx, MissingOrDamagedTablesRaiseErrors)
{
    // A missing table raises 21 but leaves NETERR off, which keeps it apart from a sharing
    // conflict.
    EXPECT_FALSE(use(path("nosuch"), "X"));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].genCode, 21);
    EXPECT_FALSE(fn("NETERR").asLogical());
    EXPECT_FALSE(fn("USED").asLogical());

    // Damaged headers: each opens nothing and raises the corruption error.
    const std::vector<FieldSpec> two = {{"A", 'C', 5, 0}, {"B", 'N', 3, 0}};
    struct Damage {
        const char* name;
        int headerLen;    // -1: as written
        uintmax_t cutTo;  // 0: not cut
    };
    // The sizes follow the dBase layout: a 32-byte file header, one 32-byte descriptor per field,
    // then a terminator byte. "noterm" claims a header that ends before the terminator, "pastend"
    // claims one far beyond the file, "cutdesc" cuts the file 10 bytes into the second descriptor,
    // and "cutterm" cuts it right before the terminator.
    for (Damage d :
         {Damage{"len0", 0, 0}, Damage{"len32", 32, 0}, Damage{"noterm", 32 + 2 * 32, 0}, Damage{"pastend", 60000, 0},
          Damage{"cutdesc", -1, 32 + 32 + 10}, Damage{"cutterm", -1, 32 + 2 * 32}}) {
        // A headerLen of -1 keeps the header length writeDbf computes; any other value is stored
        // in its place.
        writeDbf(path(d.name) + ".dbf", two, 0, d.headerLen);
        if (d.cutTo)
            std::filesystem::resize_file(path(d.name) + ".dbf", d.cutTo);
        errors().clear();
        EXPECT_FALSE(use(path(d.name), "BAD")) << d.name;
        ASSERT_EQ(errors().size(), 1u) << d.name;
        EXPECT_EQ(errors()[0].genCode, 32) << d.name;
        EXPECT_EQ(errors()[0].subCode, 1012) << d.name;
        EXPECT_FALSE(fn("USED").asLogical()) << d.name;
    }

    // Record counts the file cannot hold: one record short, and a count past 2^31.
    for (uint32_t count : {3u, 0x80000000u}) {
        // The record count at offset 4 is overwritten in little-endian order. A count of 3 claims
        // one more record than the two written; 0x80000000 does not fit a signed 32-bit count.
        writeDbf(path("short.dbf"), two, 2);
        std::fstream f(path("short.dbf"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4);
        // Bytes are written lowest first, so 3 becomes 03 00 00 00.
        for (int i = 0; i < 4; ++i)
            f.put(static_cast<char>(count >> (8 * i)));
        f.close();
        errors().clear();
        EXPECT_FALSE(use(path("short"), "BAD")) << count;
        ASSERT_EQ(errors().size(), 1u) << count;
        EXPECT_EQ(errors()[0].genCode, 32) << count;
    }
    // The same two-record file with its true count opens, which shows the failures above come from
    // the count alone.
    writeDbf(path("full.dbf"), two, 2);
    errors().clear();
    ASSERT_TRUE(use(path("full"), "FULL"));
    EXPECT_EQ(fn("RECCOUNT").asLong(), 2);

    // A file that cannot be opened for writing is not opened read-only in its place.
    std::filesystem::create_directory(path("folder.dbf"));
    errors().clear();
    EXPECT_FALSE(use(path("folder"), "RW"));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].genCode, 21);
    EXPECT_EQ(errors()[0].subCode, 1001);
    EXPECT_FALSE(fn("USED").asLogical());
    if (geteuid() != 0) {  // permission bits do not stop root
        // The owner may only read the file. A default open fails with 21, but passing .T. as the
        // sixth DBUSEAREA argument opens it read-only.
        writeDbf(path("locked.dbf"), two, 1);
        std::filesystem::permissions(path("locked.dbf"), std::filesystem::perms::owner_read);
        errors().clear();
        EXPECT_FALSE(use(path("locked"), "RW"));
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_EQ(errors()[0].genCode, 21);
        fn("DBUSEAREA", {Item::logical(true), Item::text("DBFNTX"), Item::text(path("locked")), Item::text("RO"),
                         Item(), Item::logical(true), Item()});
        EXPECT_TRUE(fn("USED").asLogical());
    }

    // Three bytes are shorter than any header and raise 32.
    std::ofstream(path("tiny.dbf")) << "abc";
    errors().clear();
    EXPECT_FALSE(use(path("tiny"), "TINY"));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].genCode, 32);
}
