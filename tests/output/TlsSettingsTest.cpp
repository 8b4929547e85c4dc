// The PACS sender's TLS context is made once and given again, and made anew
// when a setting or one of its files changes (a renewed certificate is used by
// the next association), or when the last try made none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "output/TlsSettings.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;

TEST(TlsSettingsTest, ThePacsContextIsMadeAgainOnlyWhenASettingOrAFileChanges) {
  test_support::TestCertificates certificates;
  ASSERT_TRUE(certificates.Ok()) << certificates.Error();
  PrintConfiguration config;
  config.PacsTLS = true;
  config.PacsTlsCertificate = certificates.Path("client.pem");
  config.PacsTlsPrivateKey = certificates.Path("client.key");
  config.PacsTlsCACertificates = certificates.Path("ca.pem");
  std::string error;
  const auto first = PacsTlsContext(config, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(PacsTlsContext(config, &error), first);

  ASSERT_TRUE(certificates.Sign("client", "renewed", "client.pem"));
  const auto renewed = PacsTlsContext(config, &error);
  ASSERT_NE(renewed, nullptr) << error;
  EXPECT_NE(renewed, first) << "a renewed certificate";
  EXPECT_EQ(PacsTlsContext(config, &error), renewed);

  config.PacsTlsPeerAuthentication = "IGNORE";
  const auto ignoring = PacsTlsContext(config, &error);
  EXPECT_NE(ignoring, renewed) << "another setting";
  EXPECT_EQ(PacsTlsContext(config, &error), ignoring);

  // A key not there yet: no context, and one as soon as it is.
  const fs::path later = fs::path(certificates.Path("client.key")).parent_path() / "later.key";
  config.PacsTlsPrivateKey = later.string();
  error.clear();
  EXPECT_EQ(PacsTlsContext(config, &error), nullptr);
  EXPECT_FALSE(error.empty());
  fs::copy_file(certificates.Path("client.key"), later);
  ::chmod(later.c_str(), 0600);
  EXPECT_NE(PacsTlsContext(config, &error), nullptr) << error;

  config.PacsTLS = false;
  EXPECT_EQ(PacsTlsContext(config, &error), nullptr);
}

}  // namespace
}  // namespace lumaxo
