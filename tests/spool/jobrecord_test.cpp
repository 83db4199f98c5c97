/*
 * Writes job records into per-job spool directories under a temporary root and reads them back,
 * checking the text, the file's mode and the errors. Tests reach the same file in two ways:
 * through WriteRecord and ReadRecord, and by writing job.json directly to plant bad content.
 * WriteRecord is given a directory that the test has made first.
 */
#include "spool/jobrecord.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sys/fs.h"
#include "testutil/temp_dir.h"

namespace vantrel::spool {
namespace {

class JobRecordTest : public testing::Test {
 protected:
  void SetUp() override { root_ = tmp_.path(); }
  void TearDown() override { ASSERT_TRUE(sys::RemoveAll(root_).ok()); }
  testutil::TempDir tmp_{"vantrel-record-"};
  std::string root_;
};

TEST_F(JobRecordTest, RoundTripIsPrivateAndSurvivesTextThatIsNotUtf8) {
  std::string dir = SpoolDirOf(root_, 42);
  EXPECT_EQ(dir, root_ + "/spool/42");
  ASSERT_TRUE(sys::MkdirAll(dir, 0700).ok());
  // The lone byte 0x80 is not valid UTF-8, so it cannot stand in JSON text as it is. It comes back
  // as U+FFFD, the three bytes EF BF BD.
  JobRecord r{42, "failed", "archive: bad byte \x80 here", false};
  ASSERT_TRUE(WriteRecord(dir, r).ok());
  r.reported = true;
  ASSERT_TRUE(WriteRecord(dir, r).ok());  // replaced whole
  auto back = ReadRecord(dir);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->job_id, 42);
  EXPECT_EQ(back->status, "failed");
  EXPECT_EQ(back->message, "archive: bad byte \xEF\xBF\xBD here");
  EXPECT_TRUE(back->reported);
#if !defined(_WIN32)  // Windows keeps access rights in an ACL, not in the mode bits
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/job.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(JobRecordTest, ContentThatIsNotARecordIsAnError) {
  std::string dir = SpoolDirOf(root_, 1);
  ASSERT_TRUE(sys::MkdirAll(dir, 0700).ok());
  // In order: no text, JSON of the wrong kind, missing fields, a job_id that is a string, and a
  // status outside the known set.
  for (const char* text :
       {"", "[]", R"({"job_id":1})", R"({"job_id":"1","status":"","message":"","reported":false})",
        R"({"job_id":1,"status":"maybe","message":"","reported":false})"}) {
    ASSERT_TRUE(sys::WriteFile(dir + "/job.json", text, 0600).ok());
    auto r = ReadRecord(dir);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().Message().rfind("job record " + dir + "/job.json: ", 0), 0u) << r.error().Message();
  }
  // A missing record must stay distinguishable from a malformed one.
  ASSERT_TRUE(sys::RemoveAll(dir + "/job.json").ok());
  EXPECT_TRUE(sys::IsNotExist(ReadRecord(dir).error()));
}

TEST_F(JobRecordTest, SpoolDirsListsDirectoriesOnly) {
  EXPECT_TRUE(SpoolDirs(root_).empty());  // no spool root yet
  ASSERT_TRUE(sys::MkdirAll(root_ + "/spool/7", 0700).ok());
  ASSERT_TRUE(sys::MkdirAll(root_ + "/spool/12", 0700).ok());
  ASSERT_TRUE(sys::WriteFile(root_ + "/spool/file", "x", 0600).ok());
#if !defined(_WIN32)  // making a link on Windows takes a privilege
  ASSERT_EQ(::symlink("/etc", (root_ + "/spool/9").c_str()), 0);
#endif
  // Names sort as text, so "12" comes before "7". The link 9 leads to a directory but is left out.
  EXPECT_EQ(SpoolDirs(root_), (std::vector<std::string>{root_ + "/spool/12", root_ + "/spool/7"}));
}

}  // namespace
}  // namespace vantrel::spool
