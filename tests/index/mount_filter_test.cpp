// The mounts a walk on Linux passes over: kernel-only file systems by their
// type, devtmpfs by the mount table.
#ifdef __linux__

#include "index/mount_filter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_directory.h"

namespace tarnel::index {
namespace {

namespace fs = std::filesystem;

// The first three checks need no /proc, so they come before the skip and still run on a system
// without it.
TEST(MountFilterTest, KernelFileSystemsArePassedOver) {
  TempDirectory tmp;
  EXPECT_FALSE(is_skipped_file_system(tmp.path()));
  EXPECT_FALSE(is_skipped_file_system("/"));
  // A path that does not exist answers false instead of failing.
  EXPECT_FALSE(is_skipped_file_system(tmp.at("missing")));
  if (!fs::exists("/proc/self/mountinfo")) GTEST_SKIP() << "no /proc here";
  EXPECT_TRUE(is_skipped_file_system("/proc"));
  // A directory inside the mount counts as well as its root.
  EXPECT_TRUE(is_skipped_file_system("/proc/self"));
  if (fs::exists("/sys/kernel")) {
    EXPECT_TRUE(is_skipped_file_system("/sys"));
  }

  // /dev is skipped exactly when the mount table says it is a devtmpfs.
  std::ifstream in("/proc/self/mountinfo");
  const std::string mountinfo{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::vector<dev_t> devtmpfs = devtmpfs_devices(mountinfo);
  struct stat dev_info;
  ASSERT_EQ(stat("/dev", &dev_info), 0);
  // The st_dev of /dev is the device number of the file system mounted there, which the table
  // lists as major:minor. Where /dev is something else, such as a container's tmpfs, the expected
  // answer is false.
  const bool dev_is_devtmpfs = std::ranges::find(devtmpfs, dev_info.st_dev) != devtmpfs.end();
  EXPECT_EQ(is_skipped_file_system("/dev"), dev_is_devtmpfs);
}

TEST(MountFilterTest, DevtmpfsDevicesComeFromTheMountTable) {
  const std::string mountinfo =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "24 28 0:6 / /dev rw,relatime shared:2 - devtmpfs devtmpfs rw,size=123k,mode=755\n"
      "26 24 0:24 / /dev/shm rw,relatime - tmpfs devtmpfs rw\n"
      "27 28 254:3 / /mnt/devtmpfs rw - ext4 /dev/vdb rw\n"
      "28 28 8:17 / /odd\\040name rw shared:5 master:1 - devtmpfs udev rw\n"
      "broken line without fields\n"
      "29 28 x:y / /bad rw - devtmpfs devtmpfs rw\n"
      "30 28 259:65536 / /last rw - devtmpfs devtmpfs rw";
  // The type is the word after " - ", however many optional fields precede it. So the tmpfs line
  // with devtmpfs as its source and the ext4 mount at /mnt/devtmpfs are left out, "x:y" is dropped
  // as no number, and 0:6, 8:17 and 259:65536 remain in table order.
  EXPECT_EQ(devtmpfs_devices(mountinfo), (std::vector<dev_t>{makedev(0, 6), makedev(8, 17), makedev(259, 65536)}));
  EXPECT_TRUE(devtmpfs_devices("").empty());
}

}  // namespace
}  // namespace tarnel::index

#endif
