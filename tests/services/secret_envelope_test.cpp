#include "services/secret_envelope.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <set>
#include <thread>

#include "support/log_capture.hpp"
#include "support/file_access.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using vantreel::testing::read_all;
using vantreel::testing::write_all;
using vantreel::services::EnvelopeKeySource;
using vantreel::services::SecretEnvelope;

namespace {

class SecretEnvelopeTest : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;

  fs::path key_file() const { return home.data_dir() / "config" / ".encryption_key"; }

  EnvelopeKeySource source(std::string user = "alice") const {
    EnvelopeKeySource s;
    s.key_file = key_file();
    s.machine_identity = [] { return std::string("4c4c4544-0042-3510-8052-b4c04f4e4d32"); };
    s.user_identity = [user] { return user; };
    return s;
  }

  std::vector<fs::path> config_entries() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(key_file().parent_path())) out.push_back(e.path().filename());
    return out;
  }
};

TEST_F(SecretEnvelopeTest, RoundTripUsesTheEnvelopeForm) {
  SecretEnvelope env(source());
  const std::string secret = "sk-0123456789";  // 13 bytes
  auto a = env.encrypt(secret);
  auto b = env.encrypt(secret);
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();

  EXPECT_EQ(a->rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(a->size(), 7 + 2 * (28 + secret.size()));
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef", 7), std::string::npos) << *a;
  EXPECT_NE(*a, *b) << "every envelope has a fresh nonce";

  EXPECT_EQ(env.decrypt(*a), secret);
  EXPECT_EQ(env.decrypt(*b), secret);

  std::string upper = *a;
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  EXPECT_EQ(env.decrypt(upper), secret);

  const std::string unicode = "clé-🔑";
  auto u = env.encrypt(unicode);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(env.decrypt(*u), unicode);
}

TEST_F(SecretEnvelopeTest, TextsThatAreNotEncipheredPassThrough) {
  SecretEnvelope env(source());
  auto sealed = env.encrypt("sk-live");
  ASSERT_TRUE(sealed.ok());
  for (std::string text : {std::string(), *sealed, std::string(vantreel::services::kPlaceholderApiKey)}) {
    auto r = env.encrypt(text);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, text);
  }
  EXPECT_EQ(env.decrypt("sk-plain-key"), "sk-plain-key");
  EXPECT_EQ(env.decrypt(""), "");
}

TEST_F(SecretEnvelopeTest, DamagedEnvelopesOpenToTheEmptyText) {
  SecretEnvelope env(source());
  auto sealed = env.encrypt("sk-abcdefghij");
  ASSERT_TRUE(sealed.ok());
  const std::string good = *sealed;
  auto flip = [&](std::size_t hex_index) {
    std::string s = good;
    char& c = s[7 + hex_index];
    c = c == '0' ? '1' : '0';
    return s;
  };
  const std::size_t hex_len = good.size() - 7;
  const std::string hex_failed = "[ModelManager] Hex decode failed: ";
  const std::string too_short = "[ModelManager] Encrypted data too short";
  const std::string cipher_failed = "[ModelManager] AES decryption failed: ";
  struct Case {
    const char* what;
    std::string text;
    std::string logged;  // the start of the Error line
  } cases[] = {
      {"prefix only", "enc:v1:", too_short},
      {"12 bytes: nonce only", "enc:v1:" + std::string(24, 'a'), too_short},
      {"13 bytes: reaches the cipher", "enc:v1:" + std::string(26, 'a'), cipher_failed},
      {"odd digit count", good.substr(0, good.size() - 1), hex_failed},
      {"non-hex digit", "enc:v1:zz" + good.substr(9), hex_failed},
      {"non-ASCII after prefix", "enc:v1:\xc3\xa9" + good.substr(9), hex_failed},
      {"altered nonce", flip(0), cipher_failed},
      {"altered ciphertext", flip(24 + 2), cipher_failed},
      {"altered tag", flip(hex_len - 1), cipher_failed},
      {"tag cut off", good.substr(0, good.size() - 32), cipher_failed},
  };
  for (const auto& c : cases) {
    vantreel::testing::LogCapture logs;
    EXPECT_EQ(env.decrypt(c.text), "") << c.what;
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1u) << c.what;
    EXPECT_EQ(records[0].level, vantreel::log::Level::Error) << c.what;
    EXPECT_EQ(records[0].message.rfind(c.logged, 0), 0u) << c.what << ": " << records[0].message;
  }
  EXPECT_EQ(env.decrypt(good), "sk-abcdefghij") << "the original still opens";

  // A plain secret that only looks like an envelope leaves none of its characters in the log.
  vantreel::testing::LogCapture logs;
  EXPECT_EQ(env.decrypt("enc:v1:Qwerty-Secret!"), "");
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "[ModelManager] Hex decode failed: Invalid character at index 0");
}

TEST_F(SecretEnvelopeTest, TooShortEnvelopeNeverCreatesAKeyFile) {
  SecretEnvelope env(source());
  EXPECT_EQ(env.decrypt("enc:v1:" + std::string(24, 'b')), "");
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(SecretEnvelopeTest, AnotherAccountOrAnotherKeyFileCannotOpen) {
  auto sealed = SecretEnvelope(source("alice")).encrypt("sk-secret");
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(SecretEnvelope(source("bob")).decrypt(*sealed), "");

  auto other_machine = source("alice");
  other_machine.machine_identity = [] { return std::string("another-machine"); };
  EXPECT_EQ(SecretEnvelope(other_machine).decrypt(*sealed), "");

  // A replaced key file takes effect on the next call; nothing is cached.
  write_all(key_file(), std::string(32, '\x5a'));
  EXPECT_EQ(SecretEnvelope(source("alice")).decrypt(*sealed), "");
}

TEST_F(SecretEnvelopeTest, KeyFileIsOwnerOnlyAndHoldsThirtyTwoBytes) {
  ASSERT_TRUE(SecretEnvelope(source()).encrypt("sk-x").ok());
  EXPECT_TRUE(vantreel::testing::is_owner_only(key_file()));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  EXPECT_EQ(config_entries(), std::vector<fs::path>{".encryption_key"}) << "no temp file is left behind";
}

TEST_F(SecretEnvelopeTest, StandardSourceKeepsItsKeyInTheDataFolder) {
  auto sealed = vantreel::services::encrypt_api_key("sk-home");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_TRUE(fs::exists(key_file()));
  EXPECT_EQ(vantreel::services::decrypt_api_key(*sealed), "sk-home");
}

TEST_F(SecretEnvelopeTest, KeyFileOfWrongLengthIsMovedAsideNotDestroyed) {
  SecretEnvelope env(source());
  auto before = env.encrypt("sk-before");
  ASSERT_TRUE(before.ok());

  const std::string shortened = read_all(key_file()).substr(0, 31);
  write_all(key_file(), shortened);

  vantreel::testing::LogCapture logs;
  auto after = env.encrypt("sk-after");
  EXPECT_TRUE(logs.contains("[ModelManager] Invalid encryption key file, regenerating"));
  EXPECT_TRUE(logs.contains("[ModelManager] Generated new encryption key"));
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  EXPECT_EQ(env.decrypt(*before), "") << "envelopes under the old key no longer open";
  EXPECT_EQ(env.decrypt(*after), "sk-after");

  std::vector<fs::path> kept;
  for (auto& name : config_entries())
    if (name.string().rfind(".encryption_key.invalid-", 0) == 0) kept.push_back(name);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_all(key_file().parent_path() / kept[0]), shortened) << "the bad file's bytes are kept";
}

TEST_F(SecretEnvelopeTest, ConcurrentFirstCallsShareOneKey) {
  SecretEnvelope env(source());
  constexpr int kThreads = 16;
  std::vector<std::string> sealed(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      auto r = env.encrypt("sk-" + std::to_string(i));
      if (r) sealed[i] = *r;
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(env.decrypt(sealed[i]), "sk-" + std::to_string(i)) << i;
  EXPECT_EQ(config_entries(), std::vector<fs::path>{".encryption_key"});
}

TEST_F(SecretEnvelopeTest, LosingWriterAdoptsTheKeyAlreadyInPlace) {
  // Two writers that both found no file: the second must not replace the first one's key.
  auto first = vantreel::services::write_encryption_key(key_file());
  auto second = vantreel::services::write_encryption_key(key_file());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*first, *second);
  const std::string on_disk = read_all(key_file());
  EXPECT_EQ(std::vector<std::uint8_t>(on_disk.begin(), on_disk.end()), *first);
}

TEST_F(SecretEnvelopeTest, KeyFileProblemsFailEncipherAndNeverLeakThePlainText) {
  // A directory where the key file should be: it exists but cannot be read as bytes.
  fs::create_directories(key_file());
  SecretEnvelope env(source());
  auto r = env.encrypt("sk-must-not-leak");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Failed to read encryption key"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("sk-must-not-leak"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(key_file())) << "nothing is deleted";
  EXPECT_EQ(env.decrypt("enc:v1:" + std::string(60, 'c')), "");

  // A config folder that cannot be created: the key cannot be written.
  fs::remove_all(key_file().parent_path());
  write_all(home.data_dir() / "config", "a file, not a folder");
  auto w = env.encrypt("sk-must-not-leak");
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().find("Failed to write encryption key"), std::string::npos) << w.error();
  EXPECT_EQ(w.error().find("sk-must-not-leak"), std::string::npos);
}

TEST(DecodeHex, AcceptsBothCasesAndRejectsMalformedInput) {
  using vantreel::services::decode_hex;
  auto ok = decode_hex("00fFa1");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::vector<std::uint8_t>{0x00, 0xff, 0xa1}));
  EXPECT_TRUE(decode_hex("").ok());
  EXPECT_FALSE(decode_hex("abc").ok());
  EXPECT_FALSE(decode_hex("0g").ok());
  EXPECT_FALSE(decode_hex("\xc3\xa9").ok());
}

}  // namespace
