// The system's side that the pipeline reads a regular file through: where its reads at
// places begin, and reads there that leave the descriptor where it stood; anything else
// is read in order only.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

}  // namespace
#endif
