// Another process holds the database's lock while a batch arrives.

#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tests/faults/fault_fixture.h"
#include "tests/support/inspector.h"

namespace dovra::faults {
namespace {

using namespace std::chrono_literals;

// A child process that, when told, takes an exclusive lock on the database
// and holds it until told again. Forked before the receiver exists, while
// the test process has one thread, so the child may use SQLite freely.
class Locker {
 public:
  explicit Locker(std::filesystem::path database) {
    if (::pipe(toChild_) != 0 || ::pipe(toParent_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild_[1]);
      ::close(toParent_[0]);
      child(database);
    }
    ::close(std::exchange(toChild_[0], -1));
    ::close(std::exchange(toParent_[1], -1));
  }
  ~Locker() {
    // End of input tells the child to finish.
    ::close(toChild_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    ::close(toParent_[0]);
  }
  Locker(const Locker&) = delete;
  Locker& operator=(const Locker&) = delete;

  // True once the child holds the lock.
  bool lock() { return tell('L') && hear() == 'L'; }
  bool unlock() { return tell('U') && hear() == 'U'; }

 private:
  [[noreturn]] void child(const std::filesystem::path& database) {
    std::optional<test::Inspector> db;
    char command = 0;
    while (::read(toChild_[0], &command, 1) == 1) {
      if (command == 'L') {
        bool locked = false;
        try {
          locked = db.emplace(database).tryExec("BEGIN EXCLUSIVE");
        } catch (const std::runtime_error&) {
        }
        // A reply that cannot be sent ends the child: the parent then hears
        // nothing instead of waiting.
        if (::write(toParent_[1], locked ? "L" : "!", 1) != 1) ::_exit(1);
      } else {
        if (db) db->tryExec("COMMIT");
        db.reset();
        if (::write(toParent_[1], "U", 1) != 1) ::_exit(1);
      }
    }
    ::_exit(0);
  }
  bool tell(char command) { return ::write(toChild_[1], &command, 1) == 1; }
  char hear() {
    char answer = 0;
    return ::read(toParent_[0], &answer, 1) == 1 ? answer : 0;
  }

  int toChild_[2] = {-1, -1};
  int toParent_[2] = {-1, -1};
  pid_t pid_ = -1;
};

class LockedDatabaseTest : public FaultFixture {
 protected:
  void SetUp() override {
    locker_ = std::make_unique<Locker>(layout::database(folder_.path() / "data"));
    start(folder_.path() / "data");
    ASSERT_TRUE(deliver(batch(kFirst, 30)));
  }
  void TearDown() override { receiver_.reset(); }

  std::unique_ptr<Locker> locker_;
};

// A lock held beyond the busy timeout fails the batch.
TEST_F(LockedDatabaseTest, ALockHeldPastTheBusyTimeoutFailsTheBatchAndTheRetrySucceeds) {
  const std::string second = batch(kSecond, 40);
  ASSERT_TRUE(locker_->lock());
  EXPECT_FALSE(deliver(second));
  EXPECT_EQ(status(), kFailed);
  expectRefusal(second, DovraError::database, DovraError::Reason::locked);
  ASSERT_TRUE(locker_->unlock());

  expectIntact();
  expectWhole(kFirst, 30);
  expectAbsent(kSecond);
  EXPECT_TRUE(deliver(second));
  EXPECT_EQ(status(), kConnected);
  expectWhole(kSecond, 40);
}

TEST_F(LockedDatabaseTest, ALockReleasedWithinTheBusyTimeoutOnlyDelaysTheBatch) {
  const std::string second = batch(kSecond, 40);
  ASSERT_TRUE(locker_->lock());
  auto delivered = std::async(std::launch::async, [&] { return deliver(second); });
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(locker_->unlock());
  EXPECT_TRUE(delivered.get());
  EXPECT_EQ(status(), kConnected);
  expectWhole(kFirst, 30);
  expectWhole(kSecond, 40);
}

}  // namespace
}  // namespace dovra::faults
