#include "storage/private_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "storage/posix_storage.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

class PrivateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tolvane-storage-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir / "ro", fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }

  static void put(const fs::path& p, const std::string& content, unsigned mode = 0644) {
    std::ofstream(p, std::ios::binary) << content;
    fs::permissions(p, fs::perms(mode));
  }
  static std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  static ino_t inode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
  }
  // Names in the folder, to see that no temporary file is left behind.
  static std::size_t entries(const fs::path& d) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(d), fs::directory_iterator()));
  }

  fs::path dir;
};

TEST_F(PrivateFile, ReplacesWholeFilesOwnerOnly) {
  const fs::path f = dir / "tolvane.json";
  ASSERT_TRUE(writePrivateFile(f, "first, longer content"));
  EXPECT_EQ(get(f), "first, longer content");
  EXPECT_EQ(mode(f), 0600u);

  put(f, "old", 0644);
  const ino_t before = inode(f);
  ASSERT_TRUE(writePrivateFile(f, "new"));
  EXPECT_EQ(get(f), "new");
  EXPECT_EQ(mode(f), 0600u);
  EXPECT_NE(inode(f), before) << "replaced by rename, not rewritten";
  EXPECT_EQ(entries(dir), 1u);

  // A folder that does not exist: nothing is made.
  EXPECT_FALSE(writePrivateFile(dir / "no" / "such" / "tolvane.json", "x"));
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(PrivateFile, ReadsOnlyRegularFilesAndNeverBlocks) {
  put(dir / "f", std::string("a\0b", 3));
  EXPECT_EQ(readWholeFile(dir / "f"), std::string("a\0b", 3));
  EXPECT_EQ(readWholeFile(dir / "missing"), std::nullopt);
  EXPECT_EQ(readWholeFile(dir), std::nullopt);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(readWholeFile(dir / "fifo"), std::nullopt);  // no writer: would hang if it waited
}

TEST_F(PrivateFile, ALinkStaysALinkAndItsTargetIsWritten) {
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "app");
  put(dir / "real" / "settings.json", "old", 0644);
  struct c {
    const char* name;
    fs::path link;
    fs::path target;  // what the link says
  };
  // A relative link counts from the link's own folder; chains are followed.
  fs::create_symlink(dir / "real" / "settings.json", dir / "app" / "middle");
  for (const auto& w : std::initializer_list<c>{
           {"relative", dir / "app" / "tolvane.json", "../real/settings.json"},
           {"absolute", dir / "app" / "abs.json", dir / "real" / "settings.json"},
           {"chain", dir / "app" / "chain.json", "middle"},
       }) {
    SCOPED_TRACE(w.name);
    fs::create_symlink(w.target, w.link);
    ASSERT_TRUE(writePrivateFile(w.link, std::string("via ") + w.name));
    EXPECT_TRUE(fs::is_symlink(w.link));
    EXPECT_EQ(fs::read_symlink(w.link), w.target);
    EXPECT_EQ(get(dir / "real" / "settings.json"), std::string("via ") + w.name);
    EXPECT_EQ(mode(dir / "real" / "settings.json"), 0600u);
    EXPECT_EQ(entries(dir / "real"), 1u);
  }
  EXPECT_EQ(entries(dir / "app"), 4u);  // the links, and no temporary file

  // A link to a file not yet there creates it at the target.
  fs::create_symlink("../real/new.json", dir / "app" / "dangling.json");
  ASSERT_TRUE(writePrivateFile(dir / "app" / "dangling.json", "made"));
  EXPECT_TRUE(fs::is_symlink(dir / "app" / "dangling.json"));
  EXPECT_EQ(get(dir / "real" / "new.json"), "made");
}

// A temporary name one byte past the longest file name the system allows
// cannot be made, even by root: the file is rewritten where it is.
TEST_F(PrivateFile, RewritesInPlaceWhenNoTemporaryFileCanBeMade) {
  const long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 16);
  const fs::path f = dir / std::string(static_cast<std::size_t>(nameMax) - 7,
                                       'n');  // "." + name + ".XXXXXX" is too long
  put(f, "an old content that is longer", 0644);
  const ino_t before = inode(f);
  ASSERT_TRUE(writePrivateFile(f, "new"));
  EXPECT_EQ(get(f), "new");
  EXPECT_EQ(mode(f), 0600u);
  EXPECT_EQ(inode(f), before);
  EXPECT_EQ(entries(dir), 1u);
}

// A folder the agent may not write to, holding a file it may: the file is
// updated in place. Root may write anywhere, so as root the write runs in a
// child that has given up root for an ordinary account.
TEST_F(PrivateFile, RewritesInPlaceInAReadOnlyFolder) {
  const fs::path ro = dir / "ro";
  fs::create_directories(ro);
  const fs::path f = ro / "tolvane.json";
  put(f, "{}", 0644);
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (uid == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
      GTEST_SKIP() << "running as root and there is no account 'nobody' to run the write as";
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    ASSERT_EQ(::chown(dir.c_str(), uid, gid), 0);
    ASSERT_EQ(::chown(ro.c_str(), uid, gid), 0);
    ASSERT_EQ(::chown(f.c_str(), uid, gid), 0);
  }
  fs::permissions(ro, fs::perms(0555));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
    ::_exit(writePrivateFile(f, "{\"kept\":1}") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(get(f), "{\"kept\":1}");
  EXPECT_EQ(mode(f), 0600u);
  EXPECT_EQ(entries(ro), 1u);
}

TEST_F(PrivateFile, PosixStorageIsTheseFunctions) {
  posixStorage files;
  ASSERT_TRUE(files.writePrivate(dir / "a", "bytes"));
  EXPECT_EQ(files.readAll(dir / "a"), "bytes");
  EXPECT_EQ(mode(dir / "a"), 0600u);
}

}  // namespace
}  // namespace tolvane
