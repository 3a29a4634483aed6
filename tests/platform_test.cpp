// The system's side that the pipeline reads a regular file through: where its reads at
// places begin, and reads there that leave the descriptor where it stood; anything else
// is read in order only.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform.h"
#include "support.h"

namespace {

using filter::platform::read_descriptor_at;
using filter::platform::start_of_regular_file;

TEST(Platform, ARegularFileIsReadAtPlacesFromWhereItsDescriptorStood) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("filters_platform_test." + std::to_string(::getpid()));
  testsupport::write_file(path.string(), "0123456789abcdef");
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(start_of_regular_file(fd), 0);
  ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
  EXPECT_EQ(start_of_regular_file(fd), 4);

  unsigned char bytes[8] = {};
  ASSERT_EQ(read_descriptor_at(fd, bytes, 3, 10), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 3), "abc");
  EXPECT_EQ(read_descriptor_at(fd, bytes, 8, 14), 2) << "the rest of the file";
  EXPECT_EQ(read_descriptor_at(fd, bytes, 8, 16), 0) << "past the end";
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 4) << "a read at a place moved the descriptor";
  ::close(fd);
  std::filesystem::remove(path);
}

// Offsets past 4 GiB reach the system whole: in a sparse file with bytes of its own at
// 5 and at 4 GiB + 5, a read at the second place finds the second bytes, not the first
// (an offset cut to 32 bits) nor the zero bytes of the hole.
TEST(Platform, ReadsAtAPlacePast4GiB) {
  constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
  const testsupport::TempDir dir;
  const std::string path = dir / "sparse.bin";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "low", 3, 5), 3);
  if (testsupport::write_at(fd, "high", 4, k4GiB + 5) != 4) {
    const int error = errno;
    ::close(fd);
    GTEST_SKIP() << "the file system keeps no file past 4 GiB here: " << std::strerror(error);
  }
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(k4GiB + 9));

  unsigned char bytes[8] = {};
  ASSERT_EQ(read_descriptor_at(fd, bytes, 8, k4GiB + 2), 7) << "the last 7 bytes of the file";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 7), std::string("\0\0\0high", 7));
  ASSERT_EQ(read_descriptor_at(fd, bytes, 3, 5), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 3), "low");
  EXPECT_EQ(read_descriptor_at(fd, bytes, 8, k4GiB + 9), 0) << "past the end";

  // Where the descriptor stands past 4 GiB is where reads at places begin.
  ASSERT_EQ(::lseek(fd, static_cast<off_t>(k4GiB + 6), SEEK_SET), static_cast<off_t>(k4GiB + 6));
  EXPECT_EQ(start_of_regular_file(fd), static_cast<std::int64_t>(k4GiB + 6));
  ::close(fd);
}

TEST(Platform, APipeIsReadInOrderOnly) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_EQ(start_of_regular_file(ends[0]), -1);
  unsigned char byte = 0;
  EXPECT_EQ(read_descriptor_at(ends[0], &byte, 1, 0), -1);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(start_of_regular_file(ends[0]), -1) << "a closed descriptor";
}

// A thread started once the stack size is chosen has that stack, whatever the stack
// limit would give it.
TEST(Platform, AThreadStartedAfterTheStackSizeIsChosenHasThatStack) {
  constexpr std::size_t kStack = 3 * 1024 * 1024;
  const bool set = filter::platform::set_thread_stack_size(kStack);
#if defined(__GLIBC__) && !defined(__SANITIZE_THREAD__)
  ASSERT_TRUE(set) << "the C library has pthread_setattr_default_np";
#else
  if (!set) GTEST_SKIP() << "this system's threads keep their own size";
#endif
  std::size_t size = 0;
  std::thread([&size] {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }).join();
  EXPECT_GE(size, kStack);
}

}  // namespace
#endif
