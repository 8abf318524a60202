// Interrupting a task's statements: the one running stops, later leases
// fail, and a connection given back to the pool is never hit.

#include "internal/db/interrupt.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "internal/db/db.hpp"
#include "tests/db/test_support.hpp"

namespace corvane::db {
namespace {

using namespace std::chrono_literals;

// Counts far enough to run for minutes unless stopped.
constexpr std::string_view kEndless =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT MAX(i) FROM n";

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Open(dir_.File("hub.db"));
    ASSERT_TRUE(db) << db.error().text();
    db_ = std::move(*db);
  }
  testing::TempDir dir_;
  std::unique_ptr<DB> db_;
};

TEST_F(InterruptTest, StopsTheRunningStatementAndLaterLeases) {
  auto stop = std::make_shared<Interrupter>();
  std::promise<void> started;
  auto task = std::async(std::launch::async, [&] {
    InterruptScope scope(stop);
    auto conn = db_->Acquire();
    started.set_value();
    if (!conn) return conn.error().text();
    auto row = conn->QueryRow(kEndless);
    const std::string first = row ? "finished" : row.error().text();
    auto again = db_->Exec("SELECT 1");
    return first + " / " + (again ? "ran" : again.error().text());
  });
  started.get_future().wait();
  // The statement may not have begun yet: interrupt until the task ends.
  while (task.wait_for(20ms) == std::future_status::timeout) stop->Interrupt();
  EXPECT_EQ(task.get(), "interrupted (9) / interrupted (9)");
  EXPECT_TRUE(stop->Interrupted());
}

TEST_F(InterruptTest, AConnectionGivenBackIsNotInterrupted) {
  auto stop = std::make_shared<Interrupter>();
  {
    InterruptScope scope(stop);
    ASSERT_TRUE(db_->Exec("CREATE TABLE t (x)"));  // leased and given back
  }
  // Another task, outside any scope, runs a long statement on the pooled
  // connection while the first task's interrupter fires.
  auto other = std::async(std::launch::async, [&] {
    auto row = db_->QueryRow(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000000) "
        "SELECT MAX(i) FROM n");
    return row ? row->Text(0).value_or("?") : row.error().text();
  });
  for (int i = 0; i < 20 && other.wait_for(10ms) == std::future_status::timeout; ++i) {
    stop->Interrupt();
  }
  EXPECT_EQ(other.get(), "3000000");
  // Scopes nest and end: outside them, leases are not interrupted.
  EXPECT_EQ(InterruptScope::Current(), nullptr);
  EXPECT_TRUE(db_->Exec("INSERT INTO t VALUES (1)"));
}

}  // namespace
}  // namespace corvane::db
