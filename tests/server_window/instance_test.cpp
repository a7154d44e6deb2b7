// The window mode runs once per computer: a second copy says why and ends
// at once, without a window; once the first has ended the next one runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTcpServer>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/process.h"
#include "tests/dbbackends/fb_fixture.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

std::string SelfProgram() { return fs::read_symlink("/proc/self/exe").string(); }

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "instance.XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    WriteIni();
    // A name of this test's own, so that no other Vostrel on the machine
    // gets in the way.
    instance_ = "Vostrel.Server.test." + std::to_string(::getpid());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Ini() const { return dir_ + "/vostrel.ini"; }
  void WriteIni(const std::string& more = {}) {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    std::ofstream(Ini(), std::ios::binary | std::ios::trunc)
        << "[Options]\r\nDBName=" << testing::MadeDatabase(testing::NewDatabasePath("instance")) << "\r\nPort=" << probe.serverPort() << "\r\n" << more;
  }
  std::unique_ptr<testing::TChild> Window() {
    return std::make_unique<testing::TChild>(SelfProgram(), std::vector<std::string>{"--window-child", Ini(), instance_},
                                             std::vector<std::string>{});
  }

  std::string dir_;
  std::string instance_;
};

TEST_F(InstanceTest, SecondCopyEndsAtOnceWithoutWindow) {
  auto first = Window();
  ASSERT_EQ(first->Line(60000), "window");
  EXPECT_TRUE(InstanceExists(instance_, true));

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto second = Window();
    EXPECT_EQ(second->Wait(10000), 0);
    EXPECT_EQ(second->Line(100).rfind("already running: Vostrel", 0), 0u) << "it says why it ends";
  }
  // The first one still runs; when it has ended, the name is free again.
  EXPECT_TRUE(InstanceExists(instance_, true));
  first->Kill();
  auto next = Window();
  EXPECT_EQ(next->Line(60000), "window");
  next->Kill();
}

TEST_F(InstanceTest, FreeNameIsTakenAndHeldByTheWindow) {
  EXPECT_FALSE(InstanceExists(instance_, true));
  auto window = Window();
  ASSERT_EQ(window->Line(60000), "window");
  EXPECT_TRUE(InstanceExists(instance_, true));
  window->Stop(10000);
  EXPECT_FALSE(InstanceExists(instance_, true));
}

TEST_F(InstanceTest, FailedStartIsReportedOnceAndEndsWithStatusOne) {
  WriteIni("WindowsAuthentication=maybe\r\n");
  auto window = Window();
  ASSERT_EQ(window->Line(60000), "window");
  const std::string error = window->Line(60000);
  EXPECT_EQ(error.rfind("error: ", 0), 0u) << error;
  EXPECT_NE(error.find("maybe"), std::string::npos) << error;
  EXPECT_EQ(window->Wait(60000), 1);
  EXPECT_EQ(window->Line(100), "");
  // The name is free again.
  EXPECT_FALSE(InstanceExists(instance_, true));
}

}  // namespace
}  // namespace pv
