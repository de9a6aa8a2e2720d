// A data folder on a small file system that fills up: the batch that does
// not fit is not acknowledged and leaves nothing half-stored; once space is
// freed the very same batch is stored.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/faults/fault_fixture.h"

namespace dovra::faults {
namespace {

constexpr std::uintmax_t kKiB = 1024;

class FullDiskTest : public FaultFixture {
 protected:
  void SetUp() override {
    mountPoint_ = folder_.path() / "disk";
    std::filesystem::create_directory(mountPoint_);
    if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount an 8 MiB tmpfs here (" << std::strerror(errno)
                   << "); this test needs root and tmpfs mounts";
    }
    mounted_ = true;
  }
  void TearDown() override {
    receiver_.reset();
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  }

  std::uintmax_t freeBytes() const {
    struct statvfs info {};
    ::statvfs(mountPoint_.c_str(), &info);
    return std::uintmax_t{info.f_bavail} * info.f_frsize;
  }

  // Fills the file system, then gives back all but `left` bytes of the
  // filler, so that about `left` bytes stay free.
  void leaveFree(std::uintmax_t left) {
    filler_ = mountPoint_ / "filler";
    const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> chunk(64 * kKiB, 'f');
    off_t size = 0;
    for (std::size_t n = chunk.size(); n > 0;) {
      const ssize_t written = ::write(fd, chunk.data(), n);
      if (written > 0)
        size += written;
      else
        n /= 2;
    }
    ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(left)), 0);
    ::close(fd);
  }

  std::filesystem::path mountPoint_, filler_;
  bool mounted_ = false;
};

struct Shortage {
  const char* name;
  // Free space as a function of the size of the batch that must not fit.
  std::uintmax_t (*left)(std::uintmax_t batchSize);
  bool rawFileWritten;
  DovraError::Kind failed;  // what ran out of room; the reason is diskFull
};

// The raw file is written before the rows: with room for the file but not
// for the rows, SQLite's own full-disk error must roll the batch back.
const Shortage kShortages[] = {
    {"no room for the raw file", [](std::uintmax_t) { return 16 * kKiB; }, false,
     DovraError::files},
    {"room for the raw file but not the rows",
     [](std::uintmax_t size) { return size + 160 * kKiB; }, true, DovraError::database},
};

TEST_F(FullDiskTest, ABatchThatDoesNotFitIsRefusedAndStoredOnceThereIsRoom) {
  for (const Shortage& shortage : kShortages) {
    SCOPED_TRACE(shortage.name);
    receiver_.reset();
    std::filesystem::remove_all(mountPoint_ / "data");
    std::filesystem::remove(mountPoint_ / "filler");
    start(mountPoint_ / "data");
    ASSERT_TRUE(deliver(batch(kFirst, 50)));

    const std::string big = batch(kSecond, 2000, 300);  // about 1 MiB, more again as rows
    leaveFree(shortage.left(big.size()));
    EXPECT_FALSE(deliver(big));
    EXPECT_EQ(status(), kFailed);
    expectIntact();
    expectWhole(kFirst, 50);
    expectAbsent(kSecond);
    const auto raw = rawFile(kSecond);
    EXPECT_EQ(std::filesystem::exists(raw), shortage.rawFileWritten);
    for (const auto& entry : std::filesystem::directory_iterator(month())) {
      EXPECT_NE(entry.path().filename().string()[0], '.')
          << "temporary file left: " << entry.path();
    }
    // The same again, with the room the receiver had.
    std::filesystem::remove(raw);
    expectRefusal(big, shortage.failed, DovraError::Reason::diskFull);

    std::filesystem::remove(filler_);
    ASSERT_GT(freeBytes(), 3 * big.size());
    EXPECT_TRUE(deliver(big));
    EXPECT_EQ(status(), kConnected);
    expectIntact();
    expectWhole(kFirst, 50);
    expectWhole(kSecond, 2000);
    EXPECT_EQ(readFile(raw), big);
  }
}

}  // namespace
}  // namespace dovra::faults
