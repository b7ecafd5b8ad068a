#include "services/secret_envelope.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_home.hpp"
#include "utils/platform/machine.hpp"

namespace vantreel::services {
namespace {

// Keys made on Windows stay readable after the computer is renamed: the machine half of the key
// is the registry's MachineGuid, not the computer's name.
TEST(WindowsSecretEnvelope, KeysOutliveARenameOfTheComputer) {
  testing::TempHome home;
  auto guid = platform::machine_id();
  ASSERT_TRUE(guid) << "the prefix has a MachineGuid";
  EXPECT_EQ(EnvelopeKeySource::standard().machine_identity(), *guid);

  std::optional<std::string> old_name;
  if (const char* v = std::getenv("COMPUTERNAME")) old_name = v;
  _putenv_s("COMPUTERNAME", "DESK-BEFORE");
  auto sealed = encrypt_api_key("sk-survives-rename");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  _putenv_s("COMPUTERNAME", "DESK-AFTER");
  EXPECT_EQ(decrypt_api_key(*sealed), "sk-survives-rename");
  _putenv_s("COMPUTERNAME", old_name ? old_name->c_str() : "");
}

}  // namespace
}  // namespace vantreel::services
