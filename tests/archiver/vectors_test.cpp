// Archives written by the real RAR archiver (libarchive's test vectors):
// pvrar must read them with their passwords and refuse wrong ones.

#include <gtest/gtest.h>

#include "archiver_harness.h"

namespace pv::rar::test {
namespace {

std::string FromX(const char* name) { return std::string("This is from ") + name; }

struct VectorCase {
  const char* label;
  const char* archive;
  const char* password;
  std::vector<std::string> masks;
  int code;
  std::map<std::string, std::string> files;  // exactly what must be extracted
};

void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.label; }

class RealArchiver : public ::testing::TestWithParam<VectorCase> {};

TEST_P(RealArchiver, ExtractsByteForByte) {
  const VectorCase& c = GetParam();
  ScratchDir target;
  std::vector<std::string> args = {"x", std::string("-p") + c.password, TestData(c.archive)};
  args.insert(args.end(), c.masks.begin(), c.masks.end());
  auto r = RunPvrar(target.path(), args);
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_EQ(Snapshot(target.path()), c.files);
}

const std::map<std::string, std::string> kAbcd = {
    {"a.txt", FromX("a.txt")}, {"b.txt", FromX("b.txt")}, {"c.txt", FromX("c.txt")}, {"d.txt", FromX("d.txt")}};

INSTANTIATE_TEST_SUITE_P(
    Vectors, RealArchiver,
    ::testing::Values(
        // d.txt has its own password: with "password" it fails its check (3)
        // and is not written, the others are.
        VectorCase{"MixedPasswords", "rar4_encrypted.rar", "password", {"*.*"}, 3,
                   {{"a.txt", FromX("a.txt")}, {"b.txt", FromX("b.txt")}, {"c.txt", FromX("c.txt")}}},
        VectorCase{"SecondPassword", "rar4_encrypted.rar", "password2", {"d.txt"}, 0, {{"d.txt", FromX("d.txt")}}},
        VectorCase{"EncryptedHeaders", "rar4_encrypted_filenames.rar", "password", {"*.*"}, 0, kAbcd},
        VectorCase{"EncryptedData", "rar_encryption_data.rar", "12345678", {"*.*"}, 0,
                   {{"foo.txt", "data of foo.txt\n"}, {"bar.txt", "data of bar.txt\n"}}},
        VectorCase{"PartlyEncrypted", "rar_encryption_partially.rar", "12345678", {}, 0,
                   {{"foo.txt", "data of foo.txt\n"}, {"bar.txt", "data of bar.txt\n"}}},
        // Solid: each member continues the compressed stream of the one
        // before it, so extracting d.txt alone decodes a, b and c too.
        VectorCase{"Solid", "rar4_solid_encrypted.rar", "password", {"*.*"}, 0, kAbcd},
        VectorCase{"SolidEncryptedHeaders", "rar4_solid_encrypted_filenames.rar", "password", {"*.*"}, 0, kAbcd},
        VectorCase{"SolidLastMemberAlone", "rar4_solid_encrypted.rar", "password", {"d.txt"}, 0,
                   {{"d.txt", FromX("d.txt")}}},
        VectorCase{"WrongPasswordHeaders", "rar4_encrypted_filenames.rar", "wrong", {"*.*"}, 3, {}},
        VectorCase{"WrongPasswordSolid", "rar4_solid_encrypted_filenames.rar", "wrong", {"*.*"}, 3, {}},
        VectorCase{"WrongPasswordSolidData", "rar4_solid_encrypted.rar", "wrong", {"*.*"}, 3, {}},
        VectorCase{"NoPasswordSolidData", "rar4_solid_encrypted.rar", "-", {"*.*"}, 3, {}},
        VectorCase{"WrongPasswordData", "rar_encryption_data.rar", "1234567", {"*.*"}, 3, {}},
        VectorCase{"WrongPasswordPartly", "rar_encryption_partially.rar", "wrong", {"*.*"}, 3,
                   {{"bar.txt", "data of bar.txt\n"}}},
        VectorCase{"NoPasswordData", "rar4_encrypted.rar", "-", {"*.*"}, 3,
                   {{"a.txt", FromX("a.txt")}, {"c.txt", FromX("c.txt")}}}),
    [](const auto& info) { return std::string(info.param.label); });

class SolidCompressed : public ::testing::TestWithParam<const char*> {};

TEST_P(SolidCompressed, ListsAllMembersWithThePassword) {
  ScratchDir target;
  auto r = RunPvrar(target.path(), {"l", "-ppassword", TestData(GetParam())});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "a.txt\nb.txt\nc.txt\nd.txt\n");
}

INSTANTIATE_TEST_SUITE_P(Vectors, SolidCompressed,
                         ::testing::Values("rar4_solid_encrypted.rar", "rar4_solid_encrypted_filenames.rar"));

// A solid archive without encryption (libarchive's test data; see
// data/README.md). pvrar checks each member's CRC32 against its header,
// so exit status 0 means both came out right.
TEST(SolidUnencrypted, ExtractsEveryMemberWithMatchingChecksums) {
  ScratchDir target;
  const std::string archive = std::string(PV_ARCHIVER_TESTDATA_DIR) + "/rar4_solid.rar";
  auto r = RunPvrar(target.path(), {"x", "-p-", archive});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto files = Snapshot(target.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("testfile.png").size(), 87u);
  EXPECT_EQ(files.at("testfile.jpg").size(), 220u);
  EXPECT_EQ(files.at("testfile.png").substr(0, 4), "\x89PNG");
  EXPECT_EQ(files.at("testfile.jpg").substr(0, 2), "\xFF\xD8");
}

}  // namespace
}  // namespace pv::rar::test
