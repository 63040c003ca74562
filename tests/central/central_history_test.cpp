// SPDX-License-Identifier: Apache-2.0
// The central history against a real PostgreSQL server: records come back whole and as
// the SQLite history gives them, each kept once, and a database that is no history of
// this wct's is refused.
#include "central/central_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "central/sample_records.h"
#include "central/test_postgres.h"
#include "check/check_history.h"

namespace wct::test {
namespace {

using central::ECentralRecord;
using central::ECentralRefused;
using central::TCentralHistory;
using central::TStored;
using check::TCheckRecord;
using check::THistoryFilter;
using check::TOutcome;

std::vector<std::string> Ids(const std::vector<TCheckRecord>& records) {
    std::vector<std::string> ids;
    for (const TCheckRecord& r : records) ids.push_back(r.id);
    return ids;
}

class CentralHistoryTest : public ::testing::Test {
protected:
    TTestPostgres pg;
};

TEST_F(CentralHistoryTest, FindsWhatTheSqliteHistoryFindsFromTheSameRecords) {
    const std::string file = pg.Dir() + "/bench.sqlite";
    check::TCheckHistory local(file, check::TCheckHistory::TAccess::Write);
    TCentralHistory central(pg.Url(), TCentralHistory::TAccess::Write);
    const std::vector<TCheckRecord> records = {
        SampleRecord(100, "2026-12-01T08:00:00.000Z", TOutcome::Pass, "bench-a"),
        SampleRecord(200, "2026-12-05T08:00:00.000Z", TOutcome::Fail, "bench-b"),
        SampleRecord(100, "2026-12-07T08:00:00.000Z", TOutcome::Fail, "bench-a"),
        // Two of one instant: the later kept comes first in both.
        SampleRecord(300, "2026-12-07T08:00:00.000Z", TOutcome::Error, "bench-b"),
        SampleRecord(300, "2026-12-07T08:00:00.000Z", TOutcome::Pass, "bench-b"),
    };
    for (const TCheckRecord& r : records) {
        local.Add(r);
        EXPECT_EQ(central.Add(r, "bench"), TStored::New);
    }
    const TCentralHistory reader(pg.Url(), TCentralHistory::TAccess::Read);
    const struct {
        const char* name;
        THistoryFilter filter;
        size_t expected;
    } cases[] = {
        {"all", {}, 5},
        {"serial", {100, "", std::nullopt, ""}, 2},
        {"since", {std::nullopt, check::ParseSince("2026-12-05"), std::nullopt, ""}, 4},
        {"outcome", {std::nullopt, "", TOutcome::Fail, ""}, 2},
        {"station", {std::nullopt, "", std::nullopt, "bench-b"}, 3},
        {"all four", {300, check::ParseSince("2026-12-07"), TOutcome::Pass, "bench-b"}, 1},
        {"none", {999, "", std::nullopt, ""}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TCheckRecord> found = reader.Find(c.filter);
        EXPECT_EQ(found.size(), c.expected);
        EXPECT_EQ(Ids(found), Ids(local.Find(c.filter)));
        nlohmann::json a = nlohmann::json::array(), b = nlohmann::json::array();
        for (const TCheckRecord& r : found) a.push_back(check::RecordToJson(r));
        for (const TCheckRecord& r : local.Find(c.filter)) b.push_back(check::RecordToJson(r));
        EXPECT_EQ(a, b);
        // Page by page, two at a time: the same records in the same order.
        std::vector<TCheckRecord> paged;
        std::optional<check::THistoryKey> after;
        do {
            check::THistoryPage page = reader.FindPage(c.filter, after, 2);
            EXPECT_LE(page.records.size(), 2u);
            paged.insert(paged.end(), page.records.begin(), page.records.end());
            after = page.next;
        } while (after);
        EXPECT_EQ(Ids(paged), Ids(found));
    }
}

TEST_F(CentralHistoryTest, ARecordIsKeptOnceAndAnotherUnderItsIdIsTold) {
    TCentralHistory central(pg.Url(), TCentralHistory::TAccess::Write);
    const TCheckRecord first = SampleRecord(7, "2026-12-01T08:00:00.000Z", TOutcome::Pass, "a");
    TCheckRecord other = first;
    other.outcome = TOutcome::Fail;
    EXPECT_EQ(central.Add(first, "a"), TStored::New);
    EXPECT_EQ(central.Add(first, "a"), TStored::Again);
    EXPECT_EQ(central.Add(other, "a"), TStored::Conflict);
    EXPECT_EQ(pg.Query("SELECT count(*) FROM checks"), std::vector<std::string>{"1"});
    EXPECT_EQ(pg.Query("SELECT count(*) FROM steps"), std::vector<std::string>{"2"});
    ASSERT_TRUE(central.Get(first.id));
    EXPECT_EQ(check::RecordToJson(*central.Get(first.id)), check::RecordToJson(first));

    // A value the database cannot hold is the record's trouble, and leaves nothing behind.
    TCheckRecord bad = SampleRecord(8, "2026-12-01T08:00:00.000Z", TOutcome::Pass, "a");
    bad.steps[1].message = std::string("nul\0byte", 8);
    EXPECT_THROW(central.Add(bad, "a"), ECentralRecord);
    EXPECT_EQ(pg.Query("SELECT count(*) FROM checks"), std::vector<std::string>{"1"});
    EXPECT_EQ(central.Add(SampleRecord(9, "2026-12-02T08:00:00.000Z", TOutcome::Pass, "a"), "a"),
              TStored::New);
}

TEST_F(CentralHistoryTest, ADatabaseThatIsNoHistoryOfThisWctsIsRefused) {
    const auto refused = [&](TCentralHistory::TAccess access) -> std::string {
        try {
            TCentralHistory history(pg.Url(), access);
        } catch (const ECentralRefused& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_NE(refused(TCentralHistory::TAccess::Read).find("holds no check history yet"),
              std::string::npos);
    pg.Query("CREATE TABLE orders(id INTEGER)");
    EXPECT_NE(refused(TCentralHistory::TAccess::Write).find("it holds 'orders'"),
              std::string::npos);
    pg.Query("DROP TABLE orders");
    { TCentralHistory made(pg.Url(), TCentralHistory::TAccess::Write); }
    // Opening again migrates nothing twice.
    { TCentralHistory again(pg.Url(), TCentralHistory::TAccess::Write); }
    EXPECT_EQ(pg.Query("SELECT version FROM wct_schema"), std::vector<std::string>{"1"});
    pg.Query("UPDATE wct_schema SET version = 99");
    for (auto access : {TCentralHistory::TAccess::Read, TCentralHistory::TAccess::Write})
        EXPECT_NE(refused(access).find("written by a newer wct (schema 99"), std::string::npos);
}

TEST(CentralUrlTest, APasswordOnTheCommandLineIsRefusedAndEverythingElseGoesToLibpq) {
    const struct {
        const char* url;
        bool refused;
    } cases[] = {
        {"postgresql://line-db/checks", false},
        {"postgresql://collector@line-db:5433/checks?sslmode=verify-full", false},
        {"postgresql:///checks?service=line", false},
        {"postgresql://collector:secret@line-db/checks", true},
        {"postgresql://line-db/checks?password=secret", true},
        {"postgresql://line-db/checks?nosuchoption=1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(!central::CentralUrlProblem(c.url).empty(), c.refused);
    }
    EXPECT_NE(central::CentralUrlProblem("postgresql://u:pw@h/db").find("~/.pgpass"),
              std::string::npos);
    EXPECT_EQ(central::ShownUrl("postgresql://h/db?sslmode=require"), "postgresql://h/db");
    EXPECT_TRUE(central::IsCentralUrl("postgres://h/db"));
    EXPECT_FALSE(central::IsCentralUrl("/var/lib/checks.sqlite"));
}

}  // namespace
}  // namespace wct::test
